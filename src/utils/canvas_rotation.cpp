/*
 * Converts between shown and sent geometry for quarter-turn rotations; each mapping first reduces
 * the turn count with normalizedTurns.
 */
#include "utils/canvas_rotation.h"

namespace tessivo {

int CanvasRotation::normalizedTurns(int quarterTurns)
{
    const int turns = quarterTurns % 4;
    // C++ % keeps the sign, so -1 gives -1, which is lifted to 3.
    return turns < 0 ? turns + 4 : turns;
}

QSizeF CanvasRotation::displaySize(QSizeF size, int quarterTurns)
{
    return normalizedTurns(quarterTurns) % 2 == 1 ? size.transposed() : size;
}

QSize CanvasRotation::displaySize(QSize size, int quarterTurns)
{
    return normalizedTurns(quarterTurns) % 2 == 1 ? size.transposed() : size;
}

QPointF CanvasRotation::displayToFrame(QPointF point, int quarterTurns)
{
    const qreal x = point.x();
    const qreal y = point.y();
    switch (normalizedTurns(quarterTurns)) {
    case 1:
        // E.g. with one turn, the shown top-right (1, 0) maps to the frame's top-left (0, 0).
        return {y, 1 - x};
    case 2:
        return {1 - x, 1 - y};
    case 3:
        return {1 - y, x};
    default:
        return point;
    }
}

} // namespace tessivo
