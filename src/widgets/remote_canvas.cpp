/*
 * Shows the remote screen. setFrame takes encoded bytes and the frame size and bumps a serial on
 * each content change. Decodes are queued to CanvasDecodeWorker, sized to the device pixels the
 * picture covers and turned to the frame's orientation. onDecoded keeps the newest usable result
 * and repaints only the changed rows when it can. paintEvent blacks out the bars and draws the
 * picture by converting planes straight into the backing image, by copying pixel for pixel, or by
 * scaling and rotating. Mouse input goes through CanvasGestureMachine, and its taps, long presses
 * and drags are mapped into frame coordinates before being emitted. A placeholder covers the
 * canvas while there is no picture, and two badges show the frame size and a lost connection.
 */
#include "widgets/remote_canvas.h"

#include "platform/clock.h"
#include "ui/ts_type_scale.h"
#include "utils/canvas_rotation.h"
#include "utils/debug_log.h"
#include "utils/image_sniff.h"
#include "widgets/canvas_badge.h"
#include "widgets/canvas_geometry.h"
#include "widgets/canvas_gesture_machine.h"
#include "widgets/canvas_placeholder.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
constexpr qreal sizeBadgeTop = 12;
constexpr qreal badgeRight = 18;
constexpr qreal connectionBadgeTop = 18;
constexpr int badgeGap = 6;

} // namespace

RemoteCanvas::RemoteCanvas(const QString& sessionId, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_worker(std::make_unique<CanvasDecodeWorker>(maxDecodeSide)),
      m_gestures(new CanvasGestureMachine(clock, this)), m_placeholder(new CanvasPlaceholder(this)),
      m_sizeBadge(new CanvasBadge(this)), m_connectionBadge(new CanvasBadge(this))
{
    // paintEvent covers every pixel it is asked for, with black or picture, so Qt need not clear
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves matter only with the button held, which the widget receives without tracking.
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_placeholder->setSessionId(sessionId);
    m_sizeBadge->hide();
    m_connectionBadge->hide();

    connect(m_worker.get(), &CanvasDecodeWorker::decoded, this, &RemoteCanvas::onDecoded);
    connect(m_gestures, &CanvasGestureMachine::tapped, this, &RemoteCanvas::onTap);
    connect(m_gestures, &CanvasGestureMachine::doubleTapped, this,
            [this] { Q_EMIT doubleTapped(); });
    connect(m_gestures, &CanvasGestureMachine::longPressed, this, &RemoteCanvas::onLongPress);
    connect(m_gestures, &CanvasGestureMachine::dragStarted, this, &RemoteCanvas::onDragStart);
    connect(m_gestures, &CanvasGestureMachine::dragUpdated, this, &RemoteCanvas::onDragUpdate);
    connect(m_gestures, &CanvasGestureMachine::dragEnded, this, &RemoteCanvas::onDragEnd);
    // A cancelled drag clears both points, so a later dragEnded emits nothing.
    connect(m_gestures, &CanvasGestureMachine::dragCancelled, this, [this] {
        m_dragStart.reset();
        m_dragCurrent.reset();
    });
    // Places the placeholder and badges for the empty state before the first frame.
    relayout();
}

RemoteCanvas::~RemoteCanvas() = default;

void RemoteCanvas::setSessionId(const QString& sessionId)
{
    m_placeholder->setSessionId(sessionId);
}

void RemoteCanvas::setDoubleTapEnabled(bool enabled)
{
    m_gestures->setDoubleTapEnabled(enabled);
}

qreal RemoteCanvas::dragThreshold() const
{
    // The slop is scaled by the device pixel ratio.
    return canvasDragThreshold(devicePixelRatioF());
}

void RemoteCanvas::setFrame(const QByteArray& bytes, int width, int height)
{
    const bool hadPicture = hasPicture();
    // Shared data is ruled out cheaply first. Resending the same buffer never counts as a change,
    // and a full compare runs only for distinct buffers.
    const bool bytesChanged = !bytes.isSharedWith(m_bytes) && bytes != m_bytes;
    const bool sizeChanged = width != m_frameWidth || height != m_frameHeight;
    m_bytes = bytes;
    m_frameWidth = width;
    m_frameHeight = height;
    if (bytesChanged) {
        // Same bytes resent keep the serial, so they neither decode nor repaint again.
        ++m_serial;
    }
    if (!hasPicture()) {
        // Leaving the picture view: a later picture starts from nothing,
        // and decodes still under way are dropped when they come back.
        m_firstSerial = m_serial + 1;
        m_picture = QImage();
        m_planes = {};
        m_planesImage = QImage();
        m_pictureTicket = 0;
        m_requested.reset();
        m_decodeFailed = false;
        m_dragStart.reset();
        m_dragCurrent.reset();
    }
    // The layout changes when entering or leaving the picture view, or when the frame size
    // changes.
    if (hadPicture != hasPicture() || sizeChanged) {
        relayout();
    }
    if (bytesChanged && hasPicture()) {
        // The picture repaints when the decode comes back, not before.
        scheduleDecode();
    }
}

void RemoteCanvas::scheduleDecode()
{
    // Coalesces bursts: at most one queued decode per loop turn, however many frames arrive. While
    // hidden nothing is queued, and showEvent catches up.
    if (m_decodeScheduled || !isVisible()) {
        return;
    }
    m_decodeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag is cleared before the request, so a frame arriving later can queue a new
            // turn.
            m_decodeScheduled = false;
            requestDecode();
        },
        Qt::QueuedConnection);
}

