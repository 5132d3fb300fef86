#pragma once

#include "models/remote_frame_data.h"
#include "widgets/canvas_decode_worker.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;
class QRegion;

#include <memory>
#include <optional>

namespace tessivo {

class CanvasBadge;
class CanvasGestureMachine;
class CanvasPlaceholder;
class Clock;

/// What the canvas shows beside the picture, as the session holder has it.
struct RemoteCanvasStatus {
    QString statusText = QStringLiteral("未连接");
    bool remoteOnline = true;
    /// The session is reconnecting (the badge spins instead of showing a
    /// broken link).
    bool reconnecting = false;
    /// Clockwise quarter turns of the picture.
    int quarterTurns = 0;

    bool operator==(const RemoteCanvasStatus&) const = default;
};

/// Shows the peer's latest picture letterboxed on black and reports pointer
/// gestures on it as points in fractions of the frame (0..1 from its top
/// left). Sends nothing itself.
///
/// Frames are decoded on the canvas's own worker thread, only while the
/// canvas is visible, at the size they are shown and only after the image's
/// own size was read and found sane; the latest frame wins and the previous
/// picture stays until a newer one decodes. A 4:2:0 JPEG comes back as its
/// planes at the shown size, converted to RGB straight into the window's
/// pixels where the paint covers them.
class RemoteCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxDecodeSide = 16384;

    explicit RemoteCanvas(const QString& sessionId, const Clock& clock, QWidget* parent = nullptr);
    ~RemoteCanvas() override;

    /// The latest frame; empty bytes mean there is no picture.
    void setFrame(const QByteArray& bytes, int width, int height);
    void setFrame(const RemoteFrameData& frame)
    {
        setFrame(frame.bytes, frame.width, frame.height);
    }
    void clearFrame() { setFrame(QByteArray(), 0, 0); }
    void setStatus(const RemoteCanvasStatus& status);
    void setSessionId(const QString& sessionId);
    /// While a double-tap handler is attached, single taps wait out the
    /// double-tap interval.
    void setDoubleTapEnabled(bool enabled);

    /// Where the picture is drawn; input maps through the same rectangle.
    QRectF pictureRect() const { return m_pictureRect; }
    bool hasPicture() const { return !m_bytes.isEmpty(); }
    /// The latest bytes could not be decoded (shown once painted).
    bool decodeFailed() const { return m_decodeFailed; }
    /// A decode was handed to the worker and its result has not come back.
    bool decodePending() const { return m_ticket != m_answeredTicket; }
    /// Frames whose picture reached the screen.
    int paintedFrames() const { return m_paintedFrames; }
    /// Numbers of the latest frame handed in and of the frame whose
    /// picture was painted last; they rise by one per new frame.
    quint64 frameSerial() const { return m_serial; }
    quint64 paintedSerial() const { return m_paintedSerial; }
    /// Frames decoded, successfully or not.
    int decodedFrames() const { return m_decodedFrames; }
    /// Pixel size the latest picture was decoded at (before scaling to the
    /// shown size), or empty.
    QSize decodedSize() const { return hasDecoded() ? m_decodedSize : QSize(); }
    qreal dragThreshold() const;

    CanvasBadge* sizeBadge() const { return m_sizeBadge; }
    CanvasBadge* connectionBadge() const { return m_connectionBadge; }
    CanvasPlaceholder* placeholder() const { return m_placeholder; }
    CanvasGestureMachine* gestures() const { return m_gestures; }

Q_SIGNALS:
    void tapped(QPointF point);
    void longPressed(QPointF point);
    void dragged(QPointF start, QPointF end);
    /// A double tap anywhere on the canvas; nothing goes to the peer.
    void doubleTapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Request {
        quint64 serial = 0;
        QSize target;
        QImage::Format format = QImage::Format_RGB32;
        qreal devicePixelRatio = 1;
        bool operator==(const Request&) const = default;
    };

    void relayout();
    void placeBadges();
    /// Hands the latest bytes to the worker unless that decode (same frame,
    /// size and format) was already asked for.
    void requestDecode();
    /// Asks for a decode once the current event is handled, so a burst of
    /// frames costs one.
    void scheduleDecode();
    void onDecoded(const CanvasDecodeWorker::Result& result);
    QSize decodeTargetSize() const;
    /// A decoded picture is at hand, as RGB or as planes.
    bool hasDecoded() const { return !m_picture.isNull() || !m_planes.isNull(); }
    QSize pictureSize() const { return m_planes.isNull() ? m_picture.size() : m_planes.size(); }
    /// The picture in RGB, converted from its planes once when it came as
    /// those (for paints that turn or scale it).
    const QImage& rgbPicture();
    /// Converts the planes straight into the paint device where the
    /// picture is drawn pixel for pixel onto a 32-bit image: whether it did.
    bool paintPlanesInto(QPainter& painter, const QRegion& region);
    /// The picture is drawn at its own size, unturned, from this point.
    bool paintsPixelForPixel() const;
    QPointF pictureOrigin() const;
    /// Where rows [from, to) of the picture are on the canvas (all of it
    /// when the picture is not drawn pixel for pixel).
    QRect shownRows(int from, int to) const;
    std::optional<QPointF> mapToFrame(QPointF position) const;

    void onTap(QPointF position);
    void onLongPress(QPointF position);
    void onDragStart(QPointF position);
    void onDragUpdate(QPointF position);
    void onDragEnd();

    QByteArray m_bytes;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    RemoteCanvasStatus m_status;
    QRectF m_pictureRect;

    /// Numbers the frames; results of frames before `m_firstSerial` (the
    /// first of the current run of pictures) are dropped.
    quint64 m_serial = 0;
    quint64 m_firstSerial = 1;
    std::optional<Request> m_requested;
    /// The latest request handed to the worker, and the latest answered.
    quint64 m_ticket = 0;
    quint64 m_answeredTicket = 0;
    bool m_decodeScheduled = false;
    QImage::Format m_deviceFormat = QImage::Format_RGB32;

    QImage m_picture;
    /// Or the picture as its planes, and their RGB conversion once needed.
    CanvasPlanarPicture m_planes;
    QImage m_planesImage;
    quint64 m_pictureSerial = 0;
    quint64 m_pictureTicket = 0;
    quint64 m_paintedSerial = 0;
    QSize m_decodedSize;
    bool m_decodeFailed = false;
    int m_paintedFrames = 0;
    int m_decodedFrames = 0;

    std::optional<QPointF> m_dragStart;
    std::optional<QPointF> m_dragCurrent;

    std::unique_ptr<CanvasDecodeWorker> m_worker;
    CanvasGestureMachine* m_gestures;
    CanvasPlaceholder* m_placeholder;
    CanvasBadge* m_sizeBadge;
    CanvasBadge* m_connectionBadge;
};

} // namespace tessivo
