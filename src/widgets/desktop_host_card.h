#pragma once

#include "ui/ts_tone.h"
#include "utils/platform_capabilities.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include <optional>

class QPushButton;

namespace tessivo {

class DesktopHostProvider;
class SettingsProvider;
class TsSwitch;
class TsLabel;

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
/// Rebuilds itself on every change of the host holder.
class DesktopHostCard : public QWidget {
    Q_OBJECT
public:
    DesktopHostCard(DesktopHostProvider& host, SettingsProvider& settings,
                    QWidget* parent = nullptr,
                    const PlatformCapabilities& platform = PlatformCapabilities::current());

    TsSwitch* hostingSwitch() const { return m_switch; }
    TsLabel* statusLabel() const { return m_status; }
    QPushButton* diagnosticsToggle() const { return m_toggle; }
    bool diagnosticsOpen() const { return m_open; }

private:
    /// Everything the card shows; the host notifies on every demand poll
    /// and frame, so the card is only rebuilt when this changes.
    struct Shown {
        HostStatusLine status;
        bool hostingEnabled = false;
        bool busy = false;
        bool screenRecording = false;
        bool accessibility = false;
        QStringList messages;
        bool open = false;
        QList<QPair<QString, QString>> diagnostics;
        bool operator==(const Shown&) const = default;
    };
    Shown current() const;
    void rebuild();
    QWidget* buildPermissionRow(const QString& title, const QString& subtitle, bool granted,
                                bool screenRecording);

    DesktopHostProvider& m_host;
    SettingsProvider& m_settings;
    PlatformCapabilities m_platform;
    QWidget* m_body = nullptr;
    TsSwitch* m_switch = nullptr;
    TsLabel* m_status = nullptr;
    QPushButton* m_toggle = nullptr;
    bool m_open = false;
    std::optional<Shown> m_shown;
};

} // namespace tessivo
