#include "media/canvas_jpeg_decoder.h"

#include "widgets/remote_canvas.h"

#include "support/canvas_decodes.h"
#include "support/fake_clock.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

using Scale = CanvasJpegDecoder::Scale;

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
    painter.fillRect(0, 0, width / 2, height, QColor(220, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor(30, 60, 220));
    return image;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

/// A desktop full of small text in several sizes and colours.
QImage textHeavy(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, 36, QColor(40, 60, 110));
    painter.fillRect(0, 36, 260, height - 36, QColor(235, 238, 242));
    const char* lines[] = {"Quarterly report, draft 3 (do not share)",
                           "il1| O0 rn m: the quick brown fox jumps over the lazy dog",
                           "远程桌面 文件传输 画质设置 0123456789"};
    int y = 70;
    for (int i = 0; y < height - 10; ++i, y += 13 + 3 * (i % 4)) {
        painter.setPen(i % 5 == 0 ? QColor(200, 30, 30) : Qt::black);
        painter.setFont(QFont(u"Sans"_s, 7 + i % 4));
        painter.drawText(280, y, QString::fromUtf8(lines[i % 3]));
        painter.drawText(12, y, u"Item %1"_s.arg(i));
    }
    return image;
}

/// Mean absolute difference per channel of two same-sized pictures.
double meanDifference(const QImage& a, const QImage& b)
{
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x])) +
                   std::abs(qBlue(pa[x]) - qBlue(pb[x]));
        }
    }
    return double(sum) / (3.0 * a.width() * a.height());
}

/// A baseline JPEG with a restart marker every `restartRows` MCU rows, or
/// every `restartMcus` MCUs when set: the shapes of the frames the desktop
/// host splices. 4:2:0 (MCUs of 16 rows) as the host sends, or 4:4:4 (MCUs
/// of 8).
QByteArray encodeWithRestarts(const QImage& picture, int restartRows, bool fullChroma = false,
                              int quality = 80, int restartMcus = 0)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 4;
    info.in_color_space =
        QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (fullChroma) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.restart_in_rows = restartMcus ? 0 : restartRows;
    info.restart_interval = unsigned(restartMcus);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

/// Where the scan's entropy data starts.
qsizetype scanData(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf("\xff\xda");
    return sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
}

/// The largest difference in any channel between two rows.
int rowDifference(const QImage& a, const QImage& b, int y)
{
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    int most = 0;
    for (int x = 0; x < a.width(); ++x) {
        most = std::max({most, std::abs(qRed(pa[x]) - qRed(pb[x])),
                         std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                         std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
    }
    return most;
}

/// Text over soft colour: what a desktop frame holds.
QImage desktop(int width, int height)
{
    QImage image = textHeavy(width, height);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40, 90, 160, 110));
    sky.setColorAt(1, QColor(200, 120, 60, 110));
    painter.fillRect(image.rect(), sky);
    return image;
}

} // namespace

