#pragma once

#include "models/remote_frame_data.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace tessivo {

class CanvasBadge;
class CanvasGestureMachine;
class CanvasJpegDecoder;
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
/// A frame is decoded only when it is painted, at the size it is shown, and
/// only after the image's own size was read and found sane; the previous
/// picture stays until a new one decodes.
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
    /// Frames whose picture reached the screen.
    int paintedFrames() const { return m_paintedFrames; }
    /// Frames decoded, successfully or not.
    int decodedFrames() const { return m_decodedFrames; }
    /// Pixel size the latest picture was decoded at (before scaling to the
    /// shown size), or empty.
    QSize decodedSize() const { return m_picture.isNull() ? QSize() : m_decodedSize; }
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

private:
    void relayout();
    void placeBadges();
    /// Decodes the pending bytes (or re-decodes for a new size) before a paint.
    void decodeIfNeeded();
    QSize decodeTargetSize() const;
    QImage decodeFrame(const QByteArray& bytes, QSize target);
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

    QImage m_picture;
    /// Bytes and target size the current picture (or failure) belongs to.
    QByteArray m_decodedBytes;
    QSize m_decodedTarget;
    QSize m_decodedSize;
    bool m_decodeFailed = false;
    bool m_newFrame = false;
    int m_paintedFrames = 0;
    int m_decodedFrames = 0;

    std::optional<QPointF> m_dragStart;
    std::optional<QPointF> m_dragCurrent;

    std::unique_ptr<CanvasJpegDecoder> m_jpeg;
    CanvasGestureMachine* m_gestures;
    CanvasPlaceholder* m_placeholder;
    CanvasBadge* m_sizeBadge;
    CanvasBadge* m_connectionBadge;
};

} // namespace tessivo
