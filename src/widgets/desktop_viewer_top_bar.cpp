/*
 * Draws the strip above the remote picture and turns the link state into a signal grade and a
 * palette colour. DesktopViewerTopBar keeps the last DesktopViewerTopBarState it was given. When
 * the list of display names changes, setState rebuilds the DisplayTab row; otherwise it only moves
 * the selection, so the tabs survive ordinary updates. The ConnectionTimer exists only while a
 * session is current. Taps leave the bar as monitorSelected with the tab's index or as
 * sidePanelToggled, and the bar itself never changes the selection or the panel.
 */
#include "widgets/desktop_viewer_top_bar.h"

#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"
#include "widgets/connection_timer.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

// The tests run in enum order, so an offline peer reads offline even when a latency is known.
// Example: 49 ms gives good, 50 and 149 give fair, and 150 gives poor.
ConnectionSignal connectionSignal(bool remoteOnline, std::optional<qint64> latencyMs)
{
    if (!remoteOnline) {
        return ConnectionSignal::offline;
    }
    if (!latencyMs) {
        return ConnectionSignal::unknown;
    }
    if (*latencyMs < 50) {
        return ConnectionSignal::good;
    }
    if (*latencyMs < 150) {
        return ConnectionSignal::fair;
    }
    return ConnectionSignal::poor;
}

// Returns a pointer to a TsPalette member rather than a colour, the same form TsIconView takes in
// its constructor, so the caller resolves it against a palette of its own.
QColor TsPalette::*connectionSignalColor(ConnectionSignal signal)
{
    switch (signal) {
    case ConnectionSignal::unknown:
        return &TsPalette::textTertiary;
    case ConnectionSignal::good:
        return &TsPalette::online;
    case ConnectionSignal::fair:
        return &TsPalette::warning;
    case ConnectionSignal::offline:
    case ConnectionSignal::poor:
        break;
    }
    // offline and poor break out of the switch to share danger, and any value outside the enum
    // ends here too.
    return &TsPalette::danger;
}

namespace {

constexpr int iconSize = 16;
constexpr int padX = 12;
constexpr int gap = 6;

/// One display tab: icon and name; the selected one bold, lightly filled
/// and underlined in brand.
class DisplayTab : public TsTappable {
public:
    DisplayTab(const QString& name, bool selected, QWidget* parent)
        : TsTappable(parent), m_name(name), m_selected(selected)
    {
        setFixedHeight(DesktopViewerTopBar::barHeight);
        setAccessibleName(name);
        setAccessibleRole(QAccessible::PageTab);
        setAccessibleSelected(selected);
    }

    void setSelected(bool selected)
    {
        if (selected != m_selected) {
            m_selected = selected;
            setAccessibleSelected(selected);
            // The font weight follows the selection (700 versus 500), so the width hint changes
            // and the layout has to be told.
            updateGeometry();
            update();
        }
    }

    QSize sizeHint() const override
    {
        // The width is the padding on both sides plus the icon, the gap and the name's advance in
        // the current weight, rounded up. A name 40.3 px wide gives ceil(24 + 16 + 6 + 40.3) = 87.
        const QFontMetricsF metrics(font());
        return {static_cast<int>(
                    std::ceil(2 * padX + iconSize + gap + metrics.horizontalAdvance(m_name))),
                DesktopViewerTopBar::barHeight};
    }
    // A tab keeps its whole name: a full row scrolls instead of squeezing.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    QFont font() const { return tsFont(TsTextRole::labelLarge, 0, m_selected ? 700 : 500); }

    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRect(QRectF(rect()));
        if (m_selected) {
            painter.fillPath(shape, p.brandSoft);
            // A 2 px brand underline along the bottom edge, drawn over the soft fill.
            painter.fillRect(QRectF(0, height() - 2, width(), 2), p.brand);
        }
        paintInk(painter, shape, p.brand);
        const QColor ink = m_selected ? p.textPrimary : p.textSecondary;
        TsIcons::paint(&painter, TsIcon::display,
                       QRect(padX, (height() - iconSize) / 2, iconSize, iconSize), ink);
        painter.setFont(font());
        painter.setPen(ink);
        // The text box starts after the left padding, the icon and the gap and runs to the right
        // edge; the right padding exists only through the sizeHint width.
        painter.drawText(
            QRectF(padX + iconSize + gap, 0, width() - padX - iconSize - gap, height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_name);
    }

private:
    QString m_name;
    bool m_selected;
};

/// The side panel toggle: brand on a light brand fill while the panel is
/// shown, grey otherwise.
class ControlCenterButton : public TsTappable {
public:
    explicit ControlCenterButton(QWidget* parent) : TsTappable(parent)
    {
        setFixedHeight(32);
        setAccessibleName(u"控制中心"_s);
    }

