#pragma once

#include "ui/ts_tone.h"
#include "utils/platform_capabilities.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tessivo {

class DesktopHostProvider;
class SettingsProvider;
class TsSwitch;
class TsLabel;
class TsIconBadge;
class KeyedWidgets;

struct HostStatusLine {
    QString text;
    TsTone tone = TsTone::neutral;
    bool operator==(const HostStatusLine&) const = default;
};

/// The hosting row's status, first match wins; hosting off wins over
/// missing permissions.
HostStatusLine hostStatusLine(bool hostingEnabled, bool screenRecordingGranted,
                              bool captureRunning, bool hostRegistered,
                              const PlatformCapabilities& platform);

/// The host's messages in order, none empty and none twice: the
/// registration error, then the error or, without one, the relay notice.
QStringList hostMessageLines(const std::optional<QString>& registrationError,
                             const std::optional<QString>& error,
                             const std::optional<QString>& relayNotice);

struct HostDiagnostics {
    std::optional<QString> deviceId;
    bool registered = false;
    std::optional<QDateTime> lastRegisteredAt;
    int attempts = 0;
    QString server;
    std::optional<QString> endpoint;
};

/// Label and value of each diagnostics row; "局域网直连" only with an endpoint.
QList<QPair<QString, QString>> hostDiagnosticsRows(const HostDiagnostics& input);

/// The control panel of this computer as a host: the hosting switch and its
/// status, the two permissions, the host's messages and the diagnostics.
/// Built once; each change of the host holder updates only what it shows
/// differently, so focus and a selected value survive the re-registrations.
class DesktopHostCard : public QWidget {
    Q_OBJECT
public:
    DesktopHostCard(DesktopHostProvider& host, SettingsProvider& settings,
                    QWidget* parent = nullptr,
                    const PlatformCapabilities& platform = PlatformCapabilities::current());
    ~DesktopHostCard() override;

    TsSwitch* hostingSwitch() const { return m_switch; }
    TsLabel* statusLabel() const { return m_status; }
    QPushButton* diagnosticsToggle() const { return m_toggle; }
    bool diagnosticsOpen() const { return m_open; }

private:
    struct PermissionRow;
    void refresh();
    void setDiagnosticsOpen(bool open);
    PermissionRow makePermissionRow(QVBoxLayout* column, const QString& title,
                                    const QString& subtitle, bool screenRecording);

    DesktopHostProvider& m_host;
    SettingsProvider& m_settings;
    PlatformCapabilities m_platform;
    QWidget* m_hostingRow = nullptr;
    TsIconBadge* m_badge = nullptr;
    TsSwitch* m_switch = nullptr;
    TsLabel* m_status = nullptr;
    std::unique_ptr<PermissionRow> m_screenRecording;
    std::unique_ptr<PermissionRow> m_accessibility;
    std::unique_ptr<KeyedWidgets> m_messages;
    QPushButton* m_toggle = nullptr;
    QWidget* m_diagnostics = nullptr;
    std::unique_ptr<KeyedWidgets> m_diagnosticRows;
    QPushButton* m_restart = nullptr;
    bool m_open = false;
    /// The control that handed its focus to the card while it was disabled.
    QPointer<QWidget> m_refocus;
};

} // namespace tessivo
