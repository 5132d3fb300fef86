#pragma once

#include "ui/ts_color_ref.h"
#include "ui/ts_icons.h"

#include <QWidget>

namespace tessivo {

/// A filled circle with one icon centred in it (avatars, the icon above an
/// empty page's text).
class TsIconDisc final : public QWidget {
    Q_OBJECT
public:
    TsIconDisc(TsIcon icon, int diameter, int iconSize, const TsColorRef& fill,
               const TsColorRef& iconColor, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsIcon m_icon;
    int m_iconSize;
    TsColorRef m_fill;
    TsColorRef m_iconColor;
};

} // namespace tessivo
