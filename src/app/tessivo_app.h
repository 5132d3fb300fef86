#pragma once

#include "app/app_router.h"
#include "providers/desktop_host_provider.h"
#include "services/bridge_options.h"
#include "utils/platform_capabilities.h"
#include "widgets/main_shell_rules.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class AppUpdateService;
class AppWindow;
class BiometricAuthenticator;
class BridgeDeviceNameSource;
class Clock;
class DesktopHostService;
class HolderContext;
class HttpClientFactory;
class MainShell;
class Preferences;
class ProcessRunner;
class RandomSource;
class ScopedHttpClientFactory;
class SecureStore;
class SystemAppearance;
class TessivoBridgeService;

/// What the root is built over. Every seam left empty gets its real
/// default, owned by the root; given ones are borrowed and must outlive it.
struct TessivoAppSeams {
    Preferences* preferences = nullptr;
    SecureStore* secureStore = nullptr;
    Clock* clock = nullptr;
    RandomSource* random = nullptr;
    HttpClientFactory* http = nullptr;
    BridgeDeviceNameSource* deviceName = nullptr;
    SystemAppearance* appearance = nullptr;
    BiometricAuthenticator* biometrics = nullptr;
    /// Default: the process-wide service the runner set.
    DesktopHostService* desktopHost = nullptr;
    /// Runs the wake helper. Default: the real process runner.
    ProcessRunner* processes = nullptr;
    /// The wake helper. Default: where the app looks beside the runner.
    QString wakeHelper;
    /// The per-user support folder of the helper's state. Default: the
    /// app's data folder below XDG_DATA_HOME.
    std::function<QString()> supportDirectory;
    /// Default: the update host's real service over `http`.
    std::function<std::unique_ptr<AppUpdateService>()> updateService;
    std::optional<PlatformCapabilities> platform;
    BridgeBuildSettings bridgeBuild = BridgeBuildSettings::current();
    BridgeLimits bridgeLimits;
    DesktopHostProviderLimits hostLimits;
    /// Default: the app's pages.
    std::optional<PageTable> pages;
    /// The sidebar's primary devices (until the device directory feeds it).
    std::function<QList<SidebarDevice>()> devices;
};

/// The composition root: the one bridge over the seams, the ten state
/// holders in their order (created lazily, the two host holders at once),
/// and below them the application view with the router and the shell.
/// Destroying it removes the window, then the holders in reverse order,
/// then the bridge, then every HTTP client made for them that a task still
/// holds.
class TessivoApp : public QObject {
    Q_OBJECT
public:
    explicit TessivoApp(TessivoAppSeams seams = {}, QObject* parent = nullptr);
    ~TessivoApp() override;

    AppWindow* window() const { return m_window; }
    AppRouter* router() const { return m_router.get(); }
    MainShell* shell() const { return m_shell; }
    HolderContext& holders() const { return *m_holders; }
    TessivoBridgeService& bridge() const { return *m_bridge; }

private:
    struct Owned;
    void installHolders();
    void buildView();

    std::unique_ptr<Owned> m_owned;
    TessivoAppSeams m_seams;
    /// Every client the app makes comes from here (over the HTTP seam).
    std::unique_ptr<ScopedHttpClientFactory> m_http;
    PlatformCapabilities m_platform;
    std::unique_ptr<TessivoBridgeService> m_bridge;
    /// What the wake holder borrows; outlives the holders.
    struct WakeParts;
    std::unique_ptr<WakeParts> m_wake;
    std::unique_ptr<HolderContext> m_holders;
    std::unique_ptr<AppRouter> m_router;
    AppWindow* m_window = nullptr;
    MainShell* m_shell = nullptr;
};

/// The app's entry: installs the error printers, sets the locale, builds the
/// root and shows its window, then returns; the caller runs the loop and
/// destroys the root when it ends.
std::unique_ptr<TessivoApp> main();

} // namespace tessivo
