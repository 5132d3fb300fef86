/*
 * Stores a fuzzed text where a holder or service reads it at start, starts that reader as the app
 * would, and checks what it restored. The trust lists and the connection log are read through
 * FuzzBridge's listing calls. The saved-device book is read by AddressBookProvider::load. The
 * saved credentials and the biometric session go through AuthProvider::initialize, with the login
 * route answered by a good session. The helper intent goes through WakeProvider::bindAccount, with
 * a recording process runner playing the helper.
 */
#include "stored_record_fixture.h"

#include "fuzz_bridge.h"
#include "models/json_read.h"
#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/wake_provider.h"
#include "services/desktop_wake_agent.h"
#include "services/wake_agent_channel.h"
#include "services/wake_api.h"
#include "services/wake_helper_keys.h"
#include "support/fake_biometric_authenticator.h"
#include "support/recording_process_runner.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

// Taken only when the task settles with a non-empty list; an empty list and a failed task both
// count as not taken.
template <typename T>
bool listed(QCoro::Task<QList<T>> task)
{
    const std::optional<QList<T>> entries = settleValue(std::move(task));
    return entries && !entries->isEmpty();
}

/// The account holder at start: it reads the biometric record, and with no
/// saved session signs in again with the saved credentials.
bool startAccountHolder(const QString& key, const QString& text)
{
    FuzzBridge rig;
    // A fixed good session answers any sign-in, so only the stored record decides whether a
    // session appears.
    rig.http.answer("POST", u"/api/account/login"_s, 200,
                    R"({"token":"t","user_id":"u1","username":"ann"})");
    rig.secure.setValue(key, text);
    // With biometrics switched on, starting the holder also reads the biometric record.
    rig.prefs.setBool(AuthProvider::biometricEnabledKey, true);
    test::FakeBiometricAuthenticator biometrics;
    AuthProvider holder(*rig.bridge, rig.secure, rig.prefs, biometrics, rig.clock);
    holder.bindServer(FuzzBridge::kServer);
    promise(settleTask(holder.initialize()), "the account holder always starts");
    // settleLoop runs the events still pending after initialize, so initialized() reflects the
    // whole start.
    settleLoop();
    promise(holder.initialized(), "the account holder always starts");
    if (key == AuthProvider::credentialsKey) {
        const Json record = json::parseOrDiscarded(text.toUtf8());
        // A session may appear only when the stored credentials are a JSON object with a "u"
        // member.
        promise(!holder.session() || (record.is_object() && record.contains("u")),
                "a sign-in only from saved credentials");
        return holder.session().has_value();
    }
    // For the biometric key, the record counts as taken when the holder ends up with a biometric
    // session.
    return holder.hasBiometricSession();
}

/// The home helper's restart at binding, on the one network the helper lists.
bool resumeHelper(const QString& text)
{
    const QTemporaryDir& dir = helperHome();
    const QString helper = dir.filePath(u"tessivo-wake-helper"_s);
    const QString server = u"https://wake.example.invalid"_s;
    const QString user = u"u-1"_s;
    ensureFuzzApplication();
    test::FakeHttpClientFactory http;
    test::FakeClock clock;
    test::FakePreferences prefs;
    test::RecordingProcessRunner runner;
    // The runner answers the helper's path with exit code 0 and a single network interface. That
    // interface is the one network the helper lists.
    runner.respond(helper, test::RecordingProcessRunner::exited(
                               0, R"([{"interface":"en0","ipv4_cidr":"192.168.1.20/24",)"
                                  R"("interface_hardware":"aa:bb:cc:00:00:01"}])"));
    WakeApi api([server]() -> QCoro::Task<QUrl> { co_return QUrl(server); },
                []() -> QCoro::Task<std::optional<QString>> { co_return u"token"_s; }, http);
    const QString support = dir.filePath(u"support"_s);
    WakeAgentChannel channel(std::make_unique<DesktopWakeAgent>(
        runner, helper, [support] { return support; }, DesktopWakeAgentLimits{},
        TargetPlatform::Linux));
    WakeProvider holder(api, channel, prefs, clock, false);
    // The intent is stored under the key for this server and user, the same pair bindAccount is
    // given below.
    prefs.setString(wake_helper_keys::resumeKey(server, user), text);
    promise(settleTask(holder.bindAccount(user, server)), "binding never fails");
    settleLoop();
    const std::optional<QString> error = holder.error();
    // The text counts as taken unless the holder's error is exactly this message. The message says
    // the helper did not restore itself and asks for it to be enabled again.
    return !error || error != u"开机助手没有自动恢复，请重新启用"_s;
}

} // namespace

bool exerciseStoredRecord(QByteArrayView input)
{
    if (input.isEmpty()) {
        return false;
    }
    const auto kind = static_cast<StoredRecord>(uchar(input[0]) % kStoredRecordKinds);
    // fromUtf8 accepts any bytes, putting replacement characters in place of invalid sequences, so
    // every input reaches its reader as a text.
    const QString text = QString::fromUtf8(input.sliced(1));
    switch (kind) {
    case StoredRecord::trustedPeers: {
        FuzzBridge rig;
        rig.prefs.setString(bridge_keys::trustedPeers, text);
        return listed(rig.bridge->listTrustedPeers());
    }
    case StoredRecord::trustedViewers: {
        FuzzBridge rig;
        rig.prefs.setString(bridge_keys::trustedIncomingViewers, text);
        return listed(rig.bridge->listTrustedIncomingViewers());
    }
    case StoredRecord::connectionLog: {
        FuzzBridge rig;
        rig.prefs.setString(bridge_keys::connectionLogs, text);
        return listed(rig.bridge->listConnectionHistory());
    }
    case StoredRecord::addressBook: {
        ensureFuzzApplication();
        test::FakePreferences prefs;
        test::FakeClock clock;
        prefs.setString(AddressBookProvider::storageKey, text);
        AddressBookProvider book(prefs, clock);
        const bool loaded = settleTask(book.load());
        // A book that does not read is kept aside, never dropped.
        promise(loaded || prefs.getString(AddressBookProvider::unreadableKey) == text,
                "an unreadable book is kept aside");
        // The book counts as taken only when it loaded and holds at least one entry.
        return loaded && !book.allEntries().isEmpty();
    }
    case StoredRecord::credentials:
        return startAccountHolder(AuthProvider::credentialsKey, text);
    case StoredRecord::biometricSession:
        return startAccountHolder(AuthProvider::biometricSessionKey, text);
    case StoredRecord::helperIntent:
        return resumeHelper(text);
    }
    return false;
}

} // namespace tessivo::fuzz
