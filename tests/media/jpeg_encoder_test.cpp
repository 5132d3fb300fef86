#include "media/jpeg_encoder.h"
#include "media/scaled_picture.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using tessivo::GrabbedImage;
using tessivo::JpegEncoder;
using tessivo::stitchJpegStrips;

namespace {

// Rows that differ from each other everywhere, with text and noise: a strip
// joined at the wrong place or with DC prediction carried over shows up.
QImage desktopLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgb((x * 255) / width, (y * 255) / height, int(random.bounded(256)) / 4 + 96);
        }
    }
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (int y = 12; y < height; y += 37) {
        painter.drawText(4, y, u"第 %1 行 The quick brown fox 0123456789"_s.arg(y));
    }
    return image;
}

GrabbedImage grabOf(const QImage& image)
{
    return GrabbedImage{image.constBits(), image.width(), image.height(), int(image.bytesPerLine())};
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    bool ok = false;
};

// Warnings (a restart marker out of place) count as failures.
Decoded decode(const QByteArray& jpeg)
{
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colorspace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(handle, bytes, jpeg.size(), &out.width, &out.height, &subsampling, &colorspace) == 0) {
        out.pixels.resize(std::size_t(out.width) * out.height * 4);
        out.ok = tjDecompress2(handle, bytes, jpeg.size(), out.pixels.data(), out.width, 0, out.height, TJPF_BGRX,
                               TJFLAG_STOPONWARNING) == 0;
    }
    tjDestroy(handle);
    return out;
}

/// The restart interval the picture declares (0: none) and the restart
/// markers in its entropy-coded data, in order.
struct Restarts {
    int interval = 0;
    std::vector<int> markers;
};

Restarts restartsOf(const QByteArray& jpeg)
{
    Restarts restarts;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (marker == 0xDD) {
            restarts.interval = (uchar(jpeg[at + 4]) << 8) | uchar(jpeg[at + 5]);
        }
        at += 2 + length;
        if (marker == 0xDA) {
            break;
        }
    }
    for (; at + 1 < jpeg.size(); ++at) {
        const int next = uchar(jpeg[at + 1]);
        if (uchar(jpeg[at]) == 0xFF && next >= 0xD0 && next <= 0xD7) {
            restarts.markers.push_back(next - 0xD0);
        }
    }
    return restarts;
}

QByteArray plainJpeg(const QImage& image, int rows, int quality = 80, int subsampling = TJSAMP_420, int flags = 0)
{
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()), rows, TJPF_BGRX, &buffer, &size,
                subsampling, quality, flags);
    QByteArray jpeg(reinterpret_cast<const char*>(buffer), qsizetype(size));
    tjFree(buffer);
    tjDestroy(handle);
    return jpeg;
}

} // namespace

