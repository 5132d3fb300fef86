/*
 * Composes the application. Each empty seam is filled with a real default that the root owns, and
 * the HTTP factory is wrapped in a scoping factory. The root then builds the one bridge and
 * registers it as the process instance, installs the state holders, and builds router, shell and
 * window. Most holders are lazy factories that run on first read and read one another, so one read
 * can create a chain. The destructor undoes this in reverse.
 */
#include "app/tessivo_app.h"

#include "app/app_pages.h"
#include "app/app_window.h"
#include "flows/device_actions.h"
#include "platform/biometric_authenticator.h"
#include "platform/clock.h"
#include "platform/cached_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/qprocess_runner.h"
#include "platform/qsettings_preferences.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "platform/scoped_http_client_factory.h"
#include "platform/system_appearance.h"
#include "providers/address_book_provider.h"
#include "providers/android_host_provider.h"
#include "providers/app_update_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/file_transfer_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "services/android_host_service.h"
#include "services/app_update_service.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/desktop_wake_agent.h"
#include "services/tessivo_bridge_service.h"
#include "services/wake_agent_channel.h"
#include "services/wake_api.h"
#include "services/wake_helper_keys.h"
#include "utils/root_navigator.h"
#include "utils/spawn.h"
#include "widgets/biometric_prompt_dialog.h"
#include "widgets/incoming_connection_dialog.h"
#include "widgets/main_shell.h"
#include "widgets/snack_bar_host.h"

#include <QCoreApplication>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace tessivo {

// Holds the wake API and agent channel that the wake holder borrows by reference. It is created
// empty in the constructor and filled only when the wake holder's factory runs.
struct TessivoApp::WakeParts {
    std::unique_ptr<WakeApi> api;
    std::unique_ptr<WakeAgentChannel> channel;
};

/// The real seams the root made because none was given.
struct TessivoApp::Owned {
    // Each slot stays empty when the matching seam was given; only defaults made by orOwn land
    // here.
    std::unique_ptr<BiometricAuthenticator> biometrics;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<SecureStore> secureStore;
    std::unique_ptr<HttpClientFactory> http;
    std::unique_ptr<BridgeDeviceNameSource> deviceName;
    std::unique_ptr<SystemAppearance> appearance;
};

namespace {
// Snack-bar texts: the first is shown when the preferences could not be read at open, the other
// two when the address book load or the account start fails.
const QString kSettingsReset = u"部分设置无法读取，已恢复为默认值"_s;
const QString kAddressBookUnreadable = u"常用设备列表无法读取"_s;
const QString kAccountUnreadable = u"账号状态读取失败"_s;

// Reads the stored theme straight from the preferences; any exception yields "system", so a
// failing store cannot stop the window from being built.
QString firstThemeMode(const Preferences& preferences)
{
    try {
        return preferences.getString(bridge_keys::theme, u"system"_s);
    } catch (...) {
        return u"system"_s;
    }
}

// Keeps a given seam borrowed and untouched; otherwise it runs `make`, parks the result in the
// root's `owned` slot and returns its raw pointer, so the seam then points at an object the root
// frees.
template <typename T, typename Make> T* orOwn(T* given, std::unique_ptr<T>& owned, Make make)
{
    if (given)
        return given;
    owned = make();
    return owned.get();
}
} // namespace

