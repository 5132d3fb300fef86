#pragma once

#include "linux/screen_grabber.h"

#include <QByteArray>
#include <QImage>

#include <optional>

namespace tessivo::native {

/// A finished picture: JPEG bytes and their pixel size.
struct EncodedFrame {
    QByteArray jpeg;
    int width = 0;
    int height = 0;
};

/// Scales a grab down to fit `maxDimension` on its longer side and encodes it
/// as a 4:2:0 JPEG with libjpeg-turbo, straight from the grab's memory when
/// no scaling is needed. One encoder per thread.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    /// `quality` 1..100. None when libjpeg-turbo fails.
    std::optional<EncodedFrame> encode(const GrabbedImage& image, int maxDimension, int quality);

    /// The size `width` x `height` takes within `maxDimension` (aspect kept,
    /// never enlarged, never below 1 pixel).
    static QSize fittedSize(int width, int height, int maxDimension);
    /// Maps the channel's quality (0.1..1.0, or a percentage above 1) to 1..100.
    static int qualityPercent(double quality);

private:
    void* m_handle;
    unsigned char* m_buffer = nullptr;
    unsigned long m_bufferSize = 0;
};

} // namespace tessivo::native
