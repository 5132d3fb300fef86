// How the app's style paints the standard controls: buttons, fields,
// indicators, menus, tooltips, tabs, progress bars, scroll bars and combo boxes.
#include "ui/ts_style.h"

#include "ui/app_theme.h"
#include "ui/ts_field_border.h"
#include "ui/ts_icons.h"
#include "ui/ts_style_detail.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTime>

#include <algorithm>

namespace tessivo {

using namespace ts_style_detail;

namespace {

// Scales the colour's existing alpha rather than replacing it, so alpha(c, 0.5) on a colour at
// alpha 0.6 gives 0.3.
QColor alpha(QColor c, qreal a)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * a));
    return c;
}

// Hover and press wash over a control, in its foreground colour.
QColor stateOverlay(const QColor& foreground, QStyle::State state)
{
    // Disabled controls get no wash at all, even when pressed or hovered.
    if (!(state & QStyle::State_Enabled)) {
        return Qt::transparent;
    }
    // Pressed or checked outranks hover, so a pressed button under the mouse gets 12% of the
    // foreground, not 8%.
    if (state & (QStyle::State_Sunken | QStyle::State_On)) {
        return alpha(foreground, 0.12);
    }
    if (state & QStyle::State_MouseOver) {
        return alpha(foreground, 0.08);
    }
    return Qt::transparent;
}

// Draws nothing when both fill and stroke are fully transparent, so callers can pass an overlay
// that may be transparent without checking it first.
void fillRounded(QPainter* p, const QRectF& r, qreal radius, const QColor& fill,
                 const QColor& stroke = Qt::transparent, qreal strokeWidth = 1.0)
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the rect and the radius shrink by half the pen width to
    // keep the whole stroke inside r; a width of 2 insets by 1 on every side.
    if (stroke.alpha() > 0) {
        const qreal inset = strokeWidth / 2;
        const QRectF rr = r.adjusted(inset, inset, -inset, -inset);
        p->setPen(QPen(stroke, strokeWidth));
        // With a transparent fill this is an outline only, and the interior is left unpainted.
        p->setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
        p->drawRoundedRect(rr, radius - inset, radius - inset);
    } else if (fill.alpha() > 0) {
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(r, radius, radius);
    }
    p->restore();
}

void fillSquare(QPainter* p, const QRect& r, const QColor& fill, const QColor& border)
{
    p->fillRect(r, fill);
    p->save();
    p->setPen(QPen(border, 1));
    p->setBrush(Qt::NoBrush);
    // A 1-pixel pen draws one pixel past the right and bottom edges, so the rect is shrunk by one
    // to keep the border inside r.
    p->drawRect(r.adjusted(0, 0, -1, -1));
    p->restore();
}

// Finds a menu item's action by hit-testing the centre of its rect, and returns null for any
// widget that is not a QMenu.
const QAction* menuActionAt(const QWidget* widget, const QRect& rect)
{
    const auto* menu = qobject_cast<const QMenu*>(widget);
    return menu != nullptr ? menu->actionAt(rect.center()) : nullptr;
}

// A bar without text is a 4-pixel track, centred in whatever height the
// widget gets (QProgressBar keeps a font-high minimum of its own).
QRectF progressTrack(const QStyleOption* option)
{
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    const QRectF r = QRectF(option->rect);
    // With text shown, or for an option that is not a progress bar, the whole rect is the track.
    if (bar == nullptr || bar->textVisible) {
        return r;
    }
    if (bar->state & QStyle::State_Horizontal) {
        // In a 20-pixel-high bar the centre is at y=10, so the track spans y=8 to y=12.
        return QRectF(r.left(), r.center().y() - 2, r.width(), 4);
    }
    return QRectF(r.center().x() - 2, r.top(), 4, r.height());
}

} // namespace

