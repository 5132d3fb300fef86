// The real holders of the account and device pages over the loopback fakes:
// the account server, the wake service, a bridge over fake stores, a fake
// clock and the recording navigator.
#pragma once

#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "services/bridge_test_fixture.h"
#include "services/desktop_wake_agent.h"
#include "services/wake_agent_channel.h"
#include "support/fake_biometric_authenticator.h"
#include "support/fake_navigator.h"
#include "support/fake_wake_service.h"
#include "support/recording_process_runner.h"
#include "ui/app_theme.h"
#include "utils/endpoint_scope.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace tessivo::test {

// Owns every holder it builds through the unique_ptr members and lends raw pointers to the
// context. The context is declared after the holders, so it is destroyed before them.
class PagesTest : public BridgeTest {
protected:
    void SetUp() override
    {
        // The light palette is put on the whole application before any widget is made, so every
        // page a test opens starts from the same colours.
        AppTheme::lightTheme().applyTo(*qApp);
        startAccounts();
        ASSERT_TRUE(wakeRig.start());
        settings = std::make_unique<SettingsProvider>(*bridge, prefs);
        // Settings must be fully loaded before their signaling server is read. Both the endpoint
        // scope and the account holder's server binding depend on that value.
        runTask(settings->loadSettings());
        scope = normalizedEndpointScope(settings->signalingServer());
        auth = std::make_unique<AuthProvider>(*bridge, secure, prefs, biometrics, clock);
        auth->bindServer(settings->signalingServer());
        connections = std::make_unique<ConnectionProvider>(*bridge);
        runTask(connections->initialize());
        book = std::make_unique<AddressBookProvider>(prefs, clock);
        // Both the connect limit and the total limit are 2000 ms, so a loopback call that stalls
        // fails within about two seconds instead of hanging the test.
        api = wakeRig.makeApi(
            {.connect = std::chrono::milliseconds(2000), .total = std::chrono::milliseconds(2000)});
        // The helper path and the support directory both sit inside the temporary directory. The
        // lambda captures the support path by value and returns that same path on every call.
        const QString support = dir.filePath(QStringLiteral("support"));
        channel = std::make_unique<WakeAgentChannel>(std::make_unique<DesktopWakeAgent>(
            runner, dir.filePath(QStringLiteral("helper")), [support] { return support; },
            DesktopWakeAgentLimits{}, TargetPlatform::Linux));
        wake = std::make_unique<WakeProvider>(*api, *channel, prefs, clock, false);
        // Borrowed installs give the context no ownership. The holders are still freed by the
        // unique_ptr members above.
        context.installBorrowed<SettingsProvider>(settings.get());
        context.installBorrowed<AuthProvider>(auth.get());
        context.installBorrowed<ConnectionProvider>(connections.get());
        context.installBorrowed<AddressBookProvider>(book.get());
        context.installBorrowed<WakeProvider>(wake.get());
        context.setNavigator(&navigator);
        window.resize(1100, 800);
        snacks = std::make_unique<SnackBarHost>(&window);
        // Every text the host shows is appended to snackTexts, so tests can assert on the exact
        // sequence of snack bars.
        QObject::connect(snacks.get(), &SnackBarHost::shown,
                         [this](const QString& text) { snackTexts << text; });
        context.setSnackBars(snacks.get());
        // The context is attached only after the navigator and snack host are set, so anything
        // under the window sees a complete context.
        context.attachTo(&window);
    }
    void TearDown() override
    {
        // Disposing both holders before settling lets the work their disposal posts run while the
        // objects still exist.
        wake->dispose();
        auth->dispose();
        settle();
    }

    /// Lets posted rebuilds and deletions run.
    static void settle()
    {
        // Short real waits too: a loaded machine can hand a loopback answer
        // or a zero timer to the loop a little later.
        for (int i = 0; i < 3; ++i) {
            // Three rounds of 15 ms mean each settle waits at least 45 ms of real time.
            QTest::qWait(15);
            QApplication::processEvents();
            // Objects passed to deleteLater are destroyed here explicitly, because processEvents
            // alone may leave them pending.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void signIn()
    {
        // The password is registered with the fake account service before logging in. An assertion
        // failure returns from this helper only, not from the calling test.
        accounts->addUser(QStringLiteral("lin"), QStringLiteral("pw-123456"), QStringLiteral("林"));
        ASSERT_TRUE(runTask(auth->login(QStringLiteral("lin"), QStringLiteral("pw-123456"))));
    }
    int requestsTo(const QString& path) const { return int(server->requestsTo(path).size()); }
    int wakeRequestsTo(const QString& path) const
    {
        return int(wakeRig.server.requestsTo(path).size());
    }
    /// The visible button under `root` whose accessible name is `name`.
    static QAbstractButton* button(QWidget* root, const QString& name)
    {
        // Returns the first match in findChildren order. Hidden buttons are skipped, so a hidden
        // button with the same name cannot match.
        for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == name && b->isVisible()) {
                return b;
            }
        }
        return nullptr;
    }
    static QString screenshotDir()
    {
        // TESSIVO_BINARY_DIR must be defined at build time. mkpath creates any missing parent
        // folders, and its result is ignored here.
        const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        return dir;
    }

    FakeBiometricAuthenticator biometrics;
    FakeWakeRig wakeRig;
    RecordingProcessRunner runner;
    // The directory and everything under it, including the helper and support paths, are deleted
    // when the fixture is destroyed.
    QTemporaryDir dir;
    std::optional<QString> scope;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<ConnectionProvider> connections;
    std::unique_ptr<AddressBookProvider> book;
    std::unique_ptr<WakeApi> api;
    std::unique_ptr<WakeAgentChannel> channel;
    std::unique_ptr<WakeProvider> wake;
    HolderContext context;
    FakeNavigator navigator;
    QWidget window;
    std::unique_ptr<SnackBarHost> snacks;
    QStringList snackTexts;
};

} // namespace tessivo::test
