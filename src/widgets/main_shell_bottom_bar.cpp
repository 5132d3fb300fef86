/*
 * Draws the phone layout's bar of three equal destinations, each painting its own icon, label and
 * selection pill, over a card fill with a one-pixel divider along the top. A tap maps the
 * destination's index to a branch with phoneDestinationBranch and hands it to goBranch. The
 * selection does not move on the tap itself: it changes only when setBranch maps the shell's
 * branch back with phoneDestination and marks the one matching destination.
 */
#include "widgets/main_shell_bottom_bar.h"

#include "ui/ts_icons.h"
#include "ui/ts_tappable.h"
#include "ui/ts_type_scale.h"
#include "widgets/main_shell_rules.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace tessivo {

/// One destination of the bar: icon over label, filled and in the brand
/// colour when selected.
class PhoneNavDestination : public TsTappable {
public:
    PhoneNavDestination(QString label, TsIcon icon, TsIcon selectedIcon, QWidget* parent)
        : TsTappable(parent), m_label(std::move(label)), m_icon(icon), m_selectedIcon(selectedIcon)
    {
        setAccessibleName(m_label);
        setAccessibleRole(QAccessible::PageTab);
        // Fits the drawing: 8 above the icon, 24 for the icon, a 4 gap and 18 for the label make
        // 54.
        setMinimumHeight(60);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        setAccessibleSelected(selected);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const TsPalette p = TsPalette::of(this);
        QPainterPath shape;
        shape.addRect(rect());
        // The tap ink goes down first, so the pill, icon and label are drawn over it.
        paintInk(painter, shape, p.textPrimary);
        const QColor color = m_selected ? p.brand : p.textSecondary;
        // A 24 square icon centred across the width, 8 from the top. At width 120 it starts at x
        // 48.
        const QRect icon((width() - 24) / 2, 8, 24, 24);
        if (m_selected) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.navHighlight);
            // The pill behind the selected icon grows it by 16 on each side and 2 above and below,
            // giving 56 by 28. A radius of 14 makes both ends fully round.
            painter.drawRoundedRect(icon.adjusted(-16, -2, 16, 2), 14, 14);
        }
        TsIcons::paint(&painter, m_selected ? m_selectedIcon : m_icon, icon, color);
        painter.setFont(tsFont(TsTextRole::labelSmall, 0, m_selected ? 600 : 500));
        painter.setPen(color);
        painter.drawText(QRect(0, icon.bottom() + 4, width(), 18), Qt::AlignHCenter | Qt::AlignTop,
                         m_label);
    }

private:
    QString m_label;
    TsIcon m_icon;
    TsIcon m_selectedIcon;
    bool m_selected = false;
};

MainShellBottomBar::MainShellBottomBar(std::function<void(int)> goBranch, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"bottomBar"_s);
    auto* row = new QHBoxLayout(this);
    // The top margin of 1 keeps the destinations off the row that paintEvent fills with the
    // divider colour.
    row->setContentsMargins(0, 1, 0, 0);
    row->setSpacing(0);
    const struct {
        QString label;
        TsIcon icon;
        TsIcon selected;
    } destinations[] = {
        {u"设备"_s, TsIcon::devices, TsIcon::devicesFilled},
        {u"协助"_s, TsIcon::headset, TsIcon::headsetFilled},
        {u"我的"_s, TsIcon::person, TsIcon::personFilled},
    };
    // The count of 3 must match the destinations array above.
    for (int i = 0; i < 3; ++i) {
        auto* item = new PhoneNavDestination(destinations[i].label, destinations[i].icon,
                                             destinations[i].selected, this);
        // `i` is captured by value so each destination keeps its own index. An empty goBranch
        // makes the tap do nothing.
        item->setOnTap([goBranch, i] {
            if (goBranch)
                goBranch(phoneDestinationBranch(i));
        });
        // A stretch of 1 each splits the width into equal thirds.
        row->addWidget(item, 1);
        m_destinations.append(item);
    }
    // The first destination is marked until the shell reports its branch.
    setBranch(0);
}

void MainShellBottomBar::setBranch(int branch)
{
    // Several branches share a destination. For example, branches 2, 3 and 4 all select index 2,
    // and a negative branch selects 0.
    m_selected = phoneDestination(branch);
    for (int i = 0; i < m_destinations.size(); ++i)
        m_destinations[i]->setSelected(i == m_selected);
}

QWidget* MainShellBottomBar::destination(int index) const
{
    // QList::value gives nullptr for an index out of range instead of failing.
    return m_destinations.value(index);
}

void MainShellBottomBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TsPalette p = TsPalette::of(this);
    painter.fillRect(rect(), p.card);
    // The one-pixel divider line across the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), p.divider);
}

} // namespace tessivo