TEST(CanvasJpegDecoder, PicksTheSmallestFastReductionCoveringBothSides)
{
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
    const QImage quarter = decoder.decode(jpeg, {64, 32}, {16, 8});
    ASSERT_EQ(quarter.size(), QSize(16, 8));
    EXPECT_EQ(quarter.format(), QImage::Format_RGB32);
    EXPECT_TRUE(near(quarter.pixelColor(3, 4), QColor(220, 30, 30)));
    EXPECT_TRUE(near(quarter.pixelColor(12, 4), QColor(30, 60, 220)));
    EXPECT_EQ(qAlpha(quarter.pixel(12, 4)), 255);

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
    for (const auto& c : refused) {
        EXPECT_TRUE(decoder.decode(c.bytes, c.own, {64, 32}).isNull()) << c.label;
    }
    // Damage inside the scan stops the library mid-picture (through its
    // error handler) or leaves a picture of the right size, shrunk or not.
    QByteArray garbled = encode(halves(640, 360), "JPEG", 80);
    for (qsizetype i = garbled.size() / 3; i < garbled.size() - 2; i += 7) {
        garbled[i] = char(0xff);
        garbled[i + 1] = char(0xd0 + i % 12);
    }
    // A Huffman table the library rejects is a fatal error, met by the
    // jump out of its error handler.
    QByteArray bogusTable = encode(halves(640, 360), "JPEG", 80);
    const qsizetype table = bogusTable.indexOf("\xff\xc4");
    ASSERT_GT(table, 0);
    for (int i = 0; i < 16; ++i) {
        bogusTable[table + 5 + i] = char(0xff);
    }
    for (const QSize shown : {QSize(640, 360), QSize(400, 225)}) {
        const QImage damaged = decoder.decode(garbled, {640, 360}, shown);
        EXPECT_TRUE(damaged.isNull() || damaged.size() == shown) << shown.width();
        EXPECT_TRUE(decoder.decode(bogusTable, {640, 360}, shown).isNull()) << shown.width();
    }
    // A refusal leaves the decoder fit for the next frame.
    EXPECT_EQ(decoder.decode(jpeg, {64, 32}, {64, 32}).size(), QSize(64, 32));
}

