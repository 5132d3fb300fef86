// The fingerprint backend against a fake daemon on a private bus, and its prompt.
#include "platform/linux/fprintd_authenticator.h"

#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_style.h"
#include "utils/root_navigator.h"
#include "widgets/biometric_prompt_dialog.h"

#include "support/async_test_helpers.h"
#include "support/fake_fprintd.h"
#include "support/private_dbus_bus.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

using Script = QList<std::pair<QString, bool>>;

// Returns the first visible BiometricPromptDialog among the top-level widgets, or null when none
// is showing; a hidden dialog does not count.
BiometricPromptDialog* shownPrompt()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<BiometricPromptDialog*>(w); d != nullptr && d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

// Finds the cancel button by its accessible name rather than its visible text, and returns null if
// there is none.
QPushButton* cancelButton(QWidget* prompt)
{
    for (QPushButton* b : prompt->findChildren<QPushButton*>()) {
        if (b->accessibleName() == u"取消"_s) {
            return b;
        }
    }
    return nullptr;
}

class Fprintd : public ::testing::Test {
protected:
    // Each test gets its own bus in a temporary directory; if the bus does not start, the test
    // stops and reports the bus's error.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<PrivateDbusBus>(dir.path(), QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(bus->isRunning()) << bus->error().toStdString();
    }
    // The named client connection is dropped before the bus goes, so that a later connectToBus
    // under the same name opens a new connection.
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(clientName);
        bus.reset();
    }

    // Builds the backend on a new named connection with short limits: 300 ms per call and 1500 ms
    // per verification. The silent-daemon and no-final-status cases run into these limits.
    std::unique_ptr<FprintdAuthenticator> authenticator(FprintdAuthenticator::PromptFactory prompt)
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus->address(), clientName);
        EXPECT_TRUE(client.isConnected());
        FprintdAuthenticator::Limits limits;
        limits.call = std::chrono::milliseconds(300);
        limits.verify = std::chrono::milliseconds(1500);
        return std::make_unique<FprintdAuthenticator>(client, limits, std::move(prompt));
    }

    QTemporaryDir dir;
    std::unique_ptr<PrivateDbusBus> bus;
    const QString clientName = u"fprintd-test-client"_s;
};