void RemoteCanvas::requestDecode()
{
    if (!hasPicture() || !isVisible()) {
        return;
    }
    const Request wanted{m_serial, decodeTargetSize(), m_deviceFormat, devicePixelRatioF()};
    // A request equal to the last one is not resubmitted, so the requestDecode call in each paint
    // costs only this comparison.
    if (m_requested == wanted) {
        return;
    }
    m_requested = wanted;
    // Each submit takes a new ticket, so results can be ordered even for the same serial.
    m_worker->submit({wanted.serial, ++m_ticket, m_bytes, wanted.target, wanted.format,
                      wanted.devicePixelRatio, true});
}

void RemoteCanvas::onDecoded(const CanvasDecodeWorker::Result& result)
{
    if (result.ticket > m_answeredTicket) {
        // Tracks the highest ticket answered, even for results dropped below.
        m_answeredTicket = result.ticket;
    }
    // Drops stale work: results from before the current picture view began, or older than the
    // picture already shown.
    if (!hasPicture() || result.serial < m_firstSerial || result.serial < m_pictureSerial) {
        return;
    }
    ++m_decodedFrames;
    if (result.picture.isNull() && result.planes.isNull()) {
        // Only the latest frame's failure shows; a failed re-decode of the
        // picture already shown (new size) keeps it.
        if (result.serial == m_serial && (result.serial != m_pictureSerial || !hasDecoded())) {
            m_decodeFailed = true;
            update(m_pictureRect.toAlignedRect());
        }
        return;
    }
    // Only the rows that changed when the picture is the one shown with a
    // few rows new: copying the rest to the screen again is most of a
    // small change's cost.
    const QSize size = result.planes.isNull() ? result.picture.size() : result.planes.size();
    // Partial repaint needs four things: the result built on the very decode shown (baseTicket),
    // no error on screen, a non-empty row range, and an unchanged size.
    const bool fewRows = result.baseTicket != 0 && result.baseTicket == m_pictureTicket &&
                         !m_decodeFailed && result.changedFrom < result.changedTo &&
                         pictureSize() == size;
    m_picture = result.picture;
    m_planes = result.planes;
    // Drops the cached RGB conversion of the previous planes; rgbPicture rebuilds it on demand.
    m_planesImage = QImage();
    m_pictureSerial = result.serial;
    m_pictureTicket = result.ticket;
    m_decodedSize = result.decodedSize;
    m_decodeFailed = false;
    // Painted now rather than a loop turn later: the frame has waited for
    // its decode already, and nothing else is drawn per frame.
    repaint(fewRows ? shownRows(result.changedFrom, result.changedTo)
                    : m_pictureRect.toAlignedRect());
}

