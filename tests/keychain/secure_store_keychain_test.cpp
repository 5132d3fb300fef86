// The real secure store against a real keychain. Each test runs its checks
// in a child copy of this program: the keychain library binds to the session
// bus of the first call and keeps it, and each child gets its own bus (or
// none) before that first call.
#include "models/app_error.h"
#include "platform/cached_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/qsettings_preferences.h"
#include "support/child_test_run.h"
#include "support/dbus_keyring_session.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

const QString kChildRole = u"TESSIVO_KEYCHAIN_CHILD"_s;
const QByteArray kSecret = "s3cret-7c1f9a-密码";

bool inChild()
{
    return qEnvironmentVariableIsSet("TESSIVO_KEYCHAIN_CHILD");
}

/// Files below `root` whose bytes contain the secret in the clear.
QStringList filesHoldingSecret(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(kSecret)) {
            found << file.fileName();
        }
    }
    return found;
}

/// Bytes malloc handed out and not freed, in every arena.
qint64 heapInUse()
{
    const struct mallinfo2 heap = ::mallinfo2();
    return static_cast<qint64>(heap.uordblks + heap.hblkhd);
}

} // namespace

// Named, not anonymous: a coroutine returns it, and its frame may not hold
// an anonymous type in a batch of files.
namespace keychain_test_detail {

// QCoro::waitFor never returns when the task throws; hand the error out.
struct Outcome {
    std::exception_ptr failure;
};

/// Quits the app from inside the first answer of a keychain job.
class QuitOnKeychainAnswer : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first call queued to a job is its own start.
        if (event->type() == QEvent::MetaCall && !m_hooked) {
            if (auto* job = qobject_cast<QKeychain::Job*>(watched)) {
                m_hooked = true;
                connect(job, &QKeychain::Job::finished, qApp, [] { QCoreApplication::quit(); });
            }
        }
        return false;
    }

private:
    bool m_hooked = false;
};

} // namespace keychain_test_detail

using keychain_test_detail::Outcome;
using keychain_test_detail::QuitOnKeychainAnswer;

namespace {

template <typename T> QCoro::Task<Outcome> outcomeOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}

QString expectUnavailable(const std::exception_ptr& failure)
{
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), QString::fromLatin1(kSecureStoreUnavailable));
        EXPECT_FALSE(error.message().isEmpty());
        return error.message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return {};
    }
    ADD_FAILURE() << "the call did not fail";
    return {};
}

template <typename T> QString expectUnavailable(QCoro::Task<T> task)
{
    return expectUnavailable(QCoro::waitFor(outcomeOf(std::move(task))).failure);
}

TEST(KeychainSecureStore, KeepsValuesInAnUnlockedKeyring)
{
    const QString secret = QString::fromUtf8(kSecret);
    if (inChild()) {
        KeychainSecureStore store(u"Tessivo"_s, std::chrono::seconds(20));
        KeychainSecureStore otherService(u"Tessivo-other"_s, std::chrono::seconds(20));
        EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.account_token"_s)), std::nullopt);
        QCoro::waitFor(store.write(u"tessivo.account_token"_s, u"first"_s));
        QCoro::waitFor(store.write(u"tessivo.account_token"_s, secret));
        QCoro::waitFor(store.write(u"tessivo.trusted_peers.pw.123456789"_s, u""_s));
        EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.account_token"_s)),
                  std::optional<QString>(secret));
        EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.trusted_peers.pw.123456789"_s)),
                  std::optional<QString>(u""_s));
        EXPECT_EQ(QCoro::waitFor(otherService.read(u"tessivo.account_token"_s)), std::nullopt);

        QCoro::waitFor(store.remove(u"tessivo.account_token"_s));
        QCoro::waitFor(store.remove(u"tessivo.account_token"_s));
        EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.account_token"_s)), std::nullopt);
        QCoro::waitFor(store.write(u"tessivo.permanent_password"_s, secret));
        return;
    }
    test::DbusKeyringSession session;
    ASSERT_TRUE(session.isRunning()) << session.error().toStdString();
    const test::ChildTestResult child =
        test::runCurrentTestInChild(session.environment(), kChildRole, u"1"_s);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    // The keyring keeps its items encrypted on disk.
    EXPECT_EQ(filesHoldingSecret(session.homePath()), QStringList());
}