// One striped encoder for the whole table, so its kept buffers and threads
// see pictures grow and shrink from frame to frame.
TEST(JpegEncoderTest, StripedPicturesDecodeToTheOnePiecePixels)
{
    struct Case {
        int width;
        int height;
        int maxDimension;
        int encodedWidth;
        int encodedHeight;
        int restartInterval; // 0: encoded in one piece
        int strips;
        int maxStrips = 4;
    };
    const Case cases[] = {
        {1920, 1080, 1920, 1920, 1080, 17 * 120, 4},
        {1366, 768, 1920, 1366, 768, 12 * 86, 4},
        {2560, 1440, 2560, 2560, 1440, 23 * 160, 4},
        {1917, 1083, 1920, 1917, 1083, 17 * 120, 4},
        {300, 200, 1920, 300, 200, 0, 1},
        {1920, 40, 1920, 1920, 40, 0, 1},
        // A frame fitted to the viewer's maximum is striped at its new size,
        // or kept whole once it is small.
        {2560, 1440, 1280, 1280, 720, 12 * 80, 4},
        {1920, 1080, 640, 640, 360, 0, 1},
        // More strips than restart marker numbers: they cycle 0..7.
        {2560, 1440, 2560, 2560, 1440, 9 * 160, 10, 12},
    };
    JpegEncoder striped(4);
    JpegEncoder manyStrips(12);
    JpegEncoder whole(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " fit " << c.maxDimension);
        const QImage picture = desktopLike(c.width, c.height);
        JpegEncoder& encoder = c.maxStrips == 4 ? striped : manyStrips;
        const auto joined = encoder.encode(grabOf(picture), c.maxDimension, 80);
        const auto reference = whole.encode(grabOf(picture), c.maxDimension, 80);
        ASSERT_TRUE(joined && reference);
        EXPECT_EQ(joined->width, c.encodedWidth);
        EXPECT_EQ(joined->height, c.encodedHeight);

        const Restarts restarts = restartsOf(joined->jpeg);
        EXPECT_EQ(restarts.interval, c.restartInterval);
        std::vector<int> expectedMarkers;
        for (int i = 0; i + 1 < c.strips; ++i) {
            expectedMarkers.push_back(i % 8);
        }
        EXPECT_EQ(restarts.markers, expectedMarkers);

        const Decoded mine = decode(joined->jpeg);
        const Decoded theirs = decode(reference->jpeg);
        ASSERT_TRUE(mine.ok && theirs.ok);
        EXPECT_EQ(mine.width, c.encodedWidth);
        EXPECT_EQ(mine.height, c.encodedHeight);
        EXPECT_TRUE(mine.pixels == theirs.pixels);

        const QImage byQt = QImage::fromData(joined->jpeg);
        EXPECT_EQ(byQt.size(), QSize(c.encodedWidth, c.encodedHeight));
        EXPECT_TRUE(byQt == QImage::fromData(reference->jpeg));
    }
}

