/*
 * Covers frame_packet::decode, which turns one frame message into image bytes, pixel size and an
 * estimated latency. It accepts three forms: a 28-byte TSF1 header holding two little-endian
 * sides, a capture time and a relay time; a 16-byte legacy header without magic or relay time; or
 * a bare image. The helpers build the first two forms byte for byte.
 */
#include "services/frame_packet.h"

#include "support/test_frames.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

namespace tessivo {
namespace {

constexpr qint64 kNow = 1704067200000LL;

// Writes value in little-endian order into exactly sizeof(T) bytes, matching the header fields.
template <typename T> QByteArray le(T value)
{
    QByteArray out(sizeof(T), '\0');
    qToLittleEndian<T>(value, out.data());
    return out;
}

// 4-byte magic, two 4-byte sides and two 8-byte times: 28 header bytes before the image.
QByteArray tsf1(quint32 width, quint32 height, qint64 capturedAt, qint64 relayAt,
                const QByteArray& image)
{
    return QByteArray("TSF1") + le(width) + le(height) + le(capturedAt) + le(relayAt) + image;
}

// 4 + 4 + 8 = 16 header bytes, with no magic and no relay time.
QByteArray legacy(quint32 width, quint32 height, qint64 capturedAt, const QByteArray& image)
{
    return le(width) + le(height) + le(capturedAt) + image;
}

// A 20-byte WebP-style prefix that decode accepts while reporting its size as 0 by 0.
const QByteArray kWebp = QByteArray("RIFF\0\0\0\0WEBPVP8 \0\0\0\0", 20);

TEST(FramePacket, DecodesEachForm)
{
    const QByteArray jpeg = test::solidJpeg(64, 48, Qt::darkBlue);
    const struct {
        const char* name;
        QByteArray message;
        std::optional<qint64> rtt;
        std::optional<RemoteFrameData> frame;
    } cases[] = {
        {"tsf1 header sizes and capture age", tsf1(1920, 1080, kNow - 120, 0, jpeg), 30,
         RemoteFrameData{jpeg, 1920, 1080, 120}},
        {"tsf1 little-endian sides", tsf1(0x0102, 0x0201, 0, 0, jpeg), std::nullopt,
         RemoteFrameData{jpeg, 258, 513, std::nullopt}},
        {"tsf1 side too large takes the image's", tsf1(20000, 1080, 0, 0, jpeg), std::nullopt,
         RemoteFrameData{jpeg, 64, 1080, std::nullopt}},
        {"tsf1 relay time when capture unknown", tsf1(0, 0, -1, kNow - 75, jpeg), 9,
         RemoteFrameData{jpeg, 64, 48, 75}},
        {"tsf1 without times falls back to the round trip", tsf1(0, 0, 0, 0, jpeg), 42,
         RemoteFrameData{jpeg, 64, 48, 42}},
        {"tsf1 webp payload has no size", tsf1(0, 0, 0, 0, kWebp), std::nullopt,
         RemoteFrameData{kWebp, 0, 0, std::nullopt}},
        {"tsf1 header without payload", tsf1(640, 480, kNow, kNow, {}), 5, std::nullopt},
        {"legacy header", legacy(800, 600, kNow - 33, jpeg), 7,
         RemoteFrameData{jpeg, 800, 600, 33}},
        // A legacy header whose width field spells "TSF1": not a current
        // header's payload, so it is read as legacy with the image's width.
        {"legacy header that starts with TSF1",
         QByteArray("TSF1") + le(quint32(480)) + le(qint64(0)) + jpeg, std::nullopt,
         RemoteFrameData{jpeg, 64, 480, std::nullopt}},
        {"bare jpeg", jpeg, 11, RemoteFrameData{jpeg, 64, 48, 11}},
        {"bare jpeg before any round trip", jpeg, std::nullopt,
         RemoteFrameData{jpeg, 64, 48, std::nullopt}},
        {"bare webp", kWebp, std::nullopt, RemoteFrameData{kWebp, 0, 0, std::nullopt}},
        {"empty", QByteArray(), 5, std::nullopt},
        {"text", QByteArray("hello, this is not a frame at all"), 5, std::nullopt},
    };
    // A side of zero or one too large, such as 20000, is replaced by the decoded image's own side,
    // each side separately. Zero or negative times count as unknown, so the relay age, and failing
    // that the round trip passed as rtt, becomes the latency.
    for (const auto& c : cases) {
        const auto frame = frame_packet::decode(c.message, c.rtt, kNow, {});
        ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.name;
        if (frame) {
            EXPECT_EQ(frame->bytes, c.frame->bytes) << c.name;
            EXPECT_EQ(frame->width, c.frame->width) << c.name;
            EXPECT_EQ(frame->height, c.frame->height) << c.name;
            EXPECT_EQ(frame->latencyMs, c.frame->latencyMs) << c.name;
        }
    }
}

TEST(FramePacket, UsesTheClockOffsetAndRefusesOversizedMessages)
{
    const QByteArray jpeg = test::solidJpeg(16, 16, Qt::darkBlue);
    // This device runs 500 ms ahead of the relay's clock.
    const ViewerTiming timing{ClockOffset{500, 40, 0}, 40};
    // Shifted by the 500 ms offset, a capture at kNow - 700 lies 200 ms in the past.
    const auto frame = frame_packet::decode(tsf1(16, 16, kNow - 700, 0, jpeg), 5, kNow, timing);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->latencyMs, 200);

    QByteArray huge = tsf1(16, 16, 0, 0, jpeg);
    // Growing the message one byte past kMaxPacketBytes is enough for decode to refuse it
    // entirely.
    huge.resize(frame_packet::kMaxPacketBytes + 1);
    EXPECT_FALSE(frame_packet::decode(huge, 5, kNow, {}));
}

TEST(FramePacket, Tsf1HeaderTest)
{
    // Both the magic and all 28 header bytes are required, so 27 bytes or another magic fail.
    EXPECT_TRUE(frame_packet::hasTsf1Header(tsf1(0, 0, 0, 0, {})));
    EXPECT_FALSE(frame_packet::hasTsf1Header(tsf1(0, 0, 0, 0, {}).left(27)));
    EXPECT_FALSE(frame_packet::hasTsf1Header(QByteArray("TSF2") + QByteArray(24, '\0')));
}

} // namespace
} // namespace tessivo