TessivoApp::TessivoApp(TessivoAppSeams seams, QObject* parent)
    : QObject(parent), m_owned(std::make_unique<Owned>()), m_seams(std::move(seams)),
      m_platform(m_seams.platform.value_or(PlatformCapabilities::current()))
{
    Owned& own = *m_owned;
    m_seams.preferences = orOwn(m_seams.preferences, own.preferences,
                                [] { return std::make_unique<QSettingsPreferences>(); });
    m_seams.secureStore = orOwn(m_seams.secureStore, own.secureStore, [] {
        return std::make_unique<CachedSecureStore>(std::make_unique<KeychainSecureStore>());
    });
    m_seams.http =
        orOwn(m_seams.http, own.http, [] { return std::make_unique<QtHttpClientFactory>(); });
    // A task still waiting on a reply when the app goes keeps its client, and
    // with it a network thread that would run on into the application
    // object's end: the root ends them all itself.
    m_http = std::make_unique<ScopedHttpClientFactory>(*m_seams.http);
    // From here on the bridge and every holder see only the scoping factory, never the raw seam.
    m_seams.http = m_http.get();
    m_seams.deviceName = orOwn(m_seams.deviceName, own.deviceName,
                               [] { return std::make_unique<SystemDeviceNameSource>(); });
    m_seams.appearance =
        orOwn(m_seams.appearance, own.appearance, [] { return SystemAppearance::createDefault(); });
    m_seams.biometrics = orOwn(m_seams.biometrics, own.biometrics, [] {
        return createPlatformBiometricAuthenticator(&openBiometricPrompt);
    });
    // Clock, random source, desktop host and process runner fall back to process-wide objects that
    // the root borrows and never owns.
    if (!m_seams.clock)
        m_seams.clock = &Clock::system();
    if (!m_seams.random)
        m_seams.random = &RandomSource::system();
    if (!m_seams.desktopHost)
        m_seams.desktopHost = &DesktopHostService::instance();
    if (!m_seams.processes)
        m_seams.processes = &QProcessRunner::instance();
    if (m_seams.wakeHelper.isEmpty())
        m_seams.wakeHelper = wakeHelperPath(QCoreApplication::applicationDirPath());
    if (!m_seams.supportDirectory) {
        // The same folder the helper's own commands name, so both find one state.
        m_seams.supportDirectory = [] { return wake_helper_keys::applicationSupportDirectory(); };
    }

    // Before any holder: they all borrow this one bridge.
    m_bridge = std::make_unique<TessivoBridgeService>(
        TessivoBridgeService::Dependencies{*m_seams.preferences, *m_seams.secureStore,
                                           *m_seams.clock, *m_seams.random, *m_seams.http,
                                           *m_seams.deviceName},
        m_seams.bridgeBuild, m_seams.bridgeLimits);
    // Registered as the process instance before any holder exists, and cleared again in the
    // destructor before the bridge is freed.
    TessivoBridgeService::setInstance(m_bridge.get());

    // Wake parts and holder context must exist before installHolders, whose lazy factories capture
    // them; buildView then reads holders and so runs those factories.
    m_wake = std::make_unique<WakeParts>();
    m_holders = std::make_unique<HolderContext>();
    installHolders();
    buildView();
}

TessivoApp::~TessivoApp()
{
    // Pages first (they read the holders), then the holders, newest first.
    delete m_window;
    m_router.reset();
    // Nothing may call into the wake holder once it is going.
    m_holders->teardown([this](std::type_index type) {
        // The auth holder's account-exit callback captures the raw wake holder, so it is cleared
        // just before that holder goes, and only if auth was ever created, so teardown creates
        // nothing.
        if (type == typeid(WakeProvider) && m_holders->created<AuthProvider>())
            m_holders->read<AuthProvider>()->setOnAccountExit({});
    });
    m_holders.reset();
    // Wake parts go only after the holders, since the wake holder borrows them by reference.
    m_wake.reset();
    TessivoBridgeService::setInstance(nullptr);
    m_bridge.reset();
    // Last, so every client a holder or the bridge made through it is ended after its users are
    // gone.
    m_http.reset();
}

