#pragma once

#include <QtGlobal>

namespace tessivo {

/// Pixels of one grab in the layout of QImage::Format_RGB32 (bytes B, G, R, X).
struct GrabbedImage {
    const uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

} // namespace tessivo