TEST(CanvasJpegDecoder, ShrinksToTheShownSizeLikeASmoothScale)
{
    // The reference is the whole picture smooth-scaled by Qt; the decoder
    // must land on the same pixels, at odd sizes too, and stay opaque.
    const struct {
        QSize own;
        QSize shown;
    } cases[] = {
        {{1920, 1080}, {1280, 720}}, {{1920, 1080}, {1000, 562}}, {{1367, 769}, {683, 383}},
        {{1367, 769}, {1366, 5}},    {{641, 361}, {3, 640 / 3}},  {{1920, 1080}, {1, 1}},
    };
    CanvasJpegDecoder decoder;
    for (const auto& c : cases) {
        const QImage source = textHeavy(c.own.width(), c.own.height());
        const QByteArray jpeg = encode(source, "JPEG", 80);
        const QImage shrunk = decoder.decode(jpeg, c.own, c.shown);
        const std::string label = std::to_string(c.own.width()) + "x" +
                                  std::to_string(c.own.height()) + " to " +
                                  std::to_string(c.shown.width()) + "x" +
                                  std::to_string(c.shown.height());
        ASSERT_EQ(shrunk.size(), c.shown) << label;
        EXPECT_EQ(shrunk.format(), QImage::Format_RGB32) << label;
        const QImage reference = decoder.decode(jpeg, c.own, c.own)
                                     .scaled(c.shown, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
        EXPECT_LT(meanDifference(shrunk, reference), 2.5) << label;
        bool opaque = true;
        for (int y = 0; y < shrunk.height(); ++y) {
            for (int x = 0; x < shrunk.width(); ++x) {
                opaque = opaque && qAlpha(shrunk.pixel(x, y)) == 255;
            }
        }
        EXPECT_TRUE(opaque) << label;
    }
    // Key pixels of a picture with hard halves survive the shrink.
    const QImage split = decoder.decode(encode(halves(1920, 1080)), {1920, 1080}, {1000, 562});
    ASSERT_EQ(split.size(), QSize(1000, 562));
    EXPECT_TRUE(near(split.pixelColor(10, 281), QColor(220, 30, 30)));
    EXPECT_TRUE(near(split.pixelColor(490, 281), QColor(220, 30, 30)));
    EXPECT_TRUE(near(split.pixelColor(510, 281), QColor(30, 60, 220)));
    EXPECT_TRUE(near(split.pixelColor(999, 561), QColor(30, 60, 220)));
}

TEST(CanvasJpegDecoder, ShrinkOnASecondThreadGivesTheSerialBytes)
{
    // One decoder of each kind for every case, so each also meets a kept
    // buffer and shrinker of another size first.
    CanvasJpegDecoder overlapped(CanvasJpegDecoder::defaultMinOverlapRows, 2);
    CanvasJpegDecoder serial(std::numeric_limits<int>::max());
    QByteArray garbled = encode(textHeavy(1920, 1080), "JPEG", 80);
    for (qsizetype i = garbled.size() / 3; i < garbled.size() - 2; i += 97) {
        garbled[i] = char(0xff);
        garbled[i + 1] = char(0xd0 + i % 12);
    }
    // Cut mid-scan: the library fills the rest in and goes on.
    const QByteArray whole = encode(textHeavy(1920, 1080), "JPEG", 80);
    const QByteArray cut = whole.left(whole.size() / 2);
    const struct {
        const char* label;
        QSize own;
        QSize shown;
        QByteArray bytes;
    } cases[] = {
        {"panel hidden", {1920, 1080}, {1280, 720}, {}},
        {"panel shown", {1920, 1080}, {1000, 563}, {}},
        {"odd sizes", {1919, 1079}, {1001, 561}, {}},
        {"odd sizes again", {1919, 1079}, {1001, 561}, {}},
        {"width only", {1920, 1080}, {1280, 1080}, {}},
        {"height only", {1920, 1080}, {1920, 700}, {}},
        {"from a reduction", {1920, 1080}, {700, 400}, {}},
        {"damaged scan", {1920, 1080}, {1280, 720}, garbled},
        {"cut mid-scan", {1920, 1080}, {1000, 563}, cut},
    };
    quint32 shade = 0;
    for (const auto& c : cases) {
        QByteArray jpeg = c.bytes;
        if (jpeg.isEmpty()) {
            QImage picture = textHeavy(c.own.width(), c.own.height());
            // A new picture each time, so a row left from the last frame shows.
            QPainter(&picture).fillRect(0, c.own.height() - 40, 300, 40,
                                        QColor::fromRgb(0x203040 + 0x151515 * ++shade));
            jpeg = encode(picture, "JPEG", 80);
        }
        const QImage expected = serial.decode(jpeg, c.own, c.shown);
        const QImage got = overlapped.decode(jpeg, c.own, c.shown);
        ASSERT_EQ(expected.size(), c.shown) << c.label;
        ASSERT_EQ(got.size(), c.shown) << c.label;
        EXPECT_TRUE(got == expected) << c.label;
    }
}

TEST(CanvasJpegDecoder, RestartGroupsDecodeAsTheOnePiece)
{
    // Fast flags (shrunk pictures): the bytes of the one-piece decode.
    // Accurate flags: chroma upsampling reads across a band's edge, so the
    // row on each side of an edge may differ a little; no other row may.
    CanvasJpegDecoder grouped(64, 4);
    CanvasJpegDecoder serial(64, 1);
    const struct {
        const char* label;
        QSize own;
        QSize shown;
        int restartRows;
        int groups;
        bool fullChroma = false;
    } cases[] = {
        {"whole size, four strips", {1920, 1080}, {1920, 1080}, 17, 4},
        {"half size", {1920, 1080}, {960, 540}, 17, 4},
        {"shrunk", {1920, 1080}, {1280, 720}, 17, 4},
        {"shrunk from a half", {1920, 1080}, {700, 400}, 9, 4},
        {"shrunk from a quarter", {1920, 1080}, {400, 225}, 9, 4},
        {"odd sizes, uneven groups", {1919, 1079}, {1001, 561}, 5, 4},
        {"a marker every row, numbers wrap", {1366, 768}, {1366, 768}, 1, 4},
        {"two segments", {640, 360}, {640, 360}, 12, 2},
        {"two segments shrunk", {640, 360}, {500, 281}, 12, 2},
        {"full chroma", {1280, 720}, {1280, 720}, 3, 4, true},
        {"full chroma shrunk", {1280, 720}, {1000, 563}, 3, 4, true},
    };
    for (const auto& c : cases) {
        const QByteArray jpeg = encodeWithRestarts(desktop(c.own.width(), c.own.height()),
                                                   c.restartRows, c.fullChroma);
        const QImage expected = serial.decode(jpeg, c.own, c.shown);
        const QImage got = grouped.decode(jpeg, c.own, c.shown);
        ASSERT_EQ(expected.size(), c.shown) << c.label;
        ASSERT_EQ(got.size(), c.shown) << c.label;
        EXPECT_EQ(serial.lastGroups(), 1) << c.label;
        EXPECT_EQ(grouped.lastGroups(), c.groups) << c.label;
        if (CanvasJpegDecoder::decodesFast(c.own, c.shown)) {
            EXPECT_TRUE(got == expected) << c.label;
            continue;
        }
        const int segmentRows = (c.fullChroma ? 8 : 16) * c.restartRows * c.shown.height() /
                                CanvasJpegDecoder::decodedSize(c.own, c.own).height();
        int edgeWorst = 0;
        for (int y = 0; y < got.height(); ++y) {
            const int difference = rowDifference(got, expected, y);
            const int offset = y % segmentRows;
            if (offset == 0 || offset == segmentRows - 1) {
                edgeWorst = std::max(edgeWorst, difference);
            } else {
                ASSERT_EQ(difference, 0) << c.label << " row " << y;
            }
        }
        EXPECT_LE(edgeWorst, 8) << c.label;
    }
}

TEST(CanvasJpegDecoder, ByDefaultAFrameIsSplitByItsSize)
{
    // A thread more costs CPU: a small frame stays on one, a bigger one is
    // split by its size (as far as the processors go) and still gives the
    // one-thread picture.
    const int processors = int(std::max(1U, std::thread::hardware_concurrency()));
    const struct {
        QSize own;
        QSize shown;
        int groups;
    } cases[] = {
        {{1280, 720}, {1000, 563}, 1},
        {{1920, 1080}, {1280, 720}, std::min(2, processors)},
        {{3840, 2160}, {2560, 1440}, std::min(4, processors)},
    };
    for (const auto& c : cases) {
        const QByteArray jpeg = encodeWithRestarts(desktop(c.own.width(), c.own.height()), 2);
        CanvasJpegDecoder bySize;
        const QImage got = bySize.decode(jpeg, c.own, c.shown);
        ASSERT_EQ(got.size(), c.shown) << c.own.width();
        EXPECT_EQ(bySize.lastGroups(), c.groups) << c.own.width();
        EXPECT_TRUE(got == CanvasJpegDecoder(64, 1).decode(jpeg, c.own, c.shown)) << c.own.width();
    }
}

TEST(CanvasJpegDecoder, DamagedRestartFramesNeverBreakTheDecode)
{
    // Frames whose markers are not where the interval puts them go the
    // one-piece way and give its picture; damage inside a segment is met by
    // each group's own decoder: a picture of the shown size or none.
    const QSize own(1280, 720);
    const QByteArray jpeg = encodeWithRestarts(desktop(own.width(), own.height()), 9);
    const qsizetype data = scanData(jpeg);
    const qsizetype rst0 = jpeg.indexOf("\xff\xd0", data);
    const qsizetype rst1 = jpeg.indexOf("\xff\xd1", data);
    const qsizetype rst2 = jpeg.indexOf("\xff\xd2", data);
    ASSERT_GT(rst0, data);
    ASSERT_GT(rst2, rst1);
    auto edited = [&jpeg](auto change) {
        QByteArray bytes = jpeg;
        change(bytes);
        return bytes;
    };
    const struct {
        const char* label;
        QByteArray bytes;
        bool oneWay;
    } cases[] = {
        {"a marker missing", edited([&](QByteArray& b) { b.remove(rst1, 2); }), true},
        {"markers out of order", edited([&](QByteArray& b) { b[rst1 + 1] = char(0xd3); }), true},
        // 45 MCU rows make five segments: RST0 to RST3, then the EOI.
        {"a marker too many",
         edited([&](QByteArray& b) { b.insert(b.size() - 2, "\xff\xd4"); }), true},
        {"another marker in the scan",
         edited([&](QByteArray& b) { b.insert(rst2, QByteArray("\xff\xc4\x00\x02", 4)); }), true},
        {"cut inside a group", jpeg.left(rst2 + 100), true},
        {"cut right after a marker", jpeg.left(rst1 + 2), true},
        {"a segment cut short", edited([&](QByteArray& b) { b.remove(rst1 + 40, 300); }), false},
        {"a segment emptied", edited([&](QByteArray& b) { b.remove(rst1 + 2, rst2 - rst1 - 2); }),
         false},
        {"garbage in a segment", edited([&](QByteArray& b) {
             // Never after a 0xff, which would make it a marker.
             for (qsizetype i = rst0 + 50; i < rst1 - 10; i += 3) {
                 if (uchar(b[i - 1]) != 0xff) {
                     b[i] = char(0x5a + i % 7);
                 }
             }
         }),
         false},
    };
    CanvasJpegDecoder grouped(64, 4);
    CanvasJpegDecoder serial(64, 1);
    for (const auto& c : cases) {
        for (const QSize shown : {own, QSize(1000, 563)}) {
            const std::string label =
                std::string(c.label) + " shown " + std::to_string(shown.width());
            const QImage got = grouped.decode(c.bytes, own, shown);
            if (c.oneWay) {
                EXPECT_EQ(grouped.lastGroups(), 1) << label;
                const QImage expected = serial.decode(c.bytes, own, shown);
                EXPECT_EQ(got.isNull(), expected.isNull()) << label;
                EXPECT_TRUE(got == expected) << label;
            } else {
                EXPECT_GT(grouped.lastGroups(), 1) << label;
                EXPECT_TRUE(got.isNull() || got.size() == shown) << label;
            }
        }
    }
    // A table the library rejects fails the groups as it fails the whole.
    QByteArray bogusTable = jpeg;
    const qsizetype table = bogusTable.indexOf("\xff\xc4");
    for (int i = 0; i < 16; ++i) {
        bogusTable[table + 5 + i] = char(0xff);
    }
    EXPECT_TRUE(grouped.decode(bogusTable, own, own).isNull());
    EXPECT_GT(grouped.lastGroups(), 1);
    const QSize shrunk(1000, 563);
    EXPECT_TRUE(grouped.decode(jpeg, own, shrunk) == serial.decode(jpeg, own, shrunk))
        << "fit for the next frame";
}

TEST(CanvasJpegDecoder, FailedOrCancelledDecodeEndsWithNoPicture)
{
    // In one piece, and in groups of restart segments.
    for (const bool striped : {false, true}) {
    CanvasJpegDecoder decoder(CanvasJpegDecoder::defaultMinOverlapRows, 4);
    const QSize own(3840, 2160);
    const QSize shown(2000, 1125);
    const QImage source = textHeavy(own.width(), own.height());
    const QByteArray jpeg = striped ? encodeWithRestarts(source, 34) : encode(source, "JPEG", 80);
    std::atomic<bool> cancelled{true};
    EXPECT_TRUE(decoder.decode(jpeg, own, shown, &cancelled).isNull()) << "cancelled at once";
    EXPECT_TRUE(decoder.decode(jpeg.left(200), own, shown).isNull()) << "cut in the header";
    // Cancelled by another thread, most likely while rows are coming out;
    // the shrinking thread must not wait for rows that never come. A
    // canceller held up past the whole decode leaves a whole picture.
    int stopped = 0;
    for (int round = 0; round < 5; ++round) {
        cancelled = false;
        std::thread canceller([&cancelled, round] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + round));
            cancelled = true;
        });
        const QImage picture = decoder.decode(jpeg, own, shown, &cancelled);
        canceller.join();
        if (picture.isNull()) {
            ++stopped;
        } else {
            EXPECT_EQ(picture.size(), shown) << round;
        }
    }
    EXPECT_GT(stopped, 0);
    EXPECT_EQ(decoder.decode(jpeg, own, shown).size(), shown) << "fit for the next frame";
    EXPECT_EQ(decoder.lastGroups() > 1, striped);
    }
}