// Factories capture the root's seams, bridge and holder context by reference; all three outlive
// the holders because the destructor removes the holders first.
void TessivoApp::installHolders()
{
    HolderContext& holders = *m_holders;
    TessivoAppSeams& s = m_seams;
    TessivoBridgeService& bridge = *m_bridge;

    // The update service comes from its seam when set, else from the default service over the
    // scoping HTTP factory.
    holders.installLazy<AppUpdateProvider>([&s] {
        auto service =
            s.updateService ? s.updateService() : AppUpdateService::createDefault(*s.http);
        return std::make_unique<AppUpdateProvider>(std::move(service), UpdateTarget::current(),
                                                   *s.clock, *s.preferences,
                                                   &AppUpdateProvider::readPackageVersion);
    });
    // Start-up work such as initialize or loadSettings is spawned as a labelled task; the factory
    // returns the holder without waiting for it.
    holders.installLazy<ConnectionProvider>([&bridge] {
        auto holder = std::make_unique<ConnectionProvider>(bridge);
        spawn(holder->initialize(), u"connections initialize"_s);
        return holder;
    });
    holders.installLazy<SessionProvider>(
        [&s, &bridge] { return std::make_unique<SessionProvider>(bridge, *s.clock); });
    holders.installLazy<SettingsProvider>([&s, &bridge] {
        auto holder = std::make_unique<SettingsProvider>(bridge, *s.preferences,
                                                         s.bridgeBuild.defaultServer);
        spawn(holder->loadSettings(), u"settings load"_s);
        return holder;
    });
    holders.installLazy<AuthProvider>([&s, &bridge, &holders] {
        // Reading the settings first creates the settings holder if needed, so the account always
        // has a server to bind to.
        SettingsProvider* settings = holders.read<SettingsProvider>();
        auto holder = std::make_unique<AuthProvider>(bridge, *s.secureStore, *s.preferences,
                                                     *s.biometrics, *s.clock);
        AuthProvider* auth = holder.get();
        // A failed account start is reported through the holder context's snack bars with the
        // account text.
        spawn(auth->initialize(), u"account initialize"_s,
              contextSnackBarFailure(&holders, kAccountUnreadable));
        // The account follows the settings' server, now and on every change.
        auth->bindServer(settings->signalingServer());
        QObject::connect(settings, &SettingsProvider::changed, auth,
                         [auth, settings] { auth->bindServer(settings->signalingServer()); });
        return holder;
    });
    holders.installLazy<WakeProvider>([this, &s, &bridge, &holders] {
        // Reading auth and settings here creates both first, so the wake holder is newer than them
        // and goes before them in newest-first teardown.
        AuthProvider* auth = holders.read<AuthProvider>();
        SettingsProvider* settings = holders.read<SettingsProvider>();
        WakeParts& parts = *m_wake;
        // API and channel are stored in the root's wake parts, not in the holder, so they outlive
        // it.
        parts.api = std::make_unique<WakeApi>(
            [&bridge] { return bridge.getApiBaseUri(); },
            [auth]() -> QCoro::Task<std::optional<QString>> {
                // Supplies the current account's token on each request, or none while signed out.
                if (const std::optional<AccountSession>& session = auth->session())
                    co_return session->token;
                co_return std::nullopt;
            },
            *s.http, WakeApiLimits{std::chrono::seconds(5)});
        parts.channel = std::make_unique<WakeAgentChannel>(std::make_unique<DesktopWakeAgent>(
            *s.processes, s.wakeHelper, s.supportDirectory, DesktopWakeAgentLimits{},
            m_platform.platform()));
        auto holder = std::make_unique<WakeProvider>(*parts.api, *parts.channel, *s.preferences,
                                                     *s.clock);
        WakeProvider* wake = holder.get();
        // On account exit, auth asks the wake holder to stop; the destructor clears this callback
        // first.
        auth->setOnAccountExit([wake] { return wake->stopForAccountExit(); });
        // The wake holder follows the account and the server once the
        // account has finished its start-up.
        auto bind = [wake, auth, settings] {
            // This does nothing until the account has finished its start-up; the auth changed
            // signal runs it again afterwards.
            if (!auth->initialized())
                return;
            const std::optional<AccountSession>& session = auth->session();
            // A signed-out session binds with no user id, together with the current server.
            spawn(wake->bindAccount(session ? std::optional<QString>(session->userId) : std::nullopt,
                                    settings->signalingServer()),
                  u"wake bind"_s);
        };
        bind();
        QObject::connect(auth, &AuthProvider::changed, wake, bind);
        QObject::connect(settings, &SettingsProvider::changed, wake, bind);
        return holder;
    });
    holders.installLazy<FileTransferProvider>(
        [&s, &bridge] { return std::make_unique<FileTransferProvider>(bridge, *s.clock); });
    holders.installLazy<AddressBookProvider>([&s, &holders] {
        auto holder = std::make_unique<AddressBookProvider>(*s.preferences, *s.clock);
        spawn(holder->load(), u"address book load"_s,
              contextSnackBarFailure(&holders, kAddressBookUnreadable));
        return holder;
    });

    // At once: the phone's host loop stays idle on a desktop; the computer is
    // reachable from launch, whether or not a page ever reads the host holder.
    auto android = std::make_unique<AndroidHostProvider>(
        AndroidHostProvider::Dependencies{bridge, AndroidHostService::instance(), *s.clock,
                                          *s.preferences, *s.random},
        AndroidHostProvider::Limits(),
        incomingConnectionPrompt(IncomingConnectionPresentation::centeredDialog, s.clock));
    // The raw pointer is taken before install moves ownership into the context, so the start task
    // can be spawned on it.
    AndroidHostProvider* androidPtr = android.get();
    holders.install(std::move(android));
    spawn(androidPtr->initialize(false), u"mobile host initialize"_s);
    auto host = std::make_unique<DesktopHostProvider>(
        DesktopHostProvider::Dependencies{bridge, *s.desktopHost, *s.clock, *s.http, *s.random},
        s.hostLimits,
        incomingConnectionPrompt(IncomingConnectionPresentation::desktopBottomRight, s.clock));
    DesktopHostProvider* hostPtr = host.get();
    holders.install(std::move(host));
    spawn(hostPtr->initialize(), u"desktop host initialize"_s);
    spawn(hostPtr->startHosting(), u"desktop host start"_s);
}

