#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tessivo {

/// Where the picture of a frame is drawn in the canvas (logical pixels): the
/// frame's shown size fitted inside at its aspect ratio and centred. A side
/// below 1 counts as 1, so a frame of unknown size is laid out as a square.
/// Drawing and input mapping both use this one rectangle.
QRectF canvasContainRect(QSizeF canvas, int frameWidth, int frameHeight, int quarterTurns);

/// Fractions of the rectangle for a position inside it; the right and the
/// bottom edge lines are outside, so a point never maps to exactly 1 here.
std::optional<QPointF> canvasNormalizeToRect(QPointF position, const QRectF& rect);

/// The position held inside the rectangle, edges included.
QPointF canvasClampToRect(QPointF position, const QRectF& rect);

/// Fractions of a position already held inside the rectangle; an edge gives 1.
QPointF canvasFractionsOfClamped(QPointF position, const QRectF& rect);

/// Least distance, in logical pixels, of a drag that is sent: 18 physical
/// pixels at the display's ratio (clamped to 1..3), halved.
qreal canvasDragThreshold(qreal devicePixelRatio);

} // namespace tessivo