QPointF RemoteCanvas::pictureOrigin() const
{
    const qreal ratio = devicePixelRatioF();
    // Snaps to the device pixel grid. For example, left 10.3 at ratio 2 is 20.6, which rounds to
    // 21 and gives 10.5.
    return {std::round(m_pictureRect.left() * ratio) / ratio,
            std::round(m_pictureRect.top() * ratio) / ratio};
}

bool RemoteCanvas::paintsPixelForPixel() const
{
    // True only when the picture is unrotated and decoded at exactly the size it is shown.
    return CanvasRotation::normalizedTurns(m_status.quarterTurns) == 0 &&
           pictureSize() == decodeTargetSize();
}

QRect RemoteCanvas::shownRows(int from, int to) const
{
    if (!paintsPixelForPixel()) {
        return m_pictureRect.toAlignedRect();
    }
    const qreal ratio = devicePixelRatioF();
    const QPointF at = pictureOrigin();
    // Rows are in device pixels. Rows 100 to 120 at ratio 2 become a strip from 50 to 60 logical
    // pixels below the origin.
    const QRectF rows(at.x(), at.y() + from / ratio, pictureSize().width() / ratio,
                      (to - from) / ratio);
    // Rounded outward, then kept inside the picture.
    return rows.toAlignedRect() & m_pictureRect.toAlignedRect();
}

void RemoteCanvas::setStatus(const RemoteCanvasStatus& status)
{
    if (status == m_status) {
        return;
    }
    const bool turnsChanged = status.quarterTurns != m_status.quarterTurns;
    m_status = status;
    m_placeholder->setStatusText(status.statusText);
    // A turn moves the picture rect itself; other changes only affect the placeholder text and the
    // badges.
    if (turnsChanged) {
        relayout();
    } else {
        placeBadges();
    }
}

void RemoteCanvas::resizeEvent(QResizeEvent*)
{
    relayout();
}

void RemoteCanvas::showEvent(QShowEvent*)
{
    // Frames that came while hidden were not decoded.
    if (hasPicture()) {
        scheduleDecode();
    }
}

void RemoteCanvas::relayout()
{
    m_pictureRect =
        canvasContainRect(QSizeF(size()), m_frameWidth, m_frameHeight, m_status.quarterTurns);
    m_placeholder->setGeometry(rect());
    m_placeholder->setVisible(!hasPicture());
    placeBadges();
    update();
}

void RemoteCanvas::placeBadges()
{
    // The connection badge shows only over a picture whose remote is offline: a progress ring
    // while reconnecting, a broken link otherwise.
    const bool offline = hasPicture() && !m_status.remoteOnline;
    if (offline) {
        m_connectionBadge->setContent(m_status.reconnecting ? CanvasBadge::Indicator::progressRing
                                                            : CanvasBadge::Indicator::linkBroken,
                                      m_status.statusText);
        m_connectionBadge->move(
            static_cast<int>(std::lround(width() - badgeRight - m_connectionBadge->width())),
            static_cast<int>(connectionBadgeTop));
    }
    m_connectionBadge->setVisible(offline);

    const bool sized = hasPicture() && m_frameWidth >= 1 && m_frameHeight >= 1;
    if (sized) {
        m_sizeBadge->setContent(CanvasBadge::Indicator::none,
                                u"%1 × %2"_s.arg(m_frameWidth).arg(m_frameHeight));
        int top = static_cast<int>(std::lround(m_pictureRect.top() + sizeBadgeTop));
        if (offline) {
            // Both hang from the right edge; the size goes below the status
            // rather than under it.
            top = std::max(top, m_connectionBadge->geometry().bottom() + 1 + badgeGap);
        }
        m_sizeBadge->move(
            static_cast<int>(std::lround(width() - badgeRight - m_sizeBadge->width())), top);
    }
    m_sizeBadge->setVisible(sized);
}

QSize RemoteCanvas::decodeTargetSize() const
{
    // Device pixels, turned into the frame's orientation and rounded up, so a width of 400.5 asks
    // for 401.
    const QSizeF shown = m_pictureRect.size() * devicePixelRatioF();
    const QSizeF frame = CanvasRotation::displaySize(shown, m_status.quarterTurns);
    return {static_cast<int>(std::ceil(frame.width())),
            static_cast<int>(std::ceil(frame.height()))};
}

void RemoteCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!hasPicture()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    if (QPaintDevice* device = painter.paintEngine()->paintDevice();
        device && device->devType() == QInternal::Image) {
        // Remembers the backing image's pixel format so the next decode can match it. Painting to
        // any other device keeps the last known format.
        m_deviceFormat =
            CanvasDecodeWorker::pictureFormatFor(static_cast<QImage*>(device)->format());
    }
    // A new size (or a first paint after being hidden) asks for a decode
    // that fits; until it is back the picture shown is scaled.
    requestDecode();
    const bool drawn = !m_decodeFailed && hasDecoded();
    // Black only where the picture does not cover every pixel: the bars and
    // the picture's fractional edge pixels.
    const QRect covered(QPoint(static_cast<int>(std::ceil(m_pictureRect.left())),
                               static_cast<int>(std::ceil(m_pictureRect.top()))),
                        QPoint(static_cast<int>(std::floor(m_pictureRect.right())) - 1,
                               static_cast<int>(std::floor(m_pictureRect.bottom())) - 1));
    const QRegion black =
        drawn ? QRegion(event->rect()).subtracted(covered) : QRegion(event->rect());
    for (const QRect& part : black) {
        painter.fillRect(part, Qt::black);
    }
    // On a failed decode, only the message is drawn over black.
    if (m_decodeFailed) {
        painter.setPen(QColor(255, 255, 255, 180));
        painter.setFont(tsFont(TsTextRole::bodyMedium));
        painter.drawText(m_pictureRect, Qt::AlignCenter | Qt::TextWordWrap,
                         u"画面解码失败，正在等待下一帧"_s);
        return;
    }
    if (!drawn) {
        return;
    }
    const int turns = CanvasRotation::normalizedTurns(m_status.quarterTurns);
    const qreal ratio = devicePixelRatioF();
    if (paintPlanesInto(painter, event->region())) {
        // Converted where it is shown: no RGB picture is made and copied.
    } else if (paintsPixelForPixel()) {
        // Already at the shown size: copied to the nearest device pixel
        // rather than filtered again.
        painter.drawImage(pictureOrigin(), rgbPicture());
    } else {
        const QImage& picture = rgbPicture();
        const QSizeF target = CanvasRotation::displaySize(m_pictureRect.size(), turns);
        // Smoothing is switched off when the picture already has exactly the target's device size.
        const bool exact = QSizeF(picture.size()) == target * ratio;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
        if (turns == 0) {
            painter.drawImage(m_pictureRect, picture);
        } else {
            painter.translate(m_pictureRect.center());
            // Rotates about the rect's centre. The target size is in frame orientation, so it is
            // centred on the origin before drawing.
            painter.rotate(90.0 * turns);
            painter.drawImage(QRectF(QPointF(-target.width() / 2, -target.height() / 2), target),
                              picture);
        }
    }
    // Counts each decoded picture once, however many times it is painted.
    if (m_paintedSerial != m_pictureSerial) {
        m_paintedSerial = m_pictureSerial;
        ++m_paintedFrames;
    }
}

const QImage& RemoteCanvas::rgbPicture()
{
    // The planes are converted to RGB lazily and cached in m_planesImage until onDecoded clears
    // it.
    if (m_planes.isNull()) {
        return m_picture;
    }
    if (m_planesImage.isNull()) {
        m_planesImage = m_planes.toImage();
    }
    return m_planesImage;
}