TEST(JpegEncoderTest, StitchingRefusesStripsThatAreNotOfOnePicture)
{
    const QImage picture = desktopLike(640, 64);
    const QByteArray strip = plainJpeg(picture, 32);
    const QByteArray shortStrip = plainJpeg(picture, 20);
    struct Case {
        const char* name;
        QByteArray first;
        QByteArray second;
    };
    const Case cases[] = {
        {"other quality, other tables", strip, plainJpeg(picture, 32, 60)},
        {"other sampling", strip, plainJpeg(picture, 32, 80, TJSAMP_444)},
        {"progressive", strip, plainJpeg(picture, 32, 80, TJSAMP_420, TJFLAG_PROGRESSIVE)},
        {"other width", strip, plainJpeg(picture.copy(0, 0, 320, 64), 32)},
        {"first strip not whole MCU rows", shortStrip, strip},
        {"last strip taller than the others", plainJpeg(picture, 16), strip},
        {"no end of picture", strip, strip.chopped(2)},
        {"cut inside its headers", strip, strip.first(100)},
        {"not a JPEG", strip, QByteArray(400, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(stitchJpegStrips({QByteArrayView(c.first), QByteArrayView(c.second)}));
    }
    EXPECT_FALSE(stitchJpegStrips({QByteArrayView(strip)}));

    // The same strips the right way round make one picture.
    const auto joined = stitchJpegStrips({QByteArrayView(strip), QByteArrayView(shortStrip)});
    ASSERT_TRUE(joined);
    const Decoded decoded = decode(*joined);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(QSize(decoded.width, decoded.height), QSize(640, 52));
    EXPECT_EQ(restartsOf(*joined).interval, 2 * 40);
}

/// The restart intervals of an encodeChanged() picture of `size`.
int intervalsOf(QSize size)
{
    const int width = JpegEncoder::intervalWidth(size.width());
    return ((size.width() + width - 1) / width) * ((size.height() + 15) / 16);
}

// Pieces of an MCU row as near 240 pixels as fill the row exactly, or the
// whole row: a change is encoded where it is, not across the screen.
TEST(JpegEncoderTest, ChangedIntervalsArePiecesThatFillAnMcuRow)
{
    const std::pair<int, int> cases[] = {
        {1920, 240},  // 120 MCUs, 8 pieces of 15
        {1917, 240},  // the last piece holds the partial MCU
        {1280, 256},  // 80 MCUs: 16 is nearer 15 than 10 or 20
        {2560, 256},  // 160 MCUs
        {1366, 688},  // 86 MCUs = 2 x 43
        {1072, 1072}, // 67 MCUs, a prime: the whole row
        {300, 304},   // 19 MCUs, likewise
        {100, 112},   // narrower than the smallest piece
    };
    for (const auto& [width, interval] : cases) {
        SCOPED_TRACE(width);
        EXPECT_EQ(JpegEncoder::intervalWidth(width), interval);
    }
}

// One encoder through the whole table, so each step splices into the
// intervals the steps before it left. Each step changes the picture (fresh
// noise in the damaged rectangles) and must give what a whole encode of that
// picture gives: the same bytes as a fresh encode, the same pixels as a
// one-piece encode, restart markers counting 0..7 over and over.
TEST(JpegEncoderTest, ASplicedPictureIsTheWholeEncodeOfTheChangedPicture)
{
    struct Step {
        const char* what;
        QSize size;
        QRegion damage;
        int encodedIntervals;
    };
    const QSize screen(1920, 1080);
    const QSize resized(1280, 720);
    // 1920 wide: 8 intervals of 240 pixels a row of MCUs, 68 rows; 1280
    // wide: 5 of 256, 45 rows.
    const std::vector<Step> steps = {
        {"first picture", screen, QRegion(), 544},
        {"one glyph", screen, QRegion(500, 70, 9, 16), 2},
        {"one glyph over an interval's left edge", screen, QRegion(236, 64, 9, 16), 2},
        {"two glyphs far apart", screen, QRegion(30, 200, 9, 16) + QRegion(1500, 900, 9, 16), 4},
        {"two glyphs in one row", screen, QRegion(30, 200, 9, 16) + QRegion(1500, 200, 9, 16), 4},
        {"a box across two rows and two intervals", screen, QRegion(100, 90, 300, 20), 4},
        {"the last, partial row", screen, QRegion(1800, 1070, 120, 10), 2},
        {"a video box", screen, QRegion(640, 360, 640, 360), 92},
        {"nothing", screen, QRegion(), 0},
        {"the whole screen", screen, QRegion(0, 0, 1920, 1080), 544},
        {"a resize", resized, QRegion(), 225},
        {"a glyph after the resize", resized, QRegion(10, 680, 9, 16), 2},
    };
    JpegEncoder encoder(4);
    JpegEncoder whole(1);
    QRandomGenerator random(5);
    QImage picture;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (picture.size() != step.size) {
            picture = desktopLike(step.size.width(), step.size.height());
        }
        for (const QRect& rect : step.damage) {
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    row[x] = random.generate() | 0xff000000U;
                }
            }
        }
        const auto spliced = encoder.encodeChanged(grabOf(picture), step.damage, 1920, 80);
        ASSERT_TRUE(spliced);
        EXPECT_EQ(encoder.lastEncodedIntervals(), step.encodedIntervals);
        EXPECT_EQ(QSize(spliced->width, spliced->height), step.size);

        JpegEncoder fresh(1);
        const auto freshIntervals = fresh.encodeChanged(grabOf(picture), QRegion(), 1920, 80);
        ASSERT_TRUE(freshIntervals);
        EXPECT_TRUE(spliced->jpeg == freshIntervals->jpeg);

        const Restarts restarts = restartsOf(spliced->jpeg);
        EXPECT_EQ(restarts.interval, JpegEncoder::intervalWidth(step.size.width()) / 16);
        std::vector<int> expectedMarkers;
        for (int i = 0; i + 1 < intervalsOf(step.size); ++i) {
            expectedMarkers.push_back(i % 8);
        }
        EXPECT_EQ(restarts.markers, expectedMarkers);

        const auto reference = whole.encode(grabOf(picture), 1920, 80);
        ASSERT_TRUE(reference);
        const Decoded mine = decode(spliced->jpeg);
        const Decoded theirs = decode(reference->jpeg);
        ASSERT_TRUE(mine.ok && theirs.ok);
        EXPECT_EQ(QSize(mine.width, mine.height), step.size);
        EXPECT_TRUE(mine.pixels == theirs.pixels);
        const QImage byQt = QImage::fromData(spliced->jpeg);
        EXPECT_EQ(byQt.size(), step.size);
        EXPECT_TRUE(byQt == QImage::fromData(reference->jpeg));
    }
}

