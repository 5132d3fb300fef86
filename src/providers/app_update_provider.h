#pragma once

#include "models/app_version.h"
#include "models/update_phase.h"
#include "models/update_release.h"
#include "models/update_target.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class AppUpdateService;
class Clock;
class ClockTimer;
class Preferences;

namespace detail {
struct UpdateLatch;
}

/// The app-wide state of self-update: when to look for a release, what was
/// found (kept across restarts), the package download and the hand-over to
/// the system, and the one message its views show. A failing operation does
/// not fail its call: it ends as `phase` and `message`.
class AppUpdateProvider : public QObject {
    Q_OBJECT
public:
    /// Reads the running app's version (the package information).
    using VersionReader = std::function<QCoro::Task<AppVersion>()>;

    static constexpr qint64 successIntervalMs = 21'600'000;
    static constexpr qint64 failureIntervalMs = 3'600'000;

    /// Preference keys.
    static const QString automaticKey;
    static const QString ignoredKey;
    static const QString nextCheckKey;
    static const QString manifestKey;

    /// The platform's own collaborators (the composition root passes nothing).
    explicit AppUpdateProvider(QObject* parent = nullptr);
    /// `clock` and `preferences` must outlive the holder.
    AppUpdateProvider(std::unique_ptr<AppUpdateService> service, UpdateTarget target, Clock& clock,
                      Preferences& preferences, VersionReader installedVersionReader,
                      std::chrono::milliseconds versionReadLimit = std::chrono::seconds(10),
                      QObject* parent = nullptr);
    ~AppUpdateProvider() override;

    /// The version of this build, from its package information.
    static QCoro::Task<AppVersion> readPackageVersion();

    /// What the user does once a package of `platformId` was opened: it
    /// follows the opener the service picks for the same platform.
    static QString openedPackageText(const QString& platformId);

    /// The start-up load; every call after the first awaits the same load.
    QCoro::Task<> initialize();
    /// A due check (automatic on and its time come), or any time when manual.
    QCoro::Task<> check(bool manual = false);
    QCoro::Task<> download();
    void cancelDownload();
    /// Refused with a message while a remote session is open.
    QCoro::Task<> install(bool sessionActive);
    QCoro::Task<> ignore();
    QCoro::Task<> setAutomatic(bool value);
    QCoro::Task<> openInstallSettings();
    void dispose();

    UpdatePhase phase() const noexcept { return m_phase; }
    const std::optional<UpdateRelease>& release() const noexcept { return m_release; }
    const std::optional<QString>& message() const noexcept { return m_message; }
    bool automatic() const noexcept { return m_automatic; }
    const std::optional<QString>& packageFile() const noexcept { return m_packageFile; }
    qint64 receivedBytes() const noexcept { return m_receivedBytes; }
    bool permissionRequired() const noexcept { return m_permissionRequired; }
    const std::optional<AppVersion>& installedVersion() const noexcept { return m_installedVersion; }
    /// Wall time (ms since the epoch) from which an automatic check is due.
    qint64 nextCheckMs() const noexcept { return m_nextCheckMs; }
    bool busy() const noexcept;
    bool showBanner() const noexcept;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();
    QCoro::Task<AppVersion> readInstalledVersion();
    bool isDue() const;
    void removePackage();
    void notify();
    void storeNextCheck();

    std::unique_ptr<AppUpdateService> m_service;
    UpdateTarget m_target;
    Clock& m_clock;
    Preferences& m_preferences;
    VersionReader m_readVersion;
    std::chrono::milliseconds m_versionReadLimit;

    std::shared_ptr<detail::UpdateLatch> m_initialization;
    bool m_disposed = false;
    std::unique_ptr<ClockTimer> m_versionTimer;
    int m_downloadGeneration = 0;
    bool m_automatic = true;
    std::optional<QString> m_ignoredKey;
    qint64 m_nextCheckMs = 0;
    UpdatePhase m_phase = UpdatePhase::idle;
    std::optional<UpdateRelease> m_release;
    std::optional<AppVersion> m_installedVersion;
    std::optional<QString> m_packageFile;
    qint64 m_receivedBytes = 0;
    std::optional<QString> m_message;
    bool m_permissionRequired = false;
};

} // namespace tessivo