TEST(CanvasJpegDecoder, ChangedIntervalsDecodeToTheWholeFramesPicture)
{
    // Frames of one stream: a base, the same picture with a region painted
    // over twice, then the last frame again. Each decode of a changed frame
    // must give the picture a whole decode of it gives, decoding only the
    // one-row (16 pixel) bands the region touches: an interval of a row, or
    // all pieces of a row when intervals are pieces of one.
    const QSize screen(1920, 1080);
    const struct {
        const char* label;
        QRect damage;
        QSize size = {1920, 1080}; // of every frame after the base
        int restartRows = 1;
        int quality = 80;
        bool whole = false; // every frame after the base decoded whole
        // When set, the second frame paints its region this many rows
        // lower, over the first frame: only the intervals it touches change.
        int step = 0;
        // After a resize, shown at the way's size where it fits rather than
        // at the frame's own.
        bool sameShown = false;
        // When set, intervals of this many MCUs, pieces of a row.
        int restartMcus = 0;
    } cases[] = {
        {"one glyph", {700, 482, 9, 13}},
        {"a box across two strips", {300, 250, 400, 20}},
        {"the last, partial strip", {1500, 1074, 120, 6}},
        {"the whole screen", {0, 0, 1920, 1080}, {1920, 1080}, 1, 80, true},
        {"a resize, then a glyph", {700, 482, 9, 13}, {1280, 720}},
        {"no restart markers", {700, 482, 9, 13}, {1920, 1080}, 0, 80, true},
        {"other tables, then a glyph", {700, 482, 9, 13}, {1920, 1080}, 1, 60},
        {"a glyph, then one on the next strip", {700, 482, 9, 13}, {1920, 1080}, 1, 80, false, 16},
        {"a resize, still shrunk, then a glyph", {700, 482, 9, 13}, {1680, 1050}, 1, 80, false, 0,
         true},
        {"a glyph, rows in pieces", {700, 482, 9, 13}, {1920, 1080}, 0, 80, false, 0, false, 15},
        {"a box across two rows and pieces", {300, 250, 400, 20}, {1920, 1080}, 0, 80, false, 0,
         false, 15},
    };
    // The same decoder once keeping the last picture and once not; shrunk
    // pictures use the fast flags, shown at their own size the accurate ones.
    // Shrunk at no reduction, a 4:2:0 frame is shrunk as its planes: by
    // under a half, by more each way, and by a pixel (chroma not at all).
    const struct {
        const char* label;
        int threads;
        QSize shown;
    } ways[] = {
        {"one thread", 1, screen},
        {"one thread, shrunk", 1, {1280, 720}},
        {"grouped, shrunk", 4, {1000, 563}},
        {"grouped", 4, screen},
        {"one thread, squeezed", 1, {700, 600}},
        {"two threads, shrunk a pixel", 2, {1919, 1079}},
    };
    const QImage base = desktop(screen.width(), screen.height());
    for (const auto& c : cases) {
        const QImage scene = c.size == screen ? base : desktop(c.size.width(), c.size.height());
        QByteArray frames[4];
        frames[0] = encodeWithRestarts(base, c.restartRows, false, 80, c.restartMcus);
        QImage picture = scene;
        for (int k = 1; k <= 2; ++k) {
            if (!c.step) {
                picture = scene;
            }
            QPainter painter(&picture);
            const QRect damage = c.damage.translated(0, (k - 1) * c.step);
            painter.fillRect(damage, k == 1 ? QColor(250, 250, 210) : QColor(30, 30, 60));
            painter.setPen(k == 1 ? Qt::black : Qt::white);
            painter.drawText(damage, Qt::AlignCenter, u"W"_s);
            painter.end();
            frames[k] = encodeWithRestarts(picture, c.restartRows, false, c.quality, c.restartMcus);
        }
        frames[3] = frames[2];
        const bool restarts = c.restartRows || c.restartMcus;
        const int bands = (c.size.height() + 15) / 16;
        const int pieceWidth = 16 * c.restartMcus;
        const int perBand = c.restartMcus ? (c.size.width() + 15) / 16 / c.restartMcus : 1;
        const int total = restarts ? bands * perBand : 0;
        for (const auto& way : ways) {
            const QSize shown = c.size == screen ? way.shown
                                : c.sameShown    ? way.shown.boundedTo(c.size)
                                                 : c.size;
            const bool fast = CanvasJpegDecoder::decodesFast(c.size, shown);
            CanvasJpegDecoder kept(64, way.threads, CanvasJpegDecoder::FrameMode::ChangedIntervals);
            CanvasJpegDecoder whole(64, way.threads);
            // Handing out planes, held as a viewer holds its picture while
            // the next decodes.
            CanvasJpegDecoder planar(64, way.threads,
                                     CanvasJpegDecoder::FrameMode::ChangedIntervals);
            ASSERT_FALSE(kept.decode(frames[0], screen, way.shown).isNull());
            CanvasJpegDecoder::Picture held = planar.decodePicture(frames[0], screen, way.shown);
            ASSERT_FALSE(held.isNull());
            for (int k = 1; k <= 3; ++k) {
                const QRect damage = c.damage.translated(0, (k == 1 ? 0 : 1) * c.step);
                const int first = damage.top() / 16;
                const int last = damage.bottom() / 16 + 1;
                const std::string label = std::string(c.label) + ", " + way.label + ", frame " +
                                          std::to_string(k);
                const QImage got = kept.decode(frames[k], c.size, shown);
                const QImage expected = whole.decode(frames[k], c.size, shown);
                ASSERT_EQ(got.size(), shown) << label;
                ASSERT_EQ(expected.size(), shown) << label;
                const QImage heldBefore = held.planes.isNull() ? held.image
                                                               : held.planes.toImage();
                const CanvasJpegDecoder::Picture next =
                    planar.decodePicture(frames[k], c.size, shown);
                EXPECT_TRUE((held.planes.isNull() ? held.image : held.planes.toImage()) ==
                            heldBefore)
                    << label << ": the picture held changed under its viewer";
                // Each frame here, 4:2:0, comes as its planes, which convert
                // to the picture of a decode in one piece: shown at its own
                // size too, where groups leave their edges a little off.
                const QImage onePiece = CanvasJpegDecoder(64, 1).decode(frames[k], c.size, shown);
                ASSERT_FALSE(next.planes.isNull()) << label;
                EXPECT_TRUE(next.planes.toImage() == onePiece) << label;
                EXPECT_EQ(planar.lastIntervals().decoded, kept.lastIntervals().decoded) << label;
                if (!planar.lastIntervals().whole) {
                    // Rows outside those it names as changed are the last
                    // picture's: a viewer repaints only those.
                    const CanvasJpegDecoder::Rows rows = planar.lastChangedRows();
                    const QImage now = next.planes.toImage();
                    for (int y = 0; y < now.height(); ++y) {
                        ASSERT_TRUE((y >= rows.from && y < rows.to) ||
                                    rowDifference(now, heldBefore, y) == 0)
                            << label << " row " << y;
                    }
                }
                held = next;
                const CanvasJpegDecoder::IntervalWork work = kept.lastIntervals();
                EXPECT_EQ(work.total, total) << label;
                // After a resize or new tables the first frame is whole; the
                // last, the same bytes again, is not, given restart markers.
                const bool wholeHere = !restarts || (k < 3 && c.whole) ||
                                       (k == 1 && (c.size != screen || c.quality != 80));
                EXPECT_EQ(work.whole, wholeHere) << label;
                if (wholeHere) {
                    EXPECT_EQ(work.decoded, total) << label;
                } else if (k == 3) {
                    EXPECT_EQ(work.decoded, 0) << label << ": nothing changed";
                    EXPECT_EQ(work.context, 0) << label;
                } else {
                    // Only the pieces painted differ; their bands decode
                    // whole, with a neighbour each side for accurate chroma.
                    const int pieces =
                        pieceWidth ? damage.right() / pieceWidth - damage.left() / pieceWidth + 1 : 1;
                    const int decodedBands =
                        last - first + (fast ? 0 : (first > 0) + (last < bands));
                    EXPECT_EQ(work.decoded, (last - first) * pieces) << label;
                    EXPECT_EQ(work.context, decodedBands * perBand - work.decoded) << label;
                }
                if (fast && k < 3) {
                    // As sharp as a smooth scale of the whole-size picture.
                    const QImage reference = CanvasJpegDecoder(64, 1)
                                                 .decode(frames[k], c.size, c.size)
                                                 .scaled(shown, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation);
                    EXPECT_LT(meanDifference(expected, reference), 2.5) << label;
                }
                if (fast || way.threads == 1 || wholeHere) {
                    EXPECT_TRUE(got == expected) << label;
                    continue;
                }
                // Shown whole, the whole decode's groups leave the rows at
                // their edges a little off the one-piece picture; rows
                // decoded for a change are the one-piece ones.
                for (int y = 0; y < got.height(); ++y) {
                    ASSERT_TRUE(rowDifference(got, expected, y) == 0 ||
                                rowDifference(got, onePiece, y) == 0)
                        << label << " row " << y;
                }
            }
        }
    }
}

