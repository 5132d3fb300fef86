#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QRect>

namespace tessivo::bench {

/// Paints what compresses like a desktop over the whole of `painter`'s
/// 1920×1080 picture: a gradient with a few hundred flat rectangles, the same
/// for the same seed.
inline void paintScreenLikeBackground(QPainter& painter, quint32 seed)
{
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(200, 220, 240));
    painter.fillRect(QRect(0, 0, 1920, 1080), gradient);
    QRandomGenerator random(seed);
    for (int i = 0; i < 400; ++i) {
        painter.fillRect(int(random.bounded(1900)), int(random.bounded(1060)),
                         int(random.bounded(300)), int(random.bounded(40)),
                         QColor::fromRgb(random.generate()));
    }
}

/// A 1920×1080 JPEG (quality 80) of that background, the same picture on
/// every run.
inline QByteArray screenLikeJpeg()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    paintScreenLikeBackground(painter, 7);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return jpeg;
}

} // namespace tessivo::bench
