#pragma once

#include <QPointF>
#include <QSize>
#include <QSizeF>

namespace tessivo {

/// Maps sizes and points between the picture as shown (turned clockwise by
/// whole quarter turns) and the frame as the peer sent it.
class CanvasRotation {
public:
    /// The shown size: width and height exchanged for an odd number of turns.
    static QSizeF displaySize(QSizeF size, int quarterTurns);
    static QSize displaySize(QSize size, int quarterTurns);

    /// A point in fractions of the shown picture, as fractions of the frame.
    /// Turns are taken modulo 4, negative ones included.
    static QPointF displayToFrame(QPointF point, int quarterTurns);

    /// quarterTurns reduced to 0..3.
    static int normalizedTurns(int quarterTurns);
};

} // namespace tessivo