    void setActive(bool active)
    {
        m_active = active;
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(tsFont(TsTextRole::labelLarge));
        // Same width rule as DisplayTab, but with 10 px padding and the label font at its default
        // weight.
        return {static_cast<int>(
                    std::ceil(2 * 10 + iconSize + gap + metrics.horizontalAdvance(u"控制中心"_s))),
                32};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        if (m_active) {
            painter.fillPath(shape, p.brandSoft);
        }
        paintInk(painter, shape, p.brand);
        const QColor ink = m_active ? p.brand : p.textSecondary;
        TsIcons::paint(&painter, TsIcon::tune,
                       QRect(10, (height() - iconSize) / 2, iconSize, iconSize), ink);
        painter.setFont(tsFont(TsTextRole::labelLarge));
        painter.setPen(ink);
        painter.drawText(QRectF(10 + iconSize + gap, 0, width() - 10 - iconSize - gap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, u"控制中心"_s);
    }

private:
    bool m_active = false;
};

} // namespace

DesktopViewerTopBar::DesktopViewerTopBar(const Clock& clock, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_scroll(new QScrollArea(this)), m_tabRow(new QWidget),
      m_tabLayout(new QHBoxLayout(m_tabRow)),
      m_signal(new TsIconView(TsIcon::signal, iconSize, &TsPalette::textTertiary, this)),
      m_sessionLayout(new QHBoxLayout), m_controlCenter(new ControlCenterButton(this))
{
    setFixedHeight(barHeight);
    m_tabLayout->setContentsMargins(0, 0, 0, 0);
    m_tabLayout->setSpacing(0);
    // This stretch is added first and stays last, because rebuildTabs inserts each tab at its own
    // index in front of it; the tabs therefore pack to the left.
    m_tabLayout->addStretch(1);
    // setWidget hands m_tabRow to the scroll area, which takes ownership of it. setWidgetResizable
    // lets the row widen to the viewport when the tabs need less room.
    m_scroll->setWidget(m_tabRow);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedHeight(barHeight);
    // The viewport and the row paint no background, so the card fill from paintEvent shows through
    // behind the tabs.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_tabRow->setAutoFillBackground(false);

    m_sessionLayout->setContentsMargins(0, 0, 0, 0);
    m_sessionLayout->setSpacing(gap);
    m_sessionLayout->addWidget(m_signal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(12);
    row->addWidget(m_scroll, 1);
    // m_sessionLayout was made without a parent; addLayout takes it into row.
    row->addLayout(m_sessionLayout);
    row->addWidget(m_controlCenter);

    m_controlCenter->setOnTap([this] { Q_EMIT sidePanelToggled(); });
    // Stays hidden until setState reports a session.
    m_signal->hide();
    // Builds tabs for the default state, which holds a single display name.
    rebuildTabs();
}

void DesktopViewerTopBar::setSidePanelShown(bool shown)
{
    m_sidePanelShown = shown;
    // The cast holds because m_controlCenter is only ever the ControlCenterButton made in the
    // constructor.
    static_cast<ControlCenterButton*>(m_controlCenter)->setActive(shown);
}

void DesktopViewerTopBar::setState(const DesktopViewerTopBarState& state)
{
    // The names are compared before the assignment, which would make both sides equal. The
    // assignment must come before rebuildTabs, which reads m_state.
    const bool namesChanged = state.availableMonitors != m_state.availableMonitors;
    m_state = state;
    if (namesChanged) {
        rebuildTabs();
    } else {
        for (int i = 0; i < m_tabs.size(); ++i) {
            // A currentMonitor outside the tab range leaves every tab unselected.
            static_cast<DisplayTab*>(m_tabs.at(i))->setSelected(i == state.currentMonitor);
        }
    }
    m_signal->setColor(
        connectionSignalColor(connectionSignal(state.remoteOnline, state.latencyMs)));
    m_signal->setVisible(state.hasSession);
    // There are three cases. When a session starts, a timer is created and appended after the
    // signal icon. When it ends, the timer is removed and deleted. While it continues, only the
    // start time is passed on.
    if (state.hasSession && !m_timer) {
        m_timer = new ConnectionTimer(state.startedAt, m_clock, this, TsTextRole::labelSmall,
                                      &TsPalette::textSecondary);
        m_sessionLayout->addWidget(m_timer);
    } else if (!state.hasSession && m_timer) {
        m_sessionLayout->removeWidget(m_timer);
        // std::exchange clears m_timer before the delete, so timer() returns null from here on.
        delete std::exchange(m_timer, nullptr);
    } else if (m_timer) {
        m_timer->setStartedAt(state.startedAt);
    }
}

void DesktopViewerTopBar::rebuildTabs()
{
    // A tab may be running its own tap handler right now.
    for (TsTappable* tab : std::as_const(m_tabs)) {
        m_tabLayout->removeWidget(tab);
        // Hiding takes the tab off screen at once, while deleteLater waits for the event loop.
        tab->hide();
        tab->deleteLater();
    }
    m_tabs.clear();
    for (int i = 0; i < m_state.availableMonitors.size(); ++i) {
        auto* tab =
            new DisplayTab(m_state.availableMonitors.at(i), i == m_state.currentMonitor, m_tabRow);
        // Each handler keeps its own index, so tab i reports i until the next rebuild.
        tab->setOnTap([this, i] { Q_EMIT monitorSelected(i); });
        m_tabLayout->insertWidget(i, tab);
        m_tabs << tab;
    }
}

void DesktopViewerTopBar::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    // The card fill with a 1 px divider along the bottom edge.
    painter.fillRect(rect(), p.card);
    painter.fillRect(QRect(0, height() - 1, width(), 1), p.divider);
}

} // namespace tessivo
