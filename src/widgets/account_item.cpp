/*
 * A sidebar row that shows the account. The constructor starts from the view returned by
 * accountItemView(std::nullopt), and setView replaces the view, the accessible name and the
 * tooltip in one step. paintEvent draws a 32 px avatar circle: a letter on the brand colour, or a
 * person icon on a tint when there is no letter. Only when the sidebar is expanded does it add the
 * elided label beside the avatar.
 */
#include "widgets/account_item.h"

#include "ui/ts_icons.h"
#include "ui/ts_type_scale.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace tessivo {

AccountItem::AccountItem(std::function<void()> onTap, QWidget* parent) : SidebarRow(parent)
{
    setOnTap(std::move(onTap));
    setAccessibleRole(QAccessible::PageTab);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setView(accountItemView(std::nullopt));
}

void AccountItem::setView(const AccountItemView& view)
{
    m_view = view;
    setAccessibleName(view.label);
    // Called here as well, so the tooltip is right before the row ever changes its expanded state.
    expandedChanged();
    update();
}

QSize AccountItem::sizeHint() const
{
    return {expanded() ? 212 : 52, 52};
}

void AccountItem::expandedChanged()
{
    // A collapsed row hides the name, so the tooltip stands in for it.
    setToolTip(expanded() ? QString() : u"账号"_s);
}

void AccountItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBackground(painter);
    const TsPalette p = TsPalette::of(this);
    constexpr int avatar = 32;
    // A collapsed avatar is centred. In a 52 px wide row it starts at (52 - 32) / 2 = 10, the same
    // x it has when expanded.
    const int x = expanded() ? 10 : (width() - avatar) / 2;
    const QRect circle(x, (height() - avatar) / 2, avatar, avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (m_view.avatarLetter.isEmpty()) {
        painter.setBrush(p.tint);
        painter.drawEllipse(circle);
        TsIcons::paint(&painter, TsIcon::person, circle.adjusted(6, 6, -6, -6), p.textSecondary);
    } else {
        painter.setBrush(p.brand);
        painter.drawEllipse(circle);
        painter.setPen(Qt::white);
        painter.setFont(tsFont(TsTextRole::titleSmall, 0, 700));
        painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, m_view.avatarLetter);
    }
    if (!expanded())
        return;
    painter.setFont(tsFont(TsTextRole::labelLarge, 0, 500));
    // A signed-out view draws its label in the brand colour instead of the primary text colour.
    painter.setPen(m_view.signedOut ? p.brand : p.textPrimary);
    // Where the destinations' labels start, though the avatar is wider than their icons.
    constexpr int labelLeft = 48;
    const QRect text(labelLeft, 0, width() - labelLeft - 10, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(m_view.label, Qt::ElideRight, text.width()));
}

} // namespace tessivo
