#pragma once

#include "models/connection_record.h"
#include "ui/ts_icons.h"
#include "ui/ts_tone.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;

namespace tessivo {

class ConnectionProvider;
class KeyedWidgets;
class DesktopHostProvider;
class TsLabel;
class TsStatusPill;
class TsSwitch;

/// True for four dotted groups of one to three digits, optionally with a
/// colon and a port; nothing else is checked here.
bool looksLikeIp(const QString& text);
/// The typed code as it is sent: every space removed, then trimmed.
QString connectCode(const QString& typed);
/// Each device id's first record, in the history's order.
QList<ConnectionRecord> distinctByDevice(const QList<ConnectionRecord>& history);
/// The history records the code field suggests for what is typed: by id or
/// host name, one per device.
QList<ConnectionRecord> connectSuggestions(const QList<ConnectionRecord>& history,
                                           const QString& typed);
/// The recent connections the tab shows: the first 8 devices.
QList<ConnectionRecord> recentDevices(const QList<ConnectionRecord>& history);
/// What the temporary access code box shows; `problem`: why there is no
/// code (then the box says it is unavailable, and the problem below).
QString temporaryCodeText(const QString& code, bool revealed,
                          const std::optional<QString>& problem = std::nullopt);

/// The heading row of the tab's cards: a tone badge, the title over the
/// subtitle, and an optional trailing pill.
class CardTitle : public QWidget {
    Q_OBJECT
public:
    CardTitle(TsIcon icon, const QString& title, const QString& subtitle, TsTone tone,
              QWidget* trailing = nullptr, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    TsLabel* titleLabel() const { return m_title; }
    TsLabel* subtitleLabel() const { return m_subtitle; }

private:
    TsLabel* m_title;
    TsLabel* m_subtitle;
};

/// This computer's device code, temporary access code and hosting switch.
class ThisDeviceCard : public QWidget {
    Q_OBJECT
public:
    ThisDeviceCard(ConnectionProvider& connections, DesktopHostProvider& host,
                   QWidget* parent = nullptr);

    void refresh();
    QString deviceCodeText() const;
    QString temporaryCodeShown() const;
    /// The line under the code that says why there is none, when shown.
    QString temporaryCodeProblemShown() const;
    TsSwitch* hostingSwitch() const { return m_switch; }
    QString switchSubtitle() const;
    /// The button with this tooltip or text, or null.
    QAbstractButton* button(const QString& name) const;

private:
    void copy(const QString& text, const QString& label);

    ConnectionProvider& m_connections;
    DesktopHostProvider& m_host;
    bool m_reveal = false;
    CardTitle* m_title;
    TsStatusPill* m_pill = nullptr;
    QBoxLayout* m_titleRow = nullptr;
    TsLabel* m_deviceCode;
    QAbstractButton* m_copyId;
    TsLabel* m_tempCode;
    /// Why there is no code and what to do, under it.
    TsLabel* m_codeProblem;
    QAbstractButton* m_eye;
    QAbstractButton* m_copyCode;
    TsSwitch* m_switch;
    TsLabel* m_switchSubtitle;
    QWidget* m_endpointRow;
    TsLabel* m_endpoint;
};

/// Shown instead of the device card where this computer cannot host.
class HostUnsupportedCard : public QWidget {
    Q_OBJECT
public:
    explicit HostUnsupportedCard(QWidget* parent = nullptr);
};

/// The latest devices connected to, as cards that put a device into the form.
/// A card is kept by its device id while the history changes around it.
class RecentConnections : public QWidget {
    Q_OBJECT
public:
    RecentConnections(std::function<void(const QString&)> onPick, QWidget* parent = nullptr);
    ~RecentConnections() override;

    void setRecords(const QList<ConnectionRecord>& history);
    /// The cards in their order.
    QList<QWidget*> cards() const;

private:
    std::function<void(const QString&)> m_onPick;
    std::unique_ptr<KeyedWidgets> m_cards;
};

} // namespace tessivo