// Damage placed by where it lands in the scaled picture: the source rows
// whose areas fall within scaled rows [top, bottom] only.
QRect reachingOnly(QSize source, QSize target, int x, int width, int top, int bottom)
{
    const qint64 from = source.height();
    const qint64 to = target.height();
    const int first = int((top * from + to - 1) / to);
    const int last = int((bottom + 1) * from / to) - 1;
    return QRect(x, first, width, std::max(1, last - first + 1));
}

void paintNoise(QImage& picture, const QRegion& damage, QRandomGenerator& random)
{
    for (const QRect& rect : damage.intersected(picture.rect())) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = rect.left(); x <= rect.right(); ++x) {
                row[x] = random.generate() | 0xff000000U;
            }
        }
    }
}

// The joined pictures are written into buffers the encoder takes in turn.
// A frame a viewer still holds (still being sent) must keep its bytes while
// later frames are made; one nobody holds any more is written again.
TEST(JpegEncoderTest, AFrameStillHeldKeepsItsBytesWhileLaterOnesAreMade)
{
    QImage picture = desktopLike(1920, 1080);
    JpegEncoder encoder(4);
    JpegEncoder fresh(1);
    QRandomGenerator random(3);
    std::vector<QByteArray> held;
    std::vector<QByteArray> copies;
    QRegion change;
    for (int i = 0; i < 6; ++i) {
        const auto frame = encoder.encodeChanged(grabOf(picture), change, 1920, 80);
        ASSERT_TRUE(frame);
        held.push_back(frame->jpeg);
        copies.push_back(QByteArray(frame->jpeg.constData(), frame->jpeg.size()));
        change = QRegion(100 + 40 * i, 64 + 64 * i, 9, 16);
        paintNoise(picture, change, random);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i] == copies[i]) << "frame " << i << " was written over";
    }

    // The last ones are still the encoder's own buffers: let go, one of them
    // carries the next frame, whole.
    const std::vector<const char*> recent = {held[3].constData(), held[4].constData(), held[5].constData()};
    held.clear();
    const auto next = encoder.encodeChanged(grabOf(picture), change, 1920, 80);
    ASSERT_TRUE(next);
    EXPECT_NE(std::find(recent.begin(), recent.end(), next->jpeg.constData()), recent.end());
    const auto whole = fresh.encodeChanged(grabOf(picture), QRegion(), 1920, 80);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(next->jpeg == whole->jpeg);
}

TEST(JpegEncoderTest, AChangeOfSizeScaleOrQualityOrAForgettingEncodesEveryInterval)
{
    const QImage picture = desktopLike(1920, 1080);
    JpegEncoder encoder(4);
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(), 1920, 80));
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1920, 80));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 1);

    // Fitted to a smaller maximum: intervals of the scaled picture, all new.
    const auto scaled = encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1280, 80);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(QSize(scaled->width, scaled->height), QSize(1280, 720));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 225);
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1280, 80));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 1);
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1920, 80));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 544);

    // Another quality makes other tables: every interval again.
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1920, 60));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 544);

    encoder.forgetIntervals();
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1920, 60));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 544);
    encoder.forgetIntervals();
    ASSERT_TRUE(encoder.encodeChanged(grabOf(picture), QRegion(0, 0, 8, 8), 1280, 60));
    EXPECT_EQ(encoder.lastEncodedIntervals(), 225);
}