// Returns background, foreground and border in that order; filled and raised share colours, and
// only outlined has a border.
TsButtonColors tsButtonColors(TsButtonKind kind, bool enabled, const TsPalette& p)
{
    const QColor none = Qt::transparent;
    switch (kind) {
    case TsButtonKind::filled:
    case TsButtonKind::raised:
        return enabled ? TsButtonColors{p.brand, QColor(Qt::white), none}
                       : TsButtonColors{p.divider, p.textTertiary, none};
    case TsButtonKind::tonal:
        return enabled ? TsButtonColors{p.brandSoft, p.brandStrong, none}
                       : TsButtonColors{p.tint, p.textTertiary, none};
    case TsButtonKind::outlined:
        return {none, enabled ? p.textPrimary : p.textTertiary, enabled ? p.border : p.divider};
    case TsButtonKind::text:
        return {none, enabled ? p.brand : p.textTertiary, none};
    }
    // Reached when kind matches none of the cases above.
    return {none, p.textPrimary, p.border};
}

void TsStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    const TsPalette pal = TsPalette::of(widget);
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case PE_PanelButtonCommand: {
        const TsButtonColors c = tsButtonColors(buttonKind(widget), enabled, pal);
        const QRectF r = QRectF(option->rect);
        // Base colours go down first and the wash in the foreground colour goes on top, so hover
        // and press tint whatever background the kind has, including none for outlined and text
        // buttons.
        fillRounded(painter, r, smallRadius, c.background, c.border);
        fillRounded(painter, r, smallRadius, stateOverlay(c.foreground, option->state));
        // The ring appears only for focus that came from the keyboard, not from a click, as a
        // 2-pixel brand stroke inside the rect.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
            fillRounded(painter, r, smallRadius, Qt::transparent, pal.brand, 2);
        }
        return;
    }
    case PE_PanelButtonTool:
    case PE_PanelButtonBevel: {
        fillRounded(painter, QRectF(option->rect), smallRadius,
                    stateOverlay(pal.textSecondary, option->state));
        return;
    }
    // This style draws no separate focus rectangle; buttons draw their own ring above.
    case PE_FrameFocusRect:
        return;
    case PE_PanelLineEdit: {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        // A frame with no line width that belongs to something other than a QLineEdit is an
        // embedded editor; its outer control paints the field, and painting here too would draw it
        // twice.
        if (frame != nullptr && frame->lineWidth <= 0 && widget != nullptr &&
            qobject_cast<const QLineEdit*>(widget) == nullptr) {
            return; // an inner editor, e.g. of a combo box or spin box
        }
        const TsFieldBorder b =
            tsFieldBorder(enabled, option->state & State_HasFocus, fieldError(widget));
        // b.color is a pointer to a TsPalette member, so tsFieldBorder chooses which colour and
        // pal.* reads it from this widget's palette.
        fillRounded(painter, QRectF(option->rect), smallRadius, pal.tint, pal.*b.color, b.width);
        return;
    }
    // PE_PanelLineEdit already paints the border, so the separate frame pass draws nothing.
    case PE_FrameLineEdit:
        return;
    case PE_IndicatorCheckBox: {
        // The 1-pixel inset keeps the antialiased edge inside the indicator rect.
        const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
        // Partly checked (NoChange) also draws the filled box, with a dash in place of the tick.
        const bool on = option->state & (State_On | State_NoChange);
        const QColor accent = enabled ? pal.brand : pal.textTertiary;
        if (on) {
            fillRounded(painter, r, 5, accent);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(r.left() + 4, r.center().y()),
                                  QPointF(r.right() - 4, r.center().y()));
            } else {
                const qreal w = r.width();
                QPainterPath tick;
                // Tick points are fractions of the box width on both axes, so the shape assumes a
                // square box and scales with it; in an 18-wide box the corner sits at (7.56, 12.6)
                // from the top-left.
                tick.moveTo(r.left() + w * 0.24, r.top() + w * 0.52);
                tick.lineTo(r.left() + w * 0.42, r.top() + w * 0.70);
                tick.lineTo(r.left() + w * 0.77, r.top() + w * 0.32);
                painter->drawPath(tick);
            }
            painter->restore();
        } else {
            fillRounded(painter, r, 5, Qt::transparent,
                        enabled ? pal.textSecondary : pal.textTertiary, 2);
        }
        return;
    }
    case PE_IndicatorRadioButton: {
        const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
        const bool on = option->state & State_On;
        // Disabled wins over checked; an enabled unchecked ring uses the secondary text colour.
        const QColor accent = !enabled ? pal.textTertiary : on ? pal.brand : pal.textSecondary;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(accent, 2));
        painter->setBrush(Qt::NoBrush);
        // A second 1-pixel inset keeps the 2-pixel pen, which reaches 1 pixel outside its path,
        // inside the rect.
        painter->drawEllipse(r.adjusted(1, 1, -1, -1));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // The inner dot's diameter is half the ring's rect.
            painter->drawEllipse(r.center(), r.width() * 0.25, r.height() * 0.25);
        }
        painter->restore();
        return;
    }
    case PE_PanelMenu:
    case PE_FrameMenu: {
        // The frame pass draws nothing, because the panel pass paints the border and shadow
        // together.
        if (element == PE_FrameMenu) {
            return;
        }
        // Without a compositor the pop-up cannot be translucent, so it gets a square card with no
        // shadow.
        if (isOpaquePopup(widget)) {
            fillSquare(painter, option->rect, pal.card, pal.border);
            return;
        }
        // A soft shadow in the margin, then the card with its border.
        const QRectF card =
            QRectF(option->rect)
                .adjusted(kMenuShadow, kMenuShadow - 2, -kMenuShadow, -kMenuShadow - 2);
        const QColor shadow = tsShadowColor(pal, false);
        // Each layer is one pixel larger and shifted 2 down; the outermost one (i=6) fills exactly
        // option->rect. Areas near the card lie under all six layers and the edge under one, so
        // the shadow fades outward, at most just under 0.35 of the shadow's alpha.
        for (int i = kMenuShadow; i >= 1; --i) {
            fillRounded(painter, card.adjusted(-i, -i + 2, i, i + 2), cardRadius + i,
                        alpha(shadow, 0.35 / kMenuShadow));
        }
        fillRounded(painter, card, cardRadius, pal.card, pal.border);
        return;
    }
    case PE_PanelTipLabel:
        if (isOpaquePopup(widget)) {
            // Fill and border are the same colour, so the square has no visible border.
            fillSquare(painter, option->rect, tsTooltipBackground(pal), tsTooltipBackground(pal));
            return;
        }
        painter->fillRect(option->rect, Qt::transparent);
        fillRounded(painter, QRectF(option->rect), 6, tsTooltipBackground(pal));
        return;
    case PE_FrameTabBarBase: {
        // The tab bar base is only a 1-pixel divider along its bottom edge.
        painter->fillRect(
            QRect(option->rect.left(), option->rect.bottom(), option->rect.width(), 1),
            pal.divider);
        return;
    }
    case PE_FrameTabWidget:
        return;
    case PE_Frame:
    case PE_FrameGroupBox: {
        // Plain frames get a border only when sunken; group boxes always get one.
        if (option->state & State_Sunken || element == PE_FrameGroupBox) {
            fillRounded(painter, QRectF(option->rect), cardRadius, Qt::transparent, pal.border);
        }
        return;
    }
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp:
    case PE_IndicatorArrowLeft:
    case PE_IndicatorArrowRight: {
        const TsIcon icon = element == PE_IndicatorArrowDown   ? TsIcon::expandMore
                            : element == PE_IndicatorArrowUp   ? TsIcon::expandLess
                            : element == PE_IndicatorArrowLeft ? TsIcon::chevronLeft
                                                               : TsIcon::chevronRight;
        // The icon uses the largest centred square, so a 10x16 rect gives a 10x10 icon.
        const int s = std::min(option->rect.width(), option->rect.height());
        const QRect r(option->rect.center().x() - s / 2, option->rect.center().y() - s / 2, s, s);
        TsIcons::paint(painter, icon, r, enabled ? pal.textTertiary : alpha(pal.textTertiary, 0.5));
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TsStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    const TsPalette pal = TsPalette::of(widget);
    const bool enabled = option->state & State_Enabled;
    switch (element) {
    case CE_PushButtonBevel:
        // The bevel reuses the command panel, so push buttons match PE_PanelButtonCommand.
        drawPrimitive(PE_PanelButtonCommand, option, painter, widget);
        return;
    case CE_PushButtonLabel: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button == nullptr) {
            break;
        }
        QStyleOptionButton copy = *button;
        const TsButtonColors c = tsButtonColors(buttonKind(widget), enabled, pal);
        copy.palette.setColor(QPalette::ButtonText, c.foreground);
        // State_Enabled is cleared, the disabled group gets the kind's foreground, and the flag
        // comes back only for enabled buttons, so the base label draws in the kind's colour
        // whichever group it reads.
        copy.state &= ~State_Enabled; // keep our colour, not the disabled group's
        copy.palette.setColor(QPalette::Disabled, QPalette::ButtonText, c.foreground);
        if (enabled) {
            copy.state |= State_Enabled;
        }
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    case CE_ProgressBarGroove: {
        const QRectF r = progressTrack(option);
        // Half the shorter side as radius gives a pill-shaped track.
        fillRounded(painter, r, std::min(r.height(), r.width()) / 2, pal.divider);
        return;
    }
    case CE_ProgressBarContents: {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (bar == nullptr) {
            break;
        }
        const QRectF r = progressTrack(option);
        const bool horizontal = bar->state & State_Horizontal;
        const qreal radius = (horizontal ? r.height() : r.width()) / 2;
        // Working in 64 bits keeps maximum minus minimum from overflowing int; a range of zero or
        // less means the bar is busy.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        QRectF fill;
        if (range <= 0) {
            // Busy: a third of the track sweeps across.
            const qreal phase = (QTime::currentTime().msecsSinceStartOfDay() % 1400) / 1400.0;
            const qreal len = (horizontal ? r.width() : r.height()) / 3;
            // start runs from -len up to the track length, so the segment enters from beyond the
            // near end and leaves past the far end; a 300-wide track gives len 100 and start from
            // -100 toward 300.
            const qreal start = -len + phase * ((horizontal ? r.width() : r.height()) + len);
            fill = horizontal ? QRectF(r.left() + start, r.top(), len, r.height())
                              : QRectF(r.left(), r.top() + start, r.width(), len);
            // Clipping keeps the segment inside the track as it enters and leaves.
            fill = fill.intersected(r);
        } else {
            // Progress outside the range is clamped; with minimum 0, maximum 200 and progress 50
            // the ratio is 0.25.
            const qreal ratio = std::clamp(qreal(bar->progress - bar->minimum) / range, 0.0, 1.0);
            // A vertical bar fills upward from the bottom.
            fill = horizontal ? QRectF(r.left(), r.top(), r.width() * ratio, r.height())
                              : QRectF(r.left(), r.bottom() - r.height() * ratio, r.width(),
                                       r.height() * ratio);
        }
        if (!fill.isEmpty()) {
            // The radius is capped at half the fill width, so a sliver near zero still draws as a
            // rounded shape that fits.
            fillRounded(painter, fill, std::min(radius, fill.width() / 2),
                        enabled ? pal.brand : pal.textTertiary);
        }
        return;
    }
    case CE_ProgressBarLabel: {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (bar != nullptr && bar->textVisible) {
            painter->setPen(pal.textSecondary);
            painter->drawText(option->rect, Qt::AlignCenter, bar->text);
        }
        return;
    }
    case CE_TabBarTabShape: {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (tab == nullptr) {
            break;
        }
        const QRectF r = QRectF(option->rect);
        // Tabs get only the hover or press wash; selection shows as the indicator below.
        fillRounded(painter, r, 0,
                    stateOverlay(pal.textSecondary, option->state & ~State_Selected));
        if (tab->state & State_Selected) {
            // A 3-pixel brand bar, inset 8 from each side, sitting on the bottom edge.
            const QRectF indicator(r.left() + 8, r.bottom() - 2, r.width() - 16, 3);
            fillRounded(painter, indicator, 1.5, pal.brand);
        }
        return;
    }
    case CE_TabBarTabLabel: {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (tab == nullptr) {
            break;
        }
        QStyleOptionTab copy = *tab;
        // Both text roles are set because the base label may read either one.
        const QColor text = (tab->state & State_Selected) ? pal.brand : pal.textSecondary;
        copy.palette.setColor(QPalette::WindowText, text);
        copy.palette.setColor(QPalette::ButtonText, text);
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    case CE_MenuItem: {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item == nullptr) {
            break;
        }
        const QRect r = option->rect;
        // A separator is only a 1-pixel divider across the middle of its rect.
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            painter->fillRect(QRect(r.left(), r.center().y(), r.width(), 1), pal.divider);
            return;
        }
        if ((option->state & State_Selected) && enabled) {
            // The highlight is inset 4 pixels on each side and appears only for enabled items.
            fillRounded(painter, QRectF(r.adjusted(4, 0, -4, 0)), 8, pal.tint);
        }
        const QAction* action = menuActionAt(widget, r);
        QColor text = enabled ? pal.textPrimary : pal.textTertiary;
        // Actions with the danger property draw in the danger colour, but only while enabled.
        if (enabled && action != nullptr && action->property(kDangerProperty).toBool()) {
            text = pal.danger;
        }
        // Layout runs from a 14-pixel left margin: an icon takes 32 pixels, a check mark 28, and a
        // checked item that has an icon shows only the icon.
        int x = r.left() + 14;
        if (!item->icon.isNull()) {
            const QRect iconRect(x, r.center().y() - 10, 20, 20);
            item->icon.paint(painter, iconRect, Qt::AlignCenter,
                             enabled ? QIcon::Normal : QIcon::Disabled);
            x += 32;
        } else if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            TsIcons::paint(painter, TsIcon::check, QRect(x, r.center().y() - 9, 18, 18), pal.brand);
            x += 28;
        }
        QString label = item->text;
        QString shortcut;
        // The shortcut follows a tab in the item text; it is split off and right-aligned in the
        // same rect as the label.
        const qsizetype tab = label.indexOf(u'\t');
        if (tab >= 0) {
            shortcut = label.mid(tab + 1);
            label.truncate(tab);
        }
        painter->save();
        painter->setFont(item->font);
        painter->setPen(text);
        // The text area stops 14 pixels before the right edge.
        const QRect textRect(x, r.top(), r.right() - 14 - x, r.height());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, label);
        if (!shortcut.isEmpty()) {
            painter->setPen(pal.textTertiary);
            painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignRight, shortcut);
        }
        painter->restore();
        // The submenu chevron is drawn after the text, in an 18x18 square 26 pixels in from the
        // right.
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            TsIcons::paint(painter, TsIcon::chevronRight,
                           QRect(r.right() - 26, r.center().y() - 9, 18, 18), pal.textTertiary);
        }
        return;
    }
    // Empty area and scroller draw nothing over the panel behind them.
    case CE_MenuEmptyArea:
    case CE_MenuScroller:
        return;
    case CE_ComboBoxLabel: {
        const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (box == nullptr) {
            break;
        }
        QStyleOptionComboBox copy = *box;
        // Text and ButtonText are both set, so the label keeps the field's colour whichever role
        // the base style reads.
        copy.palette.setColor(QPalette::ButtonText, enabled ? pal.textPrimary : pal.textTertiary);
        copy.palette.setColor(QPalette::Text, enabled ? pal.textPrimary : pal.textTertiary);
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void TsStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                 QPainter* painter, const QWidget* widget) const
{
    const TsPalette pal = TsPalette::of(widget);
    const bool enabled = option->state & State_Enabled;
    switch (control) {
    case CC_ScrollBar: {
        // Only the thumb is drawn; groove, arrows and page areas stay unpainted, and a disabled
        // bar shows nothing.
        const QRect thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
        const bool active = option->state & (State_MouseOver | State_Sunken);
        if (thumb.isValid() && enabled) {
            // The radius is capped at 8: a 6-wide thumb gets 3, a 20-wide one gets 8.
            const qreal radius = std::min(8.0, std::min(thumb.width(), thumb.height()) / 2.0);
            fillRounded(painter, QRectF(thumb), radius, active ? pal.textTertiary : pal.border);
        }
        return;
    }
    case CC_ComboBox: {
        const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (box == nullptr) {
            break;
        }
        const TsFieldBorder b =
            tsFieldBorder(enabled, option->state & (State_HasFocus | State_On), fieldError(widget));
        fillRounded(painter, QRectF(option->rect), smallRadius, pal.tint, pal.*b.color, b.width);
        const QRect arrow = subControlRect(control, option, SC_ComboBoxArrow, widget);
        // A fixed 20x20 chevron is centred on the arrow sub-control in place of the base style's
        // arrow.
        TsIcons::paint(painter, TsIcon::expandMore,
                       QRect(arrow.center().x() - 11, arrow.center().y() - 10, 20, 20),
                       pal.textTertiary);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace tessivo
