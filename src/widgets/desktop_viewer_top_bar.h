#pragma once

#include "ui/ts_palette.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace tessivo {

class Clock;
class ConnectionTimer;
class TsIconView;
class TsTappable;

/// How good the link looks, in the order the conditions are tested.
enum class ConnectionSignal { offline, unknown, good, fair, poor };

/// offline while the peer is not online; else unknown without a latency;
/// good below 50 ms, fair below 150 ms, poor from there.
ConnectionSignal connectionSignal(bool remoteOnline, std::optional<qint64> latencyMs);
/// Red for offline and poor, grey, green, amber.
QColor TsPalette::*connectionSignalColor(ConnectionSignal signal);

/// What the bar shows, as the session holder has it.
struct DesktopViewerTopBarState {
    QStringList availableMonitors = {QStringLiteral("主显示器")};
    int currentMonitor = 0;
    /// A session is current: the signal and the running time are shown.
    bool hasSession = false;
    QDateTime startedAt;
    bool remoteOnline = true;
    std::optional<qint64> latencyMs;

    bool operator==(const DesktopViewerTopBarState&) const = default;
};

/// The bar above the remote picture: one tab per remote display, the link
/// signal with the running time, and the "控制中心" toggle of the side panel.
/// Holds no state of its own; choices go out as signals.
class DesktopViewerTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 44;

    explicit DesktopViewerTopBar(const Clock& clock, QWidget* parent = nullptr);

    void setState(const DesktopViewerTopBarState& state);
    void setSidePanelShown(bool shown);
    bool sidePanelShown() const { return m_sidePanelShown; }

    int tabCount() const { return static_cast<int>(m_tabs.size()); }
    TsTappable* tab(int index) const { return m_tabs.value(index); }
    TsTappable* controlCenterButton() const { return m_controlCenter; }
    TsIconView* signalIcon() const { return m_signal; }
    /// Null while no session is current.
    ConnectionTimer* timer() const { return m_timer; }

Q_SIGNALS:
    /// A display tab was tapped (also the selected one).
    void monitorSelected(int index);
    void sidePanelToggled();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildTabs();

    const Clock& m_clock;
    DesktopViewerTopBarState m_state;
    bool m_sidePanelShown = false;
    QScrollArea* m_scroll;
    QWidget* m_tabRow;
    QHBoxLayout* m_tabLayout;
    QList<TsTappable*> m_tabs;
    TsIconView* m_signal;
    ConnectionTimer* m_timer = nullptr;
    QHBoxLayout* m_sessionLayout;
    TsTappable* m_controlCenter;
};

} // namespace tessivo
