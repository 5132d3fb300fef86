// After a full run, neither the preferences file nor the log holds a secret.
#include "services/bridge_test_fixture.h"

#include "platform/qsettings_preferences.h"
#include "utils/debug_log.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

// Runs registration, login, device listing, trusting a peer, both access passwords, a settings
// load and a failure record. It then checks that no password and no issued token appears in the
// preferences file on disk or in any captured log line.
TEST(BridgeSecrets, NoTokenOrPasswordInPreferencesOrLog)
{
    QStringList lines;
    // Every debug log line written during the run is collected here, so the final check covers the
    // whole run.
    DebugLogCapture capture([&](const QString& line) { lines << line; });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"prefs.ini"_s);

    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    FakeAccountService accounts(server);
    // Real file-backed preferences on a temporary file, so the check reads what actually reached
    // disk rather than memory.
    QSettingsPreferences prefs(file);
    FakeSecureStore secure;
    FakeClock clock;
    FakeRandomSource random;
    QtHttpClientFactory http;
    FakeDeviceNameSource names;
    TessivoBridgeService bridge({prefs, secure, clock, random, http, names}, testBuildSettings(),
                                testLimits());
    prefs.setString(bridge_keys::signalingServer, server.url(QString()).toString());

    const QString accountPassword = u"Account-Pass-42"_s;
    const QString peerPassword = u"Peer-Pass-77"_s;
    const QString permanent = u"Permanent-Pass-99"_s;
    const AccountSession session =
        runTask(bridge.registerAccount(u"erin"_s, accountPassword, u"Erin"_s));
    runTask(bridge.saveAccountSession(runTask(bridge.loginAccount(u"erin"_s, accountPassword))));
    runTask(bridge.listAccountDevices(server.url(QString()), session));
    runTask(bridge.rememberTrustedPeer(u"123456789"_s, u"Peer"_s, peerPassword, u"windows"_s));
    runTask(bridge.setPermanentPassword(permanent));
    const QString temporary = runTask(bridge.generateTemporaryPassword());
    runTask(bridge.loadSettings());
    // A failure text that quotes a token keeps only its first characters.
    const QString token = accounts.tokensIssued().last();
    // The failure text carries the full token. The check below requires that the whole token never
    // appears in the file or the log.
    runTask(bridge.recordConnectionFailure(u"GET /x?token="_s + token + u" failed"_s, u"123456789"_s));
    prefs.setString(u"tessivo.flush"_s, u"1"_s);

    QFile stored(file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(stored.readAll());
    // Confirms the file holds the service's writes, so an empty or missing file cannot pass the
    // secret checks vacuously.
    ASSERT_TRUE(text.contains(u"erin"_s)) << "the file is the one the service wrote";
    QStringList secrets{accountPassword, peerPassword, permanent, temporary};
    // Covers every token the fake account service issued, from both registration and login.
    secrets << accounts.tokensIssued();
    const QString log = lines.join(u'\n');
    for (const QString& secret : secrets) {
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
    }
}
