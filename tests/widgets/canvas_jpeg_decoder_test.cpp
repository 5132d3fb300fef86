/*
 * Tests how CanvasJpegDecoder picks a reduced JPEG decode scale for the shown size, that decode
 * gives an image only for well-formed JPEG data whose header matches the stated size, and how
 * RemoteCanvas paints a frame scaled down and turned. The helpers encode a QImage to bytes, draw a
 * red and blue halves picture, and compare colours with a per-channel tolerance, since JPEG is
 * lossy.
 */
#include "widgets/canvas_jpeg_decoder.h"

#include "widgets/remote_canvas.h"

#include "support/fake_clock.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

using Scale = CanvasJpegDecoder::Scale;

// The image is saved into a QBuffer writing to bytes; if save fails the result is empty bytes.
QByteArray encode(const QImage& image, const char* format = "JPEG", int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

/// Left half red, right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    // For an odd width the right half takes the extra column: width 5 gives 2 red and 3 blue
    // columns.
    painter.fillRect(0, 0, width / 2, height, QColor(220, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor(30, 60, 220));
    return image;
}

// Every channel must differ by less than 40, room for JPEG loss and filtering.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

TEST(CanvasJpegDecoder, PicksTheSmallestFastReductionCoveringBothSides)
{
    // Each case is the picture's size, the size shown and the expected scale; the reduced picture
    // must reach the shown size on both sides. For 1920x1080, 1/2 gives 960x540, which covers
    // 960x540 but not 961x540, so that case takes 1/1; 1/8 gives 240x135, enough for 240x135,
    // while 241 wide needs 1/4. An empty shown size keeps 1/1, 0x0 takes 1/8, and an empty own
    // size keeps 1/1.
    const struct {
        QSize own;
        QSize shown;
        Scale scale;
    } cases[] = {
        {{1920, 1080}, {1920, 1080}, {1, 1}},
        // 3/4 would cover these, but decodes slower than the whole picture.
        {{1920, 1080}, {1280, 720}, {1, 1}},
        {{1920, 1080}, {1440, 810}, {1, 1}},
        {{1920, 1080}, {960, 540}, {1, 2}},
        {{1920, 1080}, {961, 540}, {1, 1}},
        {{1920, 1080}, {960, 541}, {1, 1}},
        {{1920, 1080}, {720, 405}, {1, 2}},
        {{1920, 1080}, {480, 270}, {1, 4}},
        {{1920, 1080}, {241, 135}, {1, 4}},
        {{1920, 1080}, {240, 135}, {1, 8}},
        {{1920, 1080}, {1, 1}, {1, 8}},
        {{1920, 1080}, {3840, 2160}, {1, 1}},
        {{1080, 1920}, {540, 960}, {1, 2}},
        // Sides round up as the library rounds them: 1367/2 gives 684.
        {{1367, 769}, {684, 385}, {1, 2}},
        {{1367, 769}, {685, 385}, {1, 1}},
        {{1920, 1080}, {}, {1, 1}},
        {{1920, 1080}, {0, 0}, {1, 8}},
        {{}, {100, 100}, {1, 1}},
    };
    // The 1367x769 cases round halves up: 684x385 at 1/2 covers 684x385 but not 685 wide, which
    // falls back to 1/1.
    for (const auto& c : cases) {
        const Scale scale = CanvasJpegDecoder::scaleFor(c.own, c.shown);
        EXPECT_EQ(scale, c.scale) << c.own.width() << "x" << c.own.height() << " shown "
                                  << c.shown.width() << "x" << c.shown.height() << ": got "
                                  << scale.num << "/" << scale.denom;
    }
}

TEST(CanvasJpegDecoder, DecodesAtTheChosenSizeOrNotAtAll)
{
    CanvasJpegDecoder decoder;
    const QByteArray jpeg = encode(halves(64, 32));
    // 64x32 shown at 16x8 takes 1/4, which gives exactly 16x8; pixel (3,4) lies in the red left
    // half and (12,4) in the blue right half.
    const QImage quarter = decoder.decode(jpeg, {64, 32}, {16, 8});
    ASSERT_EQ(quarter.size(), QSize(16, 8));
    EXPECT_EQ(quarter.format(), QImage::Format_RGB32);
    EXPECT_TRUE(near(quarter.pixelColor(3, 4), QColor(220, 30, 30)));
    EXPECT_TRUE(near(quarter.pixelColor(12, 4), QColor(30, 60, 220)));
    // Alpha 255 shows the decoded RGB32 picture is opaque.
    EXPECT_EQ(qAlpha(quarter.pixel(12, 4)), 255);

    // Truncated to its first 20 bytes, the data ends before the header is complete.
    QByteArray headerOnly = jpeg;
    headerOnly.truncate(20);
    const struct {
        const char* label;
        QByteArray bytes;
        QSize own;
    } refused[] = {
        {"own size not the header's", jpeg, {64, 33}},
        {"not a JPEG", encode(halves(64, 32), "PNG"), {64, 32}},
        {"cut inside the header", headerOnly, {64, 32}},
        {"empty", QByteArray(), {64, 32}},
    };
    // Each refused input gives a null QImage rather than a partial picture; the size must match
    // the header exactly, so 64x33 is refused for a 64x32 JPEG.
    for (const auto& c : refused) {
        EXPECT_TRUE(decoder.decode(c.bytes, c.own, {64, 32}).isNull()) << c.label;
    }
    // A refusal leaves the decoder fit for the next frame.
    EXPECT_EQ(decoder.decode(jpeg, {64, 32}, {64, 32}).size(), QSize(64, 32));
}

TEST(CanvasPaint, ShownSmallerIsFilteredNotSampled)
{
    // One-pixel black and white columns: any pixel-picking scale leaves pure
    // black or white; a filtering one leaves greys.
    QImage stripes(480, 270, QImage::Format_RGB32);
    // Even columns are black and odd ones white, one pixel wide.
    for (int x = 0; x < stripes.width(); ++x) {
        const QRgb colour = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < stripes.height(); ++y) {
            stripes.setPixel(x, y, colour);
        }
    }
    FakeClock clock;
    RemoteCanvas canvas(u"session-1"_s, clock);
    // 320x180 needs more than 1/2 of 480x270 (240x135), so the frame is decoded whole and the
    // painting does the scaling down.
    canvas.resize(320, 180);
    canvas.show();
    canvas.setFrame(encode(stripes, "JPEG", 100), 480, 270);
    const QImage shot = canvas.grab().toImage();
    EXPECT_EQ(canvas.decodedSize(), QSize(480, 270));
    int extremes = 0;
    // Columns 20 to 299 of the middle row, away from the edges; every grey there must lie between
    // 40 and 215.
    for (int x = 20; x < 300; ++x) {
        const int grey = qGray(shot.pixel(x, 90));
        extremes += grey < 40 || grey > 215;
    }
    EXPECT_EQ(extremes, 0);
}

