#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace tessivo::bench {

/// A 1920×1080 JPEG (quality 80) that compresses like a desktop: a gradient
/// with a few hundred flat rectangles, the same picture on every run.
inline QByteArray screenLikeJpeg()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(200, 220, 240));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(7);
    for (int i = 0; i < 400; ++i) {
        painter.fillRect(int(random.bounded(1900)), int(random.bounded(1060)),
                         int(random.bounded(300)), int(random.bounded(40)),
                         QColor::fromRgb(random.generate()));
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return jpeg;
}

} // namespace tessivo::bench
