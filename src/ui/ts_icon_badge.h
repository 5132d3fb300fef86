#pragma once

#include "ui/ts_icons.h"
#include "ui/ts_tone.h"

#include <QWidget>

namespace tessivo {

/// A rounded square in a tone's soft colour holding an icon in its foreground.
class TsIconBadge : public QWidget {
    Q_OBJECT
public:
    TsIconBadge(TsIcon icon, TsTone tone, int size = 36, QWidget* parent = nullptr);

    TsIcon icon() const { return m_icon; }
    TsTone tone() const { return m_tone; }
    void setIcon(TsIcon icon, TsTone tone);
    int badgeSize() const { return m_size; }
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

    /// Draws a badge without a widget (rows that paint their own content).
    static void paint(QPainter& painter, const QRectF& rect, TsIcon icon, TsTone tone,
                      const TsPalette& palette, qreal opacity = 1.0);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsIcon m_icon;
    TsTone m_tone;
    int m_size;
    qreal m_opacity = 1.0;
};

} // namespace tessivo