// A screen larger than the size asked: one encoder through every ratio, so
// each step splices into what the steps before it left, and after each
// change of ratio, size or quality. Every step changes the picture (fresh
// noise in the damaged rectangles) and must give what a whole scale and
// encode of that picture gives: the bytes of a fresh strip encode, the
// pixels of a one-piece encode, for both decoders. A change that reaches
// a row of the scaled picture through the filter's footprint alone (a row
// shared by two scaled rows, a band edge) shows as wrong pixels.
TEST(JpegEncoderTest, AScaledSplicedPictureIsTheWholeScaleAndEncodeOfTheChangedPicture)
{
    // Counts of intervals; or all of them, or one or two rows of them.
    constexpr int all = -1;
    constexpr int oneRow = -2;
    constexpr int twoRows = -3;
    using Damage = std::function<QRegion(QSize source, QSize target)>;
    struct Step {
        const char* what;
        Damage damage;
        int minIntervals;
        int maxIntervals;
        QSize source;
        int maxDimension;
        int quality = 80;
    };
    const auto none = [](QSize, QSize) { return QRegion(); };
    const auto glyph = [](int x, int top) {
        return [=](QSize s, QSize t) { return QRegion(reachingOnly(s, t, x, 9, top, top + 7)); };
    };
    const auto whole = [](QSize s, QSize) { return QRegion(QRect(QPoint(0, 0), s)); };
    const auto stepsFor = [&](QSize source, int maxDimension) {
        return std::vector<Step>{
            {"first picture", none, all, all, source, maxDimension},
            {"one glyph", glyph(500, 70), 1, 1, source, maxDimension},
            {"a glyph over a row's edge", glyph(900, 60), 2, 2, source, maxDimension},
            // The lower one may fall across a row's edge.
            {"two glyphs far apart",
             [](QSize s, QSize t) {
                 return QRegion(reachingOnly(s, t, 30, 9, 100, 107)) +
                        QRegion(reachingOnly(s, t, s.width() - 40, 9, t.height() - 40, t.height() - 33));
             },
             2, 3, source, maxDimension},
            {"a box across two rows",
             [](QSize s, QSize t) { return QRegion(reachingOnly(s, t, 100, 300, 90, 100)); }, 2, 4, source,
             maxDimension},
            {"one source row at a row's edge",
             [](QSize s, QSize t) { return QRegion(0, int(qint64(32) * s.height() / t.height()), s.width(), 1); },
             oneRow, twoRows, source, maxDimension},
            {"the last rows",
             [](QSize s, QSize t) {
                 return QRegion(reachingOnly(s, t, s.width() - 120, 120, t.height() - 6, t.height() - 1));
             },
             1, 2, source, maxDimension},
            {"a video box",
             [](QSize s, QSize) { return QRegion(s.width() / 3, s.height() / 3, s.width() / 3, s.height() / 3); },
             2, all, source, maxDimension},
            {"nothing", none, 0, 0, source, maxDimension},
            {"the whole screen", whole, all, all, source, maxDimension},
            {"another size asked", none, all, all, source, maxDimension * 3 / 4},
            {"a glyph at that size", glyph(700, 40), 1, 1, source, maxDimension * 3 / 4},
            {"another quality", glyph(700, 40), all, all, source, maxDimension * 3 / 4, 60},
            {"a resize", none, all, all, source * 4 / 5, maxDimension * 3 / 4, 60},
            {"a glyph after the resize", glyph(10, 8), 1, 1, source * 4 / 5, maxDimension * 3 / 4, 60},
        };
    };
    const std::pair<QSize, int> ratios[] = {
        {QSize(1920, 1080), 1280}, // 3:2
        {QSize(2560, 1440), 1280}, // 2:1
        {QSize(2560, 1440), 1920}, // 4:3
        {QSize(1920, 1080), 640},  // 3:1, fewer rows than the picture's strips
        {QSize(1917, 1083), 1000}, // no whole ratio on either side
    };
    JpegEncoder encoder(4);
    JpegEncoder onePiece(1);
    QRandomGenerator random(9);
    for (const auto& [screen, maxDimension] : ratios) {
        QImage picture;
        for (const Step& step : stepsFor(screen, maxDimension)) {
            SCOPED_TRACE(testing::Message() << screen.width() << "x" << screen.height() << " fit " << maxDimension
                                            << ": " << step.what);
            if (picture.size() != step.source) {
                picture = desktopLike(step.source.width(), step.source.height());
            }
            const QSize target = JpegEncoder::fittedSize(step.source.width(), step.source.height(), step.maxDimension);
            ASSERT_NE(target, step.source);
            const QRegion damage = step.damage(step.source, target);
            paintNoise(picture, damage, random);

            const auto spliced = encoder.encodeChanged(grabOf(picture), damage, step.maxDimension, step.quality);
            ASSERT_TRUE(spliced);
            EXPECT_EQ(QSize(spliced->width, spliced->height), target);
            const int intervals = intervalsOf(target);
            const int row = intervals / ((target.height() + 15) / 16);
            const auto count = [&](int n) { return n == all ? intervals : n == oneRow ? row : n == twoRows ? 2 * row : n; };
            EXPECT_GE(encoder.lastEncodedIntervals(), count(step.minIntervals));
            EXPECT_LE(encoder.lastEncodedIntervals(), count(step.maxIntervals));

            JpegEncoder fresh(1);
            const auto freshIntervals =
                fresh.encodeChanged(grabOf(picture), QRegion(), step.maxDimension, step.quality);
            ASSERT_TRUE(freshIntervals);
            EXPECT_TRUE(spliced->jpeg == freshIntervals->jpeg);
            const Restarts restarts = restartsOf(spliced->jpeg);
            EXPECT_EQ(restarts.interval, JpegEncoder::intervalWidth(target.width()) / 16);
            EXPECT_EQ(int(restarts.markers.size()), intervals - 1);

            const auto reference = onePiece.encode(grabOf(picture), step.maxDimension, step.quality);
            ASSERT_TRUE(reference);
            const Decoded mine = decode(spliced->jpeg);
            const Decoded theirs = decode(reference->jpeg);
            ASSERT_TRUE(mine.ok && theirs.ok);
            EXPECT_EQ(QSize(mine.width, mine.height), target);
            EXPECT_TRUE(mine.pixels == theirs.pixels);
            const QImage byQt = QImage::fromData(spliced->jpeg);
            EXPECT_EQ(byQt.size(), target);
            EXPECT_TRUE(byQt == QImage::fromData(reference->jpeg));
        }
    }
}

