/*
 * Checks a striped JPEG encoder and the strip stitcher it relies on. The first test encodes
 * desktop-like pictures with a multi-strip encoder and a one-strip encoder. It expects the joined
 * file to declare the expected restart interval and markers, and to decode, through both
 * libjpeg-turbo and Qt, to exactly the pixels of the one-piece file. The second test gives
 * stitchJpegStrips mismatched or damaged strip pairs and a lone strip, expects each to be refused,
 * and then joins a valid pair.
 */
#include "linux/jpeg_encoder.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using tessivo::native::GrabbedImage;
using tessivo::native::JpegEncoder;
using tessivo::native::stitchJpegStrips;

namespace {

// Rows that differ from each other everywhere, with text and noise: a strip
// joined at the wrong place or with DC prediction carried over shows up.
QImage desktopLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives every run, and both encoders, the same picture. Blue stays in 96..159,
    // since bounded(256)/4 is 0..63.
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
        // The row number in each line makes every text band different, so strips cannot match by
        // accident.
        painter.drawText(4, y, u"第 %1 行 The quick brown fox 0123456789"_s.arg(y));
    }
    return image;
}

GrabbedImage grabOf(const QImage& image)
{
    // The grab points into the picture's pixel data, so the QImage must stay alive for as long as
    // the grab is used.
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
        // Pitch 0 means width times 4 bytes for BGRX. When the header cannot be read, ok stays
        // false and pixels stays empty.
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
    // Starts past the two-byte start-of-image marker. Each segment length counts its own two
    // bytes, so the next marker is at at + 2 + length.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (marker == 0xDD) {
            // The DRI payload begins right after its length field; this reads its first two bytes
            // as a big-endian number.
            restarts.interval = (uchar(jpeg[at + 4]) << 8) | uchar(jpeg[at + 5]);
        }
        at += 2 + length;
        if (marker == 0xDA) {
            break;
        }
    }
    // After SOS only entropy data follows. Stuffed FF 00 and the final FF D9 fall outside D0..D7,
    // so only RST0..RST7 are collected.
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
    // Encodes only the first `rows` rows, which makes a strip of the picture at the given quality,
    // sampling and flags.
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
        // In MCUs. For example, 1920x1080 at 4:2:0 is 120 MCUs by 68 MCU rows; split into 4 strips
        // that is 17 rows each, so 17 * 120.
        int restartInterval; // 0: encoded in one piece
        int strips;
        // 1920x40 is only 3 MCU rows high and 300x200 is small, so both are expected in one piece
        // with no markers.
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
    // Used only for the 12-strip case: 90 MCU rows become 10 strips of 9, so 9 * 160.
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
        // One marker sits between each pair of strips, so strips - 1 markers. JPEG has only
        // RST0..RST7, which makes the count wrap: 10 strips give 0..7, 0.
        for (int i = 0; i + 1 < c.strips; ++i) {
            expectedMarkers.push_back(i % 8);
        }
        EXPECT_EQ(restarts.markers, expectedMarkers);

        const Decoded mine = decode(joined->jpeg);
        const Decoded theirs = decode(reference->jpeg);
        ASSERT_TRUE(mine.ok && theirs.ok);
        EXPECT_EQ(mine.width, c.encodedWidth);
        EXPECT_EQ(mine.height, c.encodedHeight);
        // Byte-equal pixels show that stitching changes nothing a decoder sees compared with
        // encoding in one piece.
        EXPECT_TRUE(mine.pixels == theirs.pixels);

        const QImage byQt = QImage::fromData(joined->jpeg);
        EXPECT_EQ(byQt.size(), QSize(c.encodedWidth, c.encodedHeight));
        EXPECT_TRUE(byQt == QImage::fromData(reference->jpeg));
    }
}

TEST(JpegEncoderTest, StitchingRefusesStripsThatAreNotOfOnePicture)
{
    const QImage picture = desktopLike(640, 64);
    // 32 rows are two whole 16-row MCU rows; 20 rows are not, so shortStrip can only come last.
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
    // A single strip has nothing to join to and is refused as well.
    EXPECT_FALSE(stitchJpegStrips({QByteArrayView(strip)}));

    // The same strips the right way round make one picture.
    const auto joined = stitchJpegStrips({QByteArrayView(strip), QByteArrayView(shortStrip)});
    ASSERT_TRUE(joined);
    const Decoded decoded = decode(*joined);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(QSize(decoded.width, decoded.height), QSize(640, 52));
    // 32 + 20 rows give 52. The 640-wide picture is 40 MCUs per row, and each full strip is 2 MCU
    // rows, so the interval is 80.
    EXPECT_EQ(restartsOf(*joined).interval, 2 * 40);
}
