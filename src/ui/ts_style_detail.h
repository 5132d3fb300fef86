#pragma once

// The widget marks and the pop-up shadow that both the style's geometry and
// its painting read.

#include <QVariant>
#include <QWidget>

namespace tessivo::ts_style_detail {

constexpr char kKindProperty[] = "tsButtonKind";
constexpr char kErrorProperty[] = "tsFieldError";
constexpr char kDangerProperty[] = "tsDanger";
constexpr int kMenuShadow = 6;
// Set on a pop-up made while no compositor ran: it draws opaque and square.
constexpr char kOpaquePopupProperty[] = "tsOpaquePopup";

inline bool isOpaquePopup(const QWidget* w)
{
    return w != nullptr && w->property(kOpaquePopupProperty).toBool();
}

} // namespace tessivo::ts_style_detail