// The scaled copy is an average of the area each pixel covers: within a
// few levels of Qt's smooth scaling at every ratio (the shrinker's two-tap
// weights are 7-bit, Qt's finer; far below the encoder's noise), the
// last rows and columns included, and kept rows scaled again alone give
// the rows of a whole scale.
TEST(ScaledPictureTest, RowsScaledAloneMatchAWholeAreaAverage)
{
    const QSize sizes[][2] = {
        {QSize(1920, 1080), QSize(1280, 720)}, {QSize(2560, 1440), QSize(1280, 720)},
        {QSize(1917, 1083), QSize(1000, 565)}, {QSize(640, 480), QSize(640, 479)},
        {QSize(300, 200), QSize(7, 5)},
    };
    for (const auto& [from, to] : sizes) {
        SCOPED_TRACE(testing::Message() << from.width() << "x" << from.height() << " to " << to.width() << "x"
                                        << to.height());
        QImage picture = desktopLike(from.width(), from.height());
        tessivo::ScaledPicture whole(from, to);
        whole.scaleRows(grabOf(picture), 0, to.height());
        const GrabbedImage scaled = whole.picture();
        const QImage mine(scaled.bits, scaled.width, scaled.height, scaled.stride, QImage::Format_RGB32);
        const QImage qt = picture.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int worst = 0;
        for (int y = 0; y < to.height(); ++y) {
            const auto* a = reinterpret_cast<const uchar*>(mine.constScanLine(y));
            const auto* b = reinterpret_cast<const uchar*>(qt.constScanLine(y));
            for (int x = 0; x < to.width() * 4; ++x) {
                if (x % 4 != 3) {
                    worst = std::max(worst, std::abs(int(a[x]) - int(b[x])));
                }
            }
        }
        EXPECT_LE(worst, 3);

        // Rows of one band scaled again after the band changed.
        QRandomGenerator random(4);
        const QRect band(0, from.height() / 2, from.width(), 3);
        paintNoise(picture, band, random);
        std::vector<char> reached(std::size_t(to.height()), 0);
        const auto [first, end] = whole.rowsReached(band.top(), band.bottom());
        std::fill(reached.begin() + first, reached.begin() + std::max(first, end), char(1));
        for (int y = 0; y < to.height(); ++y) {
            if (reached[std::size_t(y)]) {
                whole.scaleRows(grabOf(picture), y, y + 1);
            }
        }
        tessivo::ScaledPicture again(from, to);
        again.scaleRows(grabOf(picture), 0, to.height());
        const QImage fresh(again.picture().bits, to.width(), to.height(), again.picture().stride,
                           QImage::Format_RGB32);
        EXPECT_TRUE(mine == fresh);
        EXPECT_GE(std::count(reached.begin(), reached.end(), char(1)), 1);
    }
}
