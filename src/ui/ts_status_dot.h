/*
 * Declares a fixed-size dot that stores its colour as a reference and turns it into a QColor from
 * the current palette each time it is read or painted.
 */
#pragma once

#include "ui/ts_color_ref.h"

#include <QWidget>

namespace tessivo {

/// A filled circle.
class TsStatusDot : public QWidget {
    Q_OBJECT
public:
    explicit TsStatusDot(const TsColorRef& color, int size = 8, QWidget* parent = nullptr);

    void setColor(const TsColorRef& color);
    QColor currentColor() const { return m_color.resolve(TsPalette::of(this)); }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsColorRef m_color;
    int m_size;
};

} // namespace tessivo