TEST_F(Fprintd, Table)
{
    // Each row says whether a fake daemon is registered, how it is set up, and what the four
    // queries must return. With cancel set, the prompt presses its cancel callback 50 ms after it
    // opens.
    const struct {
        const char* name;
        bool daemon;
        std::function<void(FakeFprintd&)> arrange;
        bool supported, checkable, finger, matched;
        bool cancel = false;
    } cases[] = {
        {"no service", false, {}, false, false, false, false},
        {"no device", true, [](FakeFprintd& f) { f.hasDevice = false; }, true, false, false, false},
        {"no finger", true, [](FakeFprintd& f) { f.fingers.clear(); }, true, true, false, true},
        {"match", true, [](FakeFprintd&) {}, true, true, true, true},
        {"no match", true, [](FakeFprintd& f) { f.verifyScript = {{u"verify-no-match"_s, true}}; },
         true, true, true, false},
        {"retry then match", true,
         [](FakeFprintd& f) {
             f.verifyScript = {{u"verify-retry-scan"_s, false}, {u"verify-swipe-too-short"_s, false},
                               {u"verify-match"_s, true}};
         },
         true, true, true, true},
        {"device busy", true, [](FakeFprintd& f) { f.busy = true; }, true, true, true, false},
        {"no final status", true, [](FakeFprintd& f) { f.verifyScript = {{u"verify-retry-scan"_s, false}}; },
         true, true, true, false},
        {"daemon never answers", true, [](FakeFprintd& f) { f.silent = true; }, false, false, false,
         false},
        {"cancel", true, [](FakeFprintd& f) { f.verifyScript.clear(); }, true, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeFprintd> daemon;
        // Without a daemon, the backend faces a bus with no fingerprint service, and every answer
        // must be false.
        if (c.daemon) {
            daemon = std::make_unique<FakeFprintd>(bus->address());
            ASSERT_TRUE(daemon->isRegistered());
            c.arrange(*daemon);
        }
        QStringList reasons;
        int prompts = 0;
        // The prompt factory records each reason it is given and returns a plain object as the
        // prompt handle.
        auto backend = authenticator([&](const QString& reason, std::function<void()> cancel) {
            reasons.append(reason);
            ++prompts;
            if (c.cancel) {
                // The cancel callback is captured by value, so the timer can still call it after
                // the factory has returned.
                QTimer::singleShot(50, [cancel] { cancel(); });
            }
            return std::make_unique<QObject>();
        });
        EXPECT_EQ(runTask(backend->isDeviceSupported()), c.supported);
        EXPECT_EQ(runTask(backend->canCheckBiometrics()), c.checkable);
        const QList<BiometricKind> kinds = runTask(backend->enrolledKinds());
        EXPECT_EQ(kinds, c.finger ? QList<BiometricKind>{BiometricKind::fingerprint}
                                  : QList<BiometricKind>{});
        EXPECT_EQ(runTask(backend->authenticate(u"使用Touch ID登录Tessivo"_s)), c.matched);
        if (!daemon) {
            continue;
        }
        const QStringList calls = daemon->calls();
        // A claim counts only when the daemon granted it: a busy or silent daemon can receive
        // Claim without a session starting.
        const bool claimed = calls.contains(u"Claim"_s) && !daemon->busy && !daemon->silent;
        if (claimed) {
            // From the claim on, the calls must be exactly claim, start, stop and release, so a
            // granted session ends with the device released. The prompt must have opened once,
            // with the given reason.
            EXPECT_EQ(calls.mid(calls.indexOf(u"Claim"_s)),
                      (QStringList{u"Claim"_s, u"VerifyStart"_s, u"VerifyStop"_s, u"Release"_s}))
                << calls.join(u' ').toStdString();
            // The default device is looked up immediately before it is claimed.
            EXPECT_EQ(calls.at(calls.indexOf(u"Claim"_s) - 1), u"GetDefaultDevice"_s);
            EXPECT_EQ(reasons, QStringList{u"使用Touch ID登录Tessivo"_s});
        } else {
            // Without a granted claim, no verification starts, nothing is released except around a
            // silent daemon, and no prompt opens.
            EXPECT_FALSE(calls.contains(u"VerifyStart"_s)) << calls.join(u' ').toStdString();
            EXPECT_FALSE(calls.contains(u"Release"_s) && !daemon->silent);
            EXPECT_EQ(prompts, 0);
        }
        // Backend and connection are torn down after each case, so the next case's daemon is
        // reached over a new connection.
        backend.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }
}

TEST_F(Fprintd, PromptCancelEndsTheVerification)
{
    FakeFprintd daemon(bus->address());
    ASSERT_TRUE(daemon.isRegistered());
    daemon.verifyScript.clear();
    QWidget window;
    window.resize(640, 480);
    window.show();
    // The real prompt opener puts the dialog under the window attached here, as the parent check
    // below confirms.
    rootNavigatorKey().attach(&window);
    auto backend = authenticator(&openBiometricPrompt);

    auto verifying = backend->authenticate(u"验证身份以开启Touch ID登录"_s);
    // The prompt appears asynchronously, so the test waits up to five seconds for it.
    ASSERT_TRUE(QTest::qWaitFor([] { return shownPrompt() != nullptr; }, 5000));
    BiometricPromptDialog* prompt = shownPrompt();
    EXPECT_EQ(prompt->parentWidget(), &window);
    EXPECT_EQ(prompt->titleLabel()->text(), u"验证身份以开启Touch ID登录"_s);
    // Clicking cancel must end authentication with false and close the prompt. It must also leave
    // stop and release as the daemon's last two calls.
    QTest::mouseClick(cancelButton(prompt), Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(verifying)));
    EXPECT_EQ(shownPrompt(), nullptr);
    EXPECT_EQ(daemon.calls().mid(daemon.calls().size() - 2),
              (QStringList{u"VerifyStop"_s, u"Release"_s}));
    // Detaching stops the root navigator from pointing at this window once the window goes out of
    // scope.
    rootNavigatorKey().attach(nullptr);
}

TEST(BiometricPrompt, CancelRunsOnceAndScreenshotsInBothThemes)
{
    // Screenshots are saved under the build directory and checked after each save.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    if (qobject_cast<TsStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new TsStyle()); // as the app draws its buttons
    }
    QWidget window;
    window.resize(640, 480);
    window.show();
    for (const auto& [theme, palette] :
         {std::pair{u"light"_s, TsPalette::light()}, std::pair{u"dark"_s, TsPalette::dark()}}) {
        TsPalette::install(&window, palette);
        rootNavigatorKey().attach(&window);
        int cancels = 0;
        auto handle = openBiometricPrompt(u"使用面容识别登录Tessivo"_s, [&] { ++cancels; });
        BiometricPromptDialog* prompt = shownPrompt();
        ASSERT_NE(prompt, nullptr);
        EXPECT_TRUE(prompt->isModal());
        const QImage shot = prompt->grab().toImage();
        // A pixel at mid width, just below the shadow margin, must match the palette's card
        // colour, which shows the theme reached the dialog.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, TsDialog::shadow + 8).rgb(), palette.card.rgb())
            << theme.toStdString();
        EXPECT_TRUE(shot.save(dir + u"/biometric_prompt_%1.png"_s.arg(theme)));
        // Escape counts as a user cancel and must call the callback exactly once.
        QTest::keyClick(prompt, Qt::Key_Escape);
        EXPECT_EQ(cancels, 1);
        handle.reset();
        EXPECT_EQ(cancels, 1) << "taking the prompt away is no cancel";

        // Closed by its owner: no cancel.
        auto quiet = openBiometricPrompt(u"x"_s, [&] { ++cancels; });
        quiet.reset();
        EXPECT_EQ(cancels, 1);
        // After both prompts are closed, no dialog is showing before the next theme runs.
        EXPECT_EQ(shownPrompt(), nullptr);
    }
    rootNavigatorKey().attach(nullptr);
}

} // namespace
