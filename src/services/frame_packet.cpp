/*
 * Decodes a viewer's binary frame message by trying, in order, the 28-byte TSF1 header, the
 * 16-byte older header and a bare image, taking the first whose remaining bytes look like a
 * supported image. A header side is used when it lies between 1 and kMaxHeaderSide, else the
 * image's detected side, else 0. Latency comes from the header times through
 * estimateFrameLatencyMs, or is the transport round trip for a bare image.
 */
#include "services/frame_packet.h"

#include "utils/image_sniff.h"

#include <QtEndian>

namespace tessivo::frame_packet {

namespace {

quint32 readU32(QByteArrayView b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.data() + at);
}

qint64 readI64(QByteArrayView b, qsizetype at)
{
    // Callers check the length first: the furthest read is offset 20 plus 8 bytes, exactly
    // kHeaderBytes.
    return qFromLittleEndian<qint64>(b.data() + at);
}

// The header's side when believable, else the image's own when that is.
int pickSide(quint32 headerSide, std::optional<int> imageSide)
{
    if (headerSide >= 1 && headerSide <= kMaxHeaderSide) {
        return int(headerSide);
    }
    if (imageSide && *imageSide >= 1 && quint32(*imageSide) <= kMaxHeaderSide) {
        return *imageSide;
    }
    // Zero means no believable side, for example a header side of 0 with no detectable image size.
    return 0;
}

RemoteFrameData withHeader(QByteArrayView image, quint32 width, quint32 height,
                           std::optional<qint64> latencyMs)
{
    const auto size = detectImageDimensions(image);
    RemoteFrameData frame;
    frame.bytes = image.toByteArray();
    frame.width = pickSide(width, size ? std::optional(size->width()) : std::nullopt);
    frame.height = pickSide(height, size ? std::optional(size->height()) : std::nullopt);
    frame.latencyMs = latencyMs;
    return frame;
}

} // namespace

bool hasTsf1Header(QByteArrayView bytes)
{
    return bytes.size() >= kHeaderBytes && bytes.first(4) == "TSF1";
}

std::optional<RemoteFrameData> decode(QByteArrayView bytes, std::optional<qint64> transportRttMs,
                                      qint64 nowMs, const ViewerTiming& timing)
{
    if (bytes.isEmpty() || bytes.size() > kMaxPacketBytes) {
        return std::nullopt;
    }
    if (hasTsf1Header(bytes)) {
        const QByteArrayView image = bytes.sliced(kHeaderBytes);
        if (looksLikeSupportedImage(image)) {
            // After the four magic bytes: width at 4, height at 8, captured-at at 12 and
            // relay-received-at at 20.
            const auto latency = estimateFrameLatencyMs(timing, readI64(bytes, 12), transportRttMs,
                                                        nowMs, readI64(bytes, 20));
            return withHeader(image, readU32(bytes, 4), readU32(bytes, 8), latency);
        }
    }
    // Also tried for a "TSF1" message whose payload was no image.
    if (bytes.size() >= kLegacyHeaderBytes) {
        // Older layout: width at 0, height at 4, captured-at at 8, and no relay time.
        const QByteArrayView image = bytes.sliced(kLegacyHeaderBytes);
        if (looksLikeSupportedImage(image)) {
            const auto latency = estimateFrameLatencyMs(timing, readI64(bytes, 8), transportRttMs,
                                                        nowMs, std::nullopt);
            return withHeader(image, readU32(bytes, 0), readU32(bytes, 4), latency);
        }
    }
    if (looksLikeSupportedImage(bytes)) {
        const auto size = detectImageDimensions(bytes);
        RemoteFrameData frame;
        frame.bytes = bytes.toByteArray();
        frame.width = size ? size->width() : 0;
        frame.height = size ? size->height() : 0;
        // With no times in the message, the transport round trip is the frame's latency.
        frame.latencyMs = transportRttMs;
        return frame;
    }
    return std::nullopt;
}

} // namespace tessivo::frame_packet
