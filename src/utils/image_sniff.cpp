/*
 * Reads the width and height from JPEG, PNG and WebP headers without decoding, so oversized images
 * can be refused before a decoder allocates. Each reader checks its signature and the buffer
 * length before reading fixed offsets, and every size passes nonZero. detectImageDimensions covers
 * only JPEG and PNG; imageDimensionsForDecode adds WebP.
 */
#include "utils/image_sniff.h"

namespace tessivo {

namespace {

// These read unsigned bytes at offsets the callers have bounds-checked: big-endian for the be
// helpers, little-endian for the le helpers.
quint32 be16(QByteArrayView b, qsizetype at)
{
    return (quint32(quint8(b[at])) << 8) | quint8(b[at + 1]);
}

quint32 be32(QByteArrayView b, qsizetype at)
{
    return (be16(b, at) << 16) | be16(b, at + 2);
}

quint32 le16(QByteArrayView b, qsizetype at)
{
    return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8);
}

quint32 le24(QByteArrayView b, qsizetype at)
{
    return le16(b, at) | (quint32(quint8(b[at + 2])) << 16);
}

quint32 le32(QByteArrayView b, qsizetype at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

bool isJpegStart(QByteArrayView b)
{
    return b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8;
}

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

bool isPngStart(QByteArrayView b)
{
    return b.size() >= 8 && b.first(8) == QByteArrayView(kPngSignature, 8);
}

bool isWebpStart(QByteArrayView b)
{
    return b.size() >= 12 && b.first(4) == "RIFF" && b.sliced(8, 4) == "WEBP";
}

// Start-of-frame markers: C0..CF except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers without a length field.
bool isStandalone(quint8 marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// For example, nonZero(0, 10) or a side of 0x80000000 gives nothing.
std::optional<QSize> nonZero(quint32 width, quint32 height)
{
    // QSize holds ints; a side beyond that range is no usable size either.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        return std::nullopt;
    }
    return QSize(int(width), int(height));
}

} // namespace

bool looksLikeSupportedImage(QByteArrayView bytes)
{
    if (bytes.size() < 4) {
        return false;
    }
    return isJpegStart(bytes) || isPngStart(bytes) || isWebpStart(bytes);
}

std::optional<QSize> readJpegDimensions(QByteArrayView b)
{
    if (b.size() < 10 || !isJpegStart(b)) {
        return std::nullopt;
    }
    // At the top of each pass, i sits on the first byte of a marker, just after the two-byte image
    // start.
    qsizetype i = 2;
    while (i < b.size()) {
        if (quint8(b[i]) != 0xFF) {
            return std::nullopt; // not at a marker: the structure is broken
        }
        // Any number of 0xFF fill bytes may precede a marker.
        while (i < b.size() && quint8(b[i]) == 0xFF) {
            ++i;
        }
        if (i >= b.size()) {
            return std::nullopt;
        }
        const quint8 marker = quint8(b[i]);
        ++i;
        if (isStandalone(marker)) {
            continue;
        }
        // A scan, the end, or a second image start before any frame header:
        // this file's own frame header was not found.
        if (marker == 0xDA || marker == 0xD9 || marker == 0xD8 || marker == 0x00) {
            return std::nullopt;
        }
        if (i + 2 > b.size()) {
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker, so i + length lands on the next
        // marker.
        const quint32 length = be16(b, i);
        if (length < 2 || i + qsizetype(length) > b.size()) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            // length(2) precision(1) height(2) width(2)
            if (length < 7) {
                return std::nullopt;
            }
            // Height is at offset 3 and width at offset 5 from the length field, both big-endian,
            // so they are passed to nonZero swapped.
            return nonZero(be16(b, i + 5), be16(b, i + 3));
        }
        i += qsizetype(length);
    }
    return std::nullopt;
}

std::optional<QSize> readPngDimensions(QByteArrayView b)
{
    if (b.size() < 24 || !isPngStart(b)) {
        return std::nullopt;
    }
    // The big-endian words at 16 and 20 follow the 8-byte signature and the first chunk's length
    // and type.
    return nonZero(be32(b, 16), be32(b, 20));
}

std::optional<QSize> readWebpDimensions(QByteArrayView b)
{
    if (!isWebpStart(b) || b.size() < 16) {
        return std::nullopt;
    }
    // The chunk name at offset 12 picks the WebP form; that chunk's data starts at 20.
    const QByteArrayView chunk = b.sliced(12, 4);
    if (chunk == "VP8 ") {
        // Frame tag (3), start code 9D 01 2A, then 14-bit width and height.
        if (b.size() < 30 || quint8(b[23]) != 0x9D || quint8(b[24]) != 0x01 ||
            quint8(b[25]) != 0x2A) {
            return std::nullopt;
        }
        // The masks keep the low 14 bits of each side.
        return nonZero(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        if (b.size() < 25 || quint8(b[20]) != 0x2F) {
            return std::nullopt;
        }
        const quint32 bits = le32(b, 21);
        // This form stores each side minus one in 14 bits, at bit 0 and bit 14; for example, a low
        // field of 99 gives width 100.
        return nonZero((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        if (b.size() < 30) {
            return std::nullopt;
        }
        // This form stores each side minus one as 24-bit little-endian values at offsets 24 and
        // 27.
        return nonZero(le24(b, 24) + 1, le24(b, 27) + 1);
    }
    return std::nullopt;
}

std::optional<QSize> detectImageDimensions(QByteArrayView bytes)
{
    // A WebP matches neither reader, so it yields nothing here.
    if (auto size = readJpegDimensions(bytes)) {
        return size;
    }
    return readPngDimensions(bytes);
}

std::optional<QSize> imageDimensionsForDecode(QByteArrayView bytes)
{
    if (auto size = detectImageDimensions(bytes)) {
        return size;
    }
    return readWebpDimensions(bytes);
}

bool imageFitsForDecode(QByteArrayView bytes, int maxSide)
{
    const auto size = imageDimensionsForDecode(bytes);
    // An unknown size counts as not fitting.
    return size && size->width() <= maxSide && size->height() <= maxSide;
}

} // namespace tessivo
