/*
 * Declares a fixed-size icon widget whose colour is a TsColorRef resolved on each read, so
 * currentColor reflects the theme in effect at that moment.
 */
#pragma once

#include "ui/ts_color_ref.h"
#include "ui/ts_icons.h"

#include <QWidget>

namespace tessivo {

/// One icon at a fixed size in a palette colour.
class TsIconView : public QWidget {
    Q_OBJECT
public:
    TsIconView(TsIcon icon, int size, const TsColorRef& color, QWidget* parent = nullptr);

    TsIcon icon() const { return m_icon; }
    void setIcon(TsIcon icon);
    void setColor(const TsColorRef& color);
    // Resolves afresh on each call; no resolved colour is stored.
    QColor currentColor() const { return m_color.resolve(TsPalette::of(this)); }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsIcon m_icon;
    int m_size;
    TsColorRef m_color;
};

} // namespace tessivo
