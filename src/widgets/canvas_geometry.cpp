/*
 * Places a frame's picture inside the canvas and converts pointer positions between canvas
 * coordinates and fractions of that picture rectangle, plus the distance a drag must cover before
 * it is sent.
 */
#include "widgets/canvas_geometry.h"

#include "utils/canvas_rotation.h"

#include <algorithm>

namespace tessivo {

QRectF canvasContainRect(QSizeF canvas, int frameWidth, int frameHeight, int quarterTurns)
{
    const QSizeF content = CanvasRotation::displaySize(
        QSizeF(std::max(frameWidth, 1), std::max(frameHeight, 1)), quarterTurns);
    const QRectF whole(QPointF(0, 0), canvas);
    if (canvas.width() <= 0 || canvas.height() <= 0 || content.width() <= 0 ||
        content.height() <= 0) {
        return whole;
    }
    const qreal contentAspect = content.width() / content.height();
    const qreal canvasAspect = canvas.width() / canvas.height();
    // Content wider than the canvas fills its width and is centred vertically. For example, a
    // 400x300 canvas with a 1920x1080 frame gives aspects of about 1.78 and 1.33, so the height is
    // 225 and the top is 37.5; otherwise the height is filled and the picture is centred
    // horizontally.
    if (contentAspect > canvasAspect) {
        const qreal height = canvas.width() / contentAspect;
        return {0, (canvas.height() - height) / 2, canvas.width(), height};
    }
    const qreal width = contentAspect * canvas.height();
    return {(canvas.width() - width) / 2, 0, width, canvas.height()};
}

std::optional<QPointF> canvasNormalizeToRect(QPointF position, const QRectF& rect)
{
    // An empty rectangle has no fractions, so any position there counts as outside it.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return std::nullopt;
    }
    if (position.x() < rect.left() || position.x() >= rect.right() || position.y() < rect.top() ||
        position.y() >= rect.bottom()) {
        return std::nullopt;
    }
    return QPointF(std::clamp((position.x() - rect.left()) / rect.width(), 0.0, 1.0),
                   std::clamp((position.y() - rect.top()) / rect.height(), 0.0, 1.0));
}

QPointF canvasClampToRect(QPointF position, const QRectF& rect)
{
    // The upper bound is raised to the lower one for an inverted rectangle, since std::clamp needs
    // its lower bound not above its upper bound.
    return {std::clamp(position.x(), rect.left(), std::max(rect.left(), rect.right())),
            std::clamp(position.y(), rect.top(), std::max(rect.top(), rect.bottom()))};
}

QPointF canvasFractionsOfClamped(QPointF position, const QRectF& rect)
{
    if (rect.width() <= 0 || rect.height() <= 0) {
        return {0, 0};
    }
    return {std::clamp((position.x() - rect.left()) / rect.width(), 0.0, 1.0),
            std::clamp((position.y() - rect.top()) / rect.height(), 0.0, 1.0)};
}

qreal canvasDragThreshold(qreal devicePixelRatio)
{
    // For example, a ratio of 2 gives 18 logical pixels, and a ratio of 0.5 is raised to 1 and
    // gives 9.
    return std::clamp(devicePixelRatio, 1.0, 3.0) * 18.0 / 2.0;
}

} // namespace tessivo
