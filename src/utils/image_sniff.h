#pragma once

#include <QByteArrayView>
#include <QSize>

#include <optional>

namespace tessivo {

/// Whether the bytes begin like a JPEG, PNG or WebP file (at least 4 bytes).
/// Only the signature is looked at; the rest may still be broken.
bool looksLikeSupportedImage(QByteArrayView bytes);

/// Width and height of a JPEG, read from its frame header. The marker
/// segments are walked by their lengths, so a thumbnail inside an APPn
/// segment is skipped; the walk stops at the first scan. Both sides are
/// non-zero, or nothing.
std::optional<QSize> readJpegDimensions(QByteArrayView bytes);

/// Width and height from a PNG's header; both non-zero, or nothing.
std::optional<QSize> readPngDimensions(QByteArrayView bytes);

/// Width and height of a WebP file (lossy, lossless or extended form).
std::optional<QSize> readWebpDimensions(QByteArrayView bytes);

/// The size a frame reports: JPEG, then PNG. WebP sizes are not read here,
/// so a WebP frame without a header size stays 0 x 0.
std::optional<QSize> detectImageDimensions(QByteArrayView bytes);

/// The size a decoder would allocate for, for all three formats; read it
/// before decoding bytes from outside and refuse sides above `maxSide`.
std::optional<QSize> imageDimensionsForDecode(QByteArrayView bytes);

/// Whether the image's own size is known and at most `maxSide` per side.
bool imageFitsForDecode(QByteArrayView bytes, int maxSide = 16384);

} // namespace tessivo
