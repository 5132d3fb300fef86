#pragma once

#include "media/grabbed_image.h"

#include <QByteArrayView>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo {

/// Encodes areas of a picture as baseline 4:2:0 JPEGs with a restart
/// interval of its own choosing, with libjpeg-turbo's scanline API (the
/// TurboJPEG calls cannot set one). It takes the quantisation, Huffman
/// tables and DCT that tjCompress2 takes at the same quality, so an area
/// whose edges lie on MCU edges (or on the picture's own) encodes each
/// interval into the very bytes that interval has in an encode of the whole
/// picture with that restart interval. Kept between pictures; one thread
/// at a time.
class JpegTileCompressor {
public:
    JpegTileCompressor();
    ~JpegTileCompressor();
    JpegTileCompressor(const JpegTileCompressor&) = delete;
    JpegTileCompressor& operator=(const JpegTileCompressor&) = delete;

    /// Encodes `area` of `picture` at `quality` (1..100) with a restart
    /// marker every `restartMcus` MCUs (0: none): whether it did. The
    /// bytes stay until the next call.
    bool compress(const GrabbedImage& picture, const QRect& area, int quality, int restartMcus);
    QByteArrayView bytes() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tessivo