// The Secret Service client keeps about 1.4 KB of each found lookup's reply
// for good; the app reads its secrets every few seconds, so the store it
// uses must not ask the keychain again for what it already knows.
TEST(KeychainSecureStore, TheAppsStoreReadsOftenWithoutGrowing)
{
    const QString secret = QString::fromUtf8(kSecret);
    if (inChild()) {
        CachedSecureStore store(std::make_unique<KeychainSecureStore>(u"Tessivo"_s));
        QCoro::waitFor(store.write(u"tessivo.permanent_password"_s, secret));
        QCoro::waitFor(store.write(u"tessivo.account_token"_s, u"token"_s));
        const qint64 before = heapInUse();
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.permanent_password"_s)),
                      std::optional<QString>(secret));
            EXPECT_EQ(QCoro::waitFor(store.read(u"tessivo.account_token"_s)),
                      std::optional<QString>(u"token"_s));
        }
        // Asking the keychain each time would add about 800 KB.
        EXPECT_LT(heapInUse() - before, 64 * 1024);
        // The writes reached the keyring: a store that knows nothing yet finds them.
        KeychainSecureStore direct(u"Tessivo"_s);
        EXPECT_EQ(QCoro::waitFor(direct.read(u"tessivo.permanent_password"_s)),
                  std::optional<QString>(secret));
        return;
    }
    test::DbusKeyringSession session;
    ASSERT_TRUE(session.isRunning()) << session.error().toStdString();
    const test::ChildTestResult child =
        test::runCurrentTestInChild(session.environment(), kChildRole, u"1"_s);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
}

TEST(KeychainSecureStore, FailsWithoutAKeychainAndWritesNothingInTheClear)
{
    const QString secret = QString::fromUtf8(kSecret);
    if (inChild()) {
        QSettingsPreferences prefs(qEnvironmentVariable("HOME") + u"/prefs.ini"_s);
        prefs.setString(u"tessivo.theme"_s, u"dark"_s);
        KeychainSecureStore store(u"Tessivo"_s, std::chrono::seconds(20));
        const QString message = expectUnavailable(store.write(u"tessivo.account_token"_s, secret));
        EXPECT_FALSE(message.contains(secret));
        expectUnavailable(store.read(u"tessivo.account_token"_s));
        expectUnavailable(store.remove(u"tessivo.account_token"_s));
        prefs.setString(u"tessivo.account_user_id"_s, u"42"_s);
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString nowhere = u"unix:path="_s + root.filePath(u"no-bus-here"_s);
    const test::ChildTestResult child = test::runCurrentTestInChild(
        test::DbusKeyringSession::isolatedEnvironment(root.path(), nowhere), kChildRole, u"1"_s);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    EXPECT_TRUE(QFile::exists(root.filePath(u"home/prefs.ini"_s)));
    EXPECT_EQ(filesHoldingSecret(root.path()), QStringList());
}

TEST(KeychainSecureStore, AnAnswerInTheTurnTheAppQuitsStillEndsTheWait)
{
    if (inChild()) {
        // Leaving the loop, Qt deletes the finished job at once, before the
        // loop could deliver anything queued to it.
        QuitOnKeychainAnswer quitter;
        QCoreApplication::instance()->installEventFilter(&quitter);
        KeychainSecureStore store(u"Tessivo"_s, std::chrono::seconds(20));
        QCoro::Task<Outcome> reading = outcomeOf(store.read(u"tessivo.account_token"_s));
        QCoreApplication::exec();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reading.isReady(); }, 5000))
            << "the read never ended";
        expectUnavailable(QCoro::waitFor(std::move(reading)).failure);
        return;
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString nowhere = u"unix:path="_s + root.filePath(u"no-bus-here"_s);
    const test::ChildTestResult child = test::runCurrentTestInChild(
        test::DbusKeyringSession::isolatedEnvironment(root.path(), nowhere), kChildRole, u"1"_s);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
}

} // namespace
} // namespace tessivo