bool RemoteCanvas::paintPlanesInto(QPainter& painter, const QRegion& region)
{
    if (m_planes.isNull() || !paintsPixelForPixel()) {
        return false;
    }
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) {
        return false;
    }
    auto* target = static_cast<QImage*>(device);
    // Only where the painter maps the canvas onto the device by its pixel
    // ratio and a whole number of device pixels.
    const QTransform transform = painter.deviceTransform();
    const qreal ratio = devicePixelRatioF();
    const QPointF origin = transform.map(pictureOrigin());
    if (!CanvasPlanarPicture::convertsInto(target->format()) ||
        transform.type() > QTransform::TxScale || !qFuzzyCompare(transform.m11(), ratio) ||
        !qFuzzyCompare(transform.m22(), ratio) ||
        !qFuzzyCompare(target->devicePixelRatio(), ratio) ||
        std::abs(origin.x() - std::round(origin.x())) > 1e-6 ||
        std::abs(origin.y() - std::round(origin.y())) > 1e-6) {
        return false;
    }
    const QPoint at(int(std::round(origin.x())), int(std::round(origin.y())));
    // The paint region in device pixels, cut to the picture, the image bounds and any system clip.
    QRegion area = transform.map(region) & QRect(at, m_planes.size()) & target->rect();
    if (const QRegion clip = engine->systemClip(); !clip.isEmpty()) {
        area &= clip;
    }
    for (const QRect& part : area) {
        // Each part is shifted back into the planes' own coordinates as the source.
        m_planes.convertInto(*target, part.translated(-at), part.topLeft());
    }
    return true;
}

std::optional<QPointF> RemoteCanvas::mapToFrame(QPointF position) const
{
    // A position on the black bars gives nullopt, so taps there are ignored.
    const std::optional<QPointF> shown = canvasNormalizeToRect(position, m_pictureRect);
    if (!shown) {
        return std::nullopt;
    }
    return CanvasRotation::displayToFrame(*shown, m_status.quarterTurns);
}

void RemoteCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Ignored so other buttons can propagate to the parent.
        event->ignore();
        return;
    }
    // The slop is refreshed on each press, since the ratio can change when the window moves
    // between screens.
    m_gestures->setSlop(dragThreshold());
    m_gestures->press(event->position());
}

void RemoteCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    m_gestures->move(event->position());
}

void RemoteCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_gestures->release(event->position());
}

void RemoteCanvas::hideEvent(QHideEvent*)
{
    // Hiding abandons any gesture in progress, so no tap or drag completes afterwards.
    m_gestures->cancel();
}

void RemoteCanvas::onTap(QPointF position)
{
    if (!hasPicture()) {
        return;
    }
    const std::optional<QPointF> point = mapToFrame(position);
    if (!point) {
        return;
    }
    debugPrint(tags::app, u"tap at %1, %2"_s.arg(point->x(), 0, 'f', 3).arg(point->y(), 0, 'f', 3));
    Q_EMIT tapped(*point);
}

void RemoteCanvas::onLongPress(QPointF position)
{
    if (!hasPicture()) {
        return;
    }
    if (const std::optional<QPointF> point = mapToFrame(position)) {
        Q_EMIT longPressed(*point);
    }
}

void RemoteCanvas::onDragStart(QPointF position)
{
    // A drag counts only if it starts inside the picture.
    if (hasPicture() && canvasNormalizeToRect(position, m_pictureRect)) {
        m_dragStart = position;
        m_dragCurrent = position;
    } else {
        m_dragStart.reset();
        m_dragCurrent.reset();
    }
}

void RemoteCanvas::onDragUpdate(QPointF position)
{
    if (!m_dragStart) {
        return;
    }
    // Later points are clamped to the picture's edge, so leaving it keeps the drag alive.
    m_dragCurrent = canvasClampToRect(position, m_pictureRect);
}

void RemoteCanvas::onDragEnd()
{
    const std::optional<QPointF> start = std::exchange(m_dragStart, std::nullopt);
    const std::optional<QPointF> end = std::exchange(m_dragCurrent, std::nullopt);
    // Drags shorter than the threshold emit nothing.
    if (!start || !end || QLineF(*start, *end).length() < dragThreshold()) {
        return;
    }
    const std::optional<QPointF> startShown = canvasNormalizeToRect(*start, m_pictureRect);
    if (!startShown) {
        return;
    }
    // The end point is taken as clamped fractions, so it always lands inside the frame.
    const QPointF endShown = canvasFractionsOfClamped(*end, m_pictureRect);
    Q_EMIT dragged(CanvasRotation::displayToFrame(*startShown, m_status.quarterTurns),
                   CanvasRotation::displayToFrame(endShown, m_status.quarterTurns));
}

} // namespace tessivo