TEST(CanvasPaint, TurnedPictureKeepsItsQuadrants)
{
    // Red, green, blue and yellow fill the top-left, top-right, bottom-left and bottom-right
    // quarters.
    QImage frame(160, 90, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.fillRect(0, 0, 80, 45, Qt::red);
    painter.fillRect(80, 0, 80, 45, Qt::green);
    painter.fillRect(0, 45, 80, 45, Qt::blue);
    painter.fillRect(80, 45, 80, 45, Qt::yellow);
    painter.end();
    FakeClock clock;
    RemoteCanvas canvas(u"session-1"_s, clock);
    canvas.resize(400, 100);
    canvas.show();
    canvas.setFrame(encode(frame), 160, 90);
    // A clockwise quarter turn: shown 56.25 x 100 from x 171.875.
    canvas.setStatus({u"在线"_s, true, false, 1});
    const QImage shot = canvas.grab().toImage();
    // Turned clockwise the 160x90 frame stands 90x160; fitted to height 100 it is 56.25 wide,
    // centred at (400 - 56.25) / 2 = 171.875. Blue moves to the top-left, red to the top-right,
    // green to the bottom-right and yellow to the bottom-left, and x 160 and x 240 fall outside
    // 171.875 to 228.125, on black.
    const struct {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{180, 20}, Qt::blue},   {{220, 20}, Qt::red},   {{220, 80}, Qt::green},
        {{180, 80}, Qt::yellow}, {{160, 50}, Qt::black}, {{240, 50}, Qt::black},
    };
    for (const auto& probe : probes) {
        EXPECT_TRUE(near(shot.pixelColor(probe.at), probe.colour))
            << probe.at.x() << "," << probe.at.y() << " is "
            << shot.pixelColor(probe.at).name().toStdString();
    }
}