TEST(CanvasPaint, TextStaysAsSharpAsASmoothScaleOfTheWholePicture)
{
    // Screenshots of a text-heavy frame shown at the two viewer sizes: the
    // whole picture smooth-scaled ("before") beside what the canvas paints.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage source = textHeavy(1920, 1080);
    const QByteArray jpeg = encode(source, "JPEG", 80);
    CanvasJpegDecoder decoder;
    const QImage whole = decoder.decode(jpeg, {1920, 1080}, {1920, 1080});
    FakeClock clock;
    for (const QSize shown : {QSize(1000, 562), QSize(1280, 720)}) {
        RemoteCanvas canvas(u"session-1"_s, clock);
        canvas.resize(shown);
        canvas.show();
        canvas.setFrame(jpeg, 1920, 1080);
        const QImage painted = settledShot(canvas).convertToFormat(QImage::Format_RGB32);
        const QRect picture = canvas.pictureRect().toAlignedRect();
        const QImage before =
            whole.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage after = painted.copy(picture);
        const QString name = u"canvas_text_%1x%2"_s.arg(shown.width()).arg(shown.height());
        EXPECT_TRUE(before.save(dir + u"/%1_before.png"_s.arg(name)));
        EXPECT_TRUE(after.save(dir + u"/%1_after.png"_s.arg(name)));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_LT(meanDifference(after, before), 2.5) << name.toStdString();
        // A dark stroke of the heading stays dark rather than washed out.
        int darkest = 255;
        for (int x = 0; x < after.width() / 2; ++x) {
            for (int y = after.height() / 10; y < after.height() / 5; ++y) {
                darkest = std::min(darkest, qGray(after.pixel(x, y)));
            }
        }
        EXPECT_LT(darkest, 90) << name.toStdString();
    }
}

TEST(CanvasPaint, ShownSmallerIsFilteredNotSampled)
{
    // One-pixel black and white columns: any pixel-picking scale leaves pure
    // black or white; a filtering one leaves greys.
    QImage stripes(480, 270, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x) {
        const QRgb colour = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < stripes.height(); ++y) {
            stripes.setPixel(x, y, colour);
        }
    }
    FakeClock clock;
    RemoteCanvas canvas(u"session-1"_s, clock);
    canvas.resize(320, 180);
    canvas.show();
    canvas.setFrame(encode(stripes, "JPEG", 100), 480, 270);
    const QImage shot = settledShot(canvas);
    EXPECT_EQ(canvas.decodedSize(), QSize(480, 270));
    int extremes = 0;
    for (int x = 20; x < 300; ++x) {
        const int grey = qGray(shot.pixel(x, 90));
        extremes += grey < 40 || grey > 215;
    }
    EXPECT_EQ(extremes, 0);
}

TEST(CanvasPaint, TurnedPictureKeepsItsQuadrants)
{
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
    const QImage shot = settledShot(canvas);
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