// Builds the router over this platform's routes and pages (from the seam when given), then the
// shell over its branch view and the window over its root view, and wires them together.
void TessivoApp::buildView()
{
    m_router = std::make_unique<AppRouter>(appRoutes(m_platform),
                                           m_seams.pages.value_or(appPages(m_platform)),
                                           m_holders.get());
    AppRouter* router = m_router.get();

    ShellSources sources;
    sources.goBranch = [router](int branch, bool initial) { router->goBranch(branch, initial); };
    sources.go = [router](const QString& location) { router->go(location); };
    sources.updates = m_holders->read<AppUpdateProvider>();
    sources.devices = m_seams.devices;
    std::function<void(MainShell*)> followSources;
    // Only the desktop shell gets account and device sources; these reads create the auth,
    // settings, connection, address book and wake holders right here.
    if (m_platform.isDesktop()) {
        // The sidebar's first build creates the holders it reads.
        HolderContext* holders = m_holders.get();
        AuthProvider* auth = holders->read<AuthProvider>();
        sources.account = [auth] { return auth->session(); };
        // A devices seam, when given, takes precedence over the device directory.
        if (!sources.devices) {
            sources.devices = [holders] {
                return sidebarDevicesOf(deviceDirectory(*holders));
            };
        }
        auto* connections = holders->read<ConnectionProvider>();
        auto* book = holders->read<AddressBookProvider>();
        auto* wake = holders->read<WakeProvider>();
        auto* settings = holders->read<SettingsProvider>();
        // Coarse on purpose: any of them can change the account or the list.
        followSources = [=](MainShell* shell) {
            connect(auth, &AuthProvider::changed, shell, &MainShell::refresh);
            connect(connections, &ConnectionProvider::changed, shell, &MainShell::refresh);
            connect(book, &AddressBookProvider::changed, shell, &MainShell::refresh);
            connect(wake, &WakeProvider::changed, shell, &MainShell::refresh);
            connect(settings, &SettingsProvider::changed, shell, &MainShell::refresh);
        };
    }
    auto* shell = new MainShell(m_platform.isDesktop(), std::move(sources), router->branchView());
    m_shell = shell;
    if (followSources)
        followSources(shell);
    router->setShell(shell);
    // Each router change pushes the current branch and shell path into the shell.
    connect(router, &AppRouter::changed, shell,
            [router, shell] { shell->setNavigation(router->currentBranch(), router->shellPath()); });

    auto* window = new AppWindow(*m_holders->read<AppUpdateProvider>(), *m_seams.appearance,
                                 router->rootView());
    m_window = window;
    // Built once: a settings notification re-applies only the theme.
    SettingsProvider* settings = m_holders->read<SettingsProvider>();
    // The stored theme before the first frame: the settings' own load waits
    // on the keychain and would switch the shown window over later.
    window->setThemeMode(firstThemeMode(*m_seams.preferences));
    // After start-up the theme comes from the settings holder rather than from the preferences.
    connect(settings, &SettingsProvider::changed, window,
            [window, settings] { window->setThemeMode(settings->theme()); });
    m_holders->attachTo(window);
    // The router as navigator and the window's snack-bar host are what goBackOrHome and the device
    // flows reach through the context.
    m_holders->setNavigator(router);
    m_holders->setSnackBars(window->snackBars());
    if (m_seams.preferences->unreadableAtOpen()) {
        // Said once, at start: the readable settings were kept, the rest
        // is gone, and the next save writes the file whole again.
        window->snackBars()->show(kSettingsReset, std::chrono::seconds(8));
    }
    rootNavigatorKey().attach(window);
    // Started last, once shell, window, holders and navigator are wired.
    router->start();
}

// Sets the default locale to Chinese in China, builds the root with every seam defaulted, shows
// its window and hands ownership of the root to the caller.
std::unique_ptr<TessivoApp> main()
{
    // Qt's own texts stay in English: no translation is loaded.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto app = std::make_unique<TessivoApp>();
    app->window()->show();
    return app;
}

} // namespace tessivo
