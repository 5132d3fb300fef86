#pragma once

// The frames the canvas paint bench feeds the canvas: a screen-like picture,
// encoded plainly and as the desktop host encodes it (whole, or only the
// restart intervals a change touches), typed into and scrolled.

#include "bench_pictures.h"

#include "media/grabbed_image.h"
#include "media/jpeg_encoder.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegion>
#include <QString>

#include <turbojpeg.h>

#include <vector>

namespace tessivo::bench {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

inline QImage screenLikePicture(quint32 seed)
{
    QImage image(frameWidth, frameHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    paintScreenLikeBackground(painter, seed);
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Sans"), 14));
    for (int y = 40; y < frameHeight; y += 36) {
        painter.drawText(40, y,
                         QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789"));
    }
    return image;
}

/// Quality 80, 4:2:0, as the host sends.
inline QByteArray encodeJpeg(const QImage& image)
{
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), image.height(),
                TJPF_BGRX, &out, &size, TJSAMP_420, 80, 0);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

/// As the desktop host sends it: striped, with restart markers.
inline QByteArray encodeAsTheHost(const QImage& image)
{
    JpegEncoder encoder;
    const GrabbedImage grab{image.constBits(), image.width(), image.height(),
                            int(image.bytesPerLine())};
    const auto frame = encoder.encode(grab, frameWidth, 80);
    return frame ? frame->jpeg : QByteArray();
}

/// As the host sends a screen that changes in places: its encoder keeps
/// each restart interval's bytes and encodes again only the intervals
/// `changed` touches.
inline QByteArray encodeChangedAsTheHost(JpegEncoder& encoder, const QImage& image,
                                         const QRegion& changed)
{
    const GrabbedImage grab{image.constBits(), image.width(), image.height(),
                            int(image.bytesPerLine())};
    const auto frame = encoder.encodeChanged(grab, changed, frameWidth, 80);
    return frame ? frame->jpeg : QByteArray();
}

/// Typing: each frame has one glyph more than the one before, along a line
/// of text; the last frame is followed by the first again.
inline std::vector<QByteArray> typingFrames(const QImage& screen, int count)
{
    std::vector<QByteArray> frames;
    JpegEncoder encoder;
    QImage picture = screen;
    QPainter painter(&picture);
    painter.setFont(QFont(QStringLiteral("Sans"), 11));
    const QString text =
        QStringLiteral("Typing one glyph at a time, as a person does in an editor. ");
    for (int i = 0; i < count; ++i) {
        const QRect cell(400 + 10 * i, 484, 10, 16);
        painter.fillRect(cell, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(cell, Qt::AlignCenter, text.mid(i % text.size(), 1));
        frames.push_back(encodeChangedAsTheHost(encoder, picture, cell));
    }
    return frames;
}

/// Scrolling: each frame the screen moved up by a few rows, so every interval
/// changes, as the host encodes it (what the grab found changed: all).
inline std::vector<QByteArray> scrollFrames(const QImage& screen, int count)
{
    std::vector<QByteArray> frames;
    JpegEncoder encoder;
    constexpr int step = 12;
    for (int i = 0; i < count; ++i) {
        QImage picture(screen.size(), screen.format());
        QPainter painter(&picture);
        const int shift = (i * step) % screen.height();
        painter.drawImage(0, -shift, screen);
        painter.drawImage(0, screen.height() - shift, screen);
        painter.end();
        frames.push_back(encodeChangedAsTheHost(encoder, picture, picture.rect()));
    }
    return frames;
}

} // namespace tessivo::bench
