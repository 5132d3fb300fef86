// The app's style: the marks a widget carries, polishing, and the sizes,
// metrics and hints of the standard controls. Painting is in ts_style_paint.cpp.
#include "ui/ts_style.h"

#include "ui/ts_style_detail.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

using namespace ts_style_detail;

namespace {

bool isMenu(const QWidget* w)
{
    return qobject_cast<const QMenu*>(w) != nullptr;
}

} // namespace

// Wraps a Fusion base style; every metric, hint, size or rectangle not handled below falls through
// to it.
TsStyle::TsStyle() : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}

void TsStyle::setButtonKind(QAbstractButton* button, TsButtonKind kind)
{
    // Stored as an int dynamic property; geometry and painting are refreshed because padding and
    // minimum size depend on the kind (see CT_PushButton).
    button->setProperty(kKindProperty, static_cast<int>(kind));
    button->updateGeometry();
    button->update();
}

TsButtonKind TsStyle::buttonKind(const QWidget* widget)
{
    // A null widget, or one that was never marked, reads as outlined.
    if (widget == nullptr) {
        return TsButtonKind::outlined;
    }
    const QVariant v = widget->property(kKindProperty);
    return v.isValid() ? static_cast<TsButtonKind>(v.toInt()) : TsButtonKind::outlined;
}

void TsStyle::setFieldError(QWidget* field, bool error)
{
    // fieldError reads this back; a widget never marked reads false, since an invalid QVariant
    // converts to false.
    field->setProperty(kErrorProperty, error);
    field->update();
}

bool TsStyle::fieldError(const QWidget* widget)
{
    return widget != nullptr && widget->property(kErrorProperty).toBool();
}

void TsStyle::setDangerAction(QAction* action)
{
    // Only stores the mark on the action; nothing is repainted here.
    action->setProperty(kDangerProperty, true);
}

void TsStyle::polish(QWidget* widget)
{
    // Base polish runs first, then the app's additions.
    QProxyStyle::polish(widget);
    if (qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QComboBox*>(widget) ||
        qobject_cast<QLineEdit*>(widget) != nullptr) {
        // Hover tracking lets these controls repaint as the mouse enters and leaves.
        widget->setAttribute(Qt::WA_Hover);
    }
    if (isMenu(widget) || widget->inherits("QTipLabel")) {
        // Rounded pop-ups: the corners outside the shape stay see-through.
        const TsPopupFrame frame = tsPopupFrame(tsCompositingActive(), kMenuShadow);
        widget->setProperty(kOpaquePopupProperty, !frame.translucent);
        widget->setAttribute(Qt::WA_TranslucentBackground, frame.translucent);
        widget->setWindowFlag(Qt::FramelessWindowHint);
        widget->setWindowFlag(Qt::NoDropShadowWindowHint);
    }
    // Each progress bar gets a named 16 ms timer that repaints it only while it is indeterminate
    // (minimum equal to maximum) and visible; unpolish relies on the name to find the timer.
    if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        // A busy bar moves on its own; Fusion's internal animation is not ours to use.
        auto* timer = new QTimer(bar);
        timer->setObjectName(u"tsBusyTimer"_s);
        timer->setInterval(16);
        connect(timer, &QTimer::timeout, bar, [bar] {
            if (bar->minimum() == bar->maximum() && bar->isVisible()) {
                bar->update();
            }
        });
        timer->start();
    }
}

void TsStyle::unpolish(QWidget* widget)
{
    if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
        // Looks only at direct children with that name; when none is found, deleting the null
        // pointer does nothing.
        delete bar->findChild<QTimer*>(u"tsBusyTimer"_s, Qt::FindDirectChildrenOnly);
    }
    QProxyStyle::unpolish(widget);
}

int TsStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                         const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        // Scroll bars are 6 px thick, and subControlRect enforces the 24 px minimum thumb length.
        return 6;
    case PM_ScrollBarSliderMin:
        return 24;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        // Buttons do not shift their content when pressed.
        return 0;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return 18;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return 10;
    case PM_MenuPanelWidth:
        // A translucent menu's panel covers the shadow margin plus the 1 px border, while an
        // opaque one is only the border.
        return (isOpaquePopup(widget) ? 0 : kMenuShadow) + 1;
    case PM_MenuVMargin:
        return 4;
    case PM_MenuHMargin:
        return 0;
    case PM_SubMenuOverlap:
        return 0;
    case PM_ToolTipLabelFrameWidth:
        return 6;
    case PM_TabBarTabHSpace:
        return 32;
    case PM_TabBarTabVSpace:
        return 20;
    case PM_TabBarBaseOverlap:
        return 1;
    case PM_DefaultFrameWidth:
        // Line edits report no frame width; every other widget keeps the base value.
        if (qobject_cast<const QLineEdit*>(widget) != nullptr) {
            return 0;
        }
        break;
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
        return 20;
    case PM_ToolBarIconSize:
        return 22;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int TsStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return tooltipDelayMs;
    case SH_ScrollBar_Transient:
        // Zero keeps scroll bars permanent rather than transient.
        return 0;
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    case SH_Menu_Scrollable:
        return 1;
    case SH_ComboBox_Popup:
        return 0;
    case SH_LineEdit_PasswordCharacter:
        // U+2022, a bullet, stands for each password character.
        return 0x2022;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 0;
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize TsStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                const QWidget* widget) const
{
    switch (type) {
    case CT_PushButton: {
        // For example, an outlined button with 50x20 contents becomes 86x44: 18 px padding per
        // side, and a height of 36 raised to the 44 minimum. Text buttons use 12 px and a 48x40
        // minimum; the other kinds use 20 px.
        const TsButtonKind kind = buttonKind(widget);
        int padding = 20;
        QSize minimum(64, 44);
        if (kind == TsButtonKind::outlined) {
            padding = 18;
        } else if (kind == TsButtonKind::text) {
            padding = 12;
            minimum = QSize(48, 40);
        }
        return QSize(std::max(size.width() + 2 * padding, minimum.width()),
                     std::max(size.height() + 16, minimum.height()));
    }
    case CT_LineEdit:
        // 14 on every side around the text.
        return QSize(size.width() + 24, size.height() - 2 + 28);
    case CT_ComboBox:
        // Adds 14 px of left padding and the 36 px arrow area that subControlRect reserves, with a
        // height never under 48.
        return QSize(size.width() + 14 + 36, std::max(size.height() + 28 - 6, 48));
    case CT_MenuItem: {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
            // Separators are a fixed 9 px tall.
            return QSize(size.width(), 9);
        }
        // Items with an icon get 32 px more width; for example, 100 px of text with an icon gives
        // 100 + 28 + 32 + 24 = 184 wide, at least 40 tall.
        const int iconSpace = (item != nullptr && !item->icon.isNull()) ? 32 : 0;
        return QSize(size.width() + 28 + iconSpace + 24, std::max(size.height() + 12, 40));
    }
    case CT_ProgressBar: {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (bar != nullptr && !bar->textVisible) {
            // Without text the bar is a 4 px line along its orientation, and subElementRect then
            // gives the groove and contents the full rect.
            return bar->state & State_Horizontal ? QSize(size.width(), 4) : QSize(4, size.height());
        }
        break;
    }
    case CT_TabBarTab:
        // Tabs are never less than 48 px tall.
        return QSize(size.width(), std::max(size.height(), 48));
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect TsStyle::subElementRect(SubElement element, const QStyleOption* option,
                              const QWidget* widget) const
{
    if (element == SE_LineEditContents) {
        // QLineEdit adds 2 of its own on each side.
        return option->rect.adjusted(12, 2, -12, -2);
    }
    if (element == SE_ProgressBarGroove || element == SE_ProgressBarContents) {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (bar != nullptr && !bar->textVisible) {
            return option->rect;
        }
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect TsStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                              SubControl sub, const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (bar == nullptr) {
            return {};
        }
        // No arrow buttons: the groove is the whole bar.
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        int thumb = length;
        // The thumb is proportional to the visible page. For example, length 200, range 900 and
        // pageStep 100 give 200 * 100 / 1000 = 20, raised to the 24 px minimum; with no range the
        // thumb fills the bar.
        if (range > 0) {
            // The product is taken in 64 bits so length times pageStep cannot overflow before the
            // division.
            thumb = static_cast<int>((static_cast<qint64>(length) * bar->pageStep) /
                                     (range + bar->pageStep));
            thumb = std::clamp(thumb, pixelMetric(PM_ScrollBarSliderMin, option, widget), length);
        }
        // The slider value is mapped onto the free length, the bar minus the thumb, honouring
        // upsideDown.
        const int pos = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                length - thumb, bar->upsideDown);
        auto span = [&](int start, int len) {
            return horizontal ? QRect(r.x() + start, r.y(), len, r.height())
                              : QRect(r.x(), r.y() + start, r.width(), len);
        };
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return span(pos, thumb);
        case SC_ScrollBarSubPage:
            // The sub-page and add-page spans are the stretches before and after the thumb, so
            // with it they cover the whole length.
            return span(0, pos);
        case SC_ScrollBarAddPage:
            return span(pos + thumb, length - pos - thumb);
        default:
            return {};
        }
    }
    if (control == CC_ComboBox) {
        const QRect r = option->rect;
        switch (sub) {
        case SC_ComboBoxFrame:
            return r;
        case SC_ComboBoxEditField:
            // The edit field is inset 14 px on the left and 36 px on the right, the width of the
            // arrow area.
            return r.adjusted(14, 4, -36, -4);
        case SC_ComboBoxArrow:
            // right() is inclusive, so starting 35 px before it gives a 36 px arrow box flush with
            // the right edge.
            return QRect(r.right() - 35, r.top(), 36, r.height());
        case SC_ComboBoxListBoxPopup:
            // The pop-up is positioned over the whole combo rect.
            return r;
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

} // namespace tessivo
