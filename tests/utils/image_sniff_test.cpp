#include "utils/image_sniff.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessivo {
namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

QByteArray be16(int v)
{
    return bytes({(v >> 8) & 0xFF, v & 0xFF});
}

// One marker segment: FF, marker, length (counting itself), payload.
QByteArray segment(int marker, const QByteArray& payload)
{
    return bytes({0xFF, marker}) + be16(int(payload.size()) + 2) + payload;
}

QByteArray sof(int marker, int width, int height)
{
    return segment(marker, bytes({8}) + be16(height) + be16(width) + bytes({3, 1, 0x22, 0}));
}

const QByteArray kSoi = bytes({0xFF, 0xD8});
const QByteArray kEoi = bytes({0xFF, 0xD9});

QByteArray jpeg(const QByteArray& segments)
{
    return kSoi + segments + segment(0xDA, bytes({1, 1, 0, 0, 0x3F, 0})) + QByteArray(32, '\x55') +
           kEoi;
}

// A camera-style file: an EXIF segment holding a small thumbnail JPEG with
// its own frame header, ahead of the picture's.
QByteArray jpegWithThumbnail(int width, int height)
{
    const QByteArray thumbnail = jpeg(sof(0xC0, 160, 120));
    return jpeg(segment(0xE1, QByteArray("Exif\0\0", 6) + thumbnail) + sof(0xC0, width, height));
}

QByteArray encoded(const QImage& image, const char* format, bool progressive = false)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return out;
}

QByteArray png(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + bytes({0, 0, 0, 13}) + "IHDR" +
           bytes({int(width >> 24), int(width >> 16) & 0xFF, int(width >> 8) & 0xFF,
                  int(width & 0xFF), int(height >> 24), int(height >> 16) & 0xFF,
                  int(height >> 8) & 0xFF, int(height & 0xFF), 8, 6, 0, 0, 0});
}

std::string show(const std::optional<QSize>& size)
{
    return size ? std::to_string(size->width()) + "x" + std::to_string(size->height())
                : std::string("nothing");
}

TEST(ImageSniff, RecognisesSignaturesOnly)
{
    const struct {
        const char* name;
        QByteArray bytes;
        bool image;
    } cases[] = {
        {"jpeg start", bytes({0xFF, 0xD8, 0xFF, 0xE0}), true},
        {"jpeg start but 3 bytes", bytes({0xFF, 0xD8, 0xFF}), false},
        {"png signature", QByteArray("\x89PNG\r\n\x1a\n", 8), true},
        {"png signature cut", QByteArray("\x89PNG\r\n\x1a", 7), false},
        {"webp container", QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
        {"riff but wave", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), false},
        {"riff webp cut", QByteArray("RIFF\x10\0\0\0WEB", 11), false},
        {"gif", QByteArray("GIF89a"), false},
        {"empty", QByteArray(), false},
        {"text", QByteArray("TSF1 not an image"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looksLikeSupportedImage(c.bytes), c.image) << c.name;
    }
}

TEST(ImageSniff, JpegSizeComesFromTheFramesOwnHeader)
{
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QSize> size;
    } cases[] = {
        {"baseline", jpeg(sof(0xC0, 1920, 1080)), QSize(1920, 1080)},
        {"progressive", jpeg(sof(0xC2, 640, 480)), QSize(640, 480)},
        {"extended sequential", jpeg(sof(0xC1, 800, 600)), QSize(800, 600)},
        {"thumbnail in exif is skipped", jpegWithThumbnail(1920, 1080), QSize(1920, 1080)},
        {"tables and fill bytes before the frame",
         jpeg(segment(0xDB, QByteArray(65, '\x01')) + bytes({0xFF, 0xFF}) +
              segment(0xC4, QByteArray(20, '\x02')) + sof(0xC0, 320, 200)),
         QSize(320, 200)},
        // DHT (C4) sits in the frame-marker range but carries no size.
        {"huffman table is no frame header",
         jpeg(segment(0xC4, bytes({0, 0, 0, 0x10, 0, 0x20})) + sof(0xC0, 5, 7)), QSize(5, 7)},
        {"zero height", jpeg(sof(0xC0, 1920, 0)), std::nullopt},
        {"frame header after the scan is not read",
         kSoi + segment(0xDA, bytes({1, 1, 0, 0, 0x3F, 0})) + sof(0xC0, 10, 10) + kEoi,
         std::nullopt},
        {"segment longer than the file", kSoi + bytes({0xFF, 0xE0, 0x40, 0x00, 1, 2, 3, 4, 5, 6}),
         std::nullopt},
        {"frame header cut short", kSoi + sof(0xC0, 640, 480).left(7), std::nullopt},
        {"garbage after the start", kSoi + QByteArray(40, '\x11'), std::nullopt},
        {"png is not a jpeg", png(4, 4), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readJpegDimensions(c.bytes), c.size)
            << c.name << " gave " << show(readJpegDimensions(c.bytes));
    }
}

TEST(ImageSniff, RealEncoderOutput)
{
    QImage image(333, 77, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_EQ(detectImageDimensions(encoded(image, "jpeg")), QSize(333, 77));
    EXPECT_EQ(detectImageDimensions(encoded(image, "jpeg", true)), QSize(333, 77));
    EXPECT_EQ(detectImageDimensions(encoded(image, "png")), QSize(333, 77));
    if (QImageWriter::supportedImageFormats().contains("webp")) {
        const QByteArray webp = encoded(image, "webp");
        EXPECT_TRUE(looksLikeSupportedImage(webp));
        // Frames report no WebP size; the decode guard reads it.
        EXPECT_EQ(detectImageDimensions(webp), std::nullopt);
        EXPECT_EQ(imageDimensionsForDecode(webp), QSize(333, 77));
    }
}

TEST(ImageSniff, PngAndWebpHeaders)
{
    EXPECT_EQ(readPngDimensions(png(1280, 720)), QSize(1280, 720));
    EXPECT_EQ(readPngDimensions(png(0, 720)), std::nullopt);
    EXPECT_EQ(readPngDimensions(png(1280, 720).left(23)), std::nullopt);
    // A side beyond what a size can hold is no size.
    EXPECT_EQ(readPngDimensions(png(0x80000000u, 1)), std::nullopt);

    const QByteArray riff = QByteArray("RIFF\0\0\0\0WEBP", 12);
    const QByteArray lossy = riff + "VP8 " + bytes({0, 0, 0, 0, 0, 0, 0, 0x9D, 0x01, 0x2A}) +
                             bytes({0x80, 0x07, 0x38, 0x04}); // 1920 x 1080
    const QByteArray lossless =
        riff + "VP8L" + bytes({0, 0, 0, 0, 0x2F}) + bytes({0x7F, 0xC0, 0x0D, 0x00}); // 128 x 56
    const QByteArray extended = riff + "VP8X" + bytes({0, 0, 0, 0, 0, 0, 0, 0}) +
                                bytes({0xFF, 0x3F, 0x00, 0xFF, 0x3F, 0x00}); // 16384 x 16384
    EXPECT_EQ(readWebpDimensions(lossy), QSize(1920, 1080));
    EXPECT_EQ(readWebpDimensions(lossless), QSize(128, 56));
    EXPECT_EQ(readWebpDimensions(extended), QSize(16384, 16384));
    EXPECT_EQ(readWebpDimensions(lossy.left(lossy.size() - 1)), std::nullopt);
    EXPECT_TRUE(imageFitsForDecode(extended));
    EXPECT_FALSE(imageFitsForDecode(png(16385, 2)));
    EXPECT_FALSE(imageFitsForDecode(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)));
}

} // namespace
} // namespace tessivo
