#pragma once

#include <QObject>
#include <QPointF>

#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;

/// Tells taps, double taps, long presses and drags of one pointer apart.
/// Pure: fed with press/move/release in logical pixels, timed by a Clock.
///
/// Order of reports: a tap on release; a long press once while still held;
/// a drag as started, updates, then ended or cancelled. A press that moved
/// as far as the slop is a drag and never a tap or long press. With double taps
/// enabled a tap is held back for the double-tap interval: a second tap
/// close by within it reports a double tap and no tap at all; a second press
/// that turns into anything else lets the first tap out first.
class CanvasGestureMachine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultDoubleTapMs = 300;
    static constexpr qint64 defaultLongPressMs = 500;
    /// How far from the first tap the second may land to make a double tap.
    static constexpr qreal doubleTapSlop = 100;

    explicit CanvasGestureMachine(const Clock& clock, QObject* parent = nullptr,
                                  qint64 doubleTapMs = defaultDoubleTapMs,
                                  qint64 longPressMs = defaultLongPressMs);
    ~CanvasGestureMachine() override;

    /// Movement, in logical pixels, from which on a press is a drag.
    void setSlop(qreal slop) { m_slop = slop; }
    qreal slop() const { return m_slop; }
    void setDoubleTapEnabled(bool enabled);
    bool doubleTapEnabled() const { return m_doubleTapEnabled; }

    void press(QPointF position);
    void move(QPointF position);
    void release(QPointF position);
    /// The pointer went away (grab lost, window hidden).
    void cancel();

    bool isDragging() const { return m_state == State::dragging; }
    bool isPressed() const { return m_state != State::idle; }

Q_SIGNALS:
    void tapped(QPointF position);
    void doubleTapped(QPointF position);
    void longPressed(QPointF position);
    /// Starts at the press position.
    void dragStarted(QPointF position);
    void dragUpdated(QPointF position);
    void dragEnded();
    void dragCancelled();

private:
    enum class State { idle, down, longPressed, dragging };

    void onLongPressTimeout();
    void onDoubleTapTimeout();
    /// Lets a held-back tap out now.
    void flushPendingTap();

    qint64 m_doubleTapMs;
    qint64 m_longPressMs;
    qreal m_slop = 9;
    bool m_doubleTapEnabled = false;
    State m_state = State::idle;
    QPointF m_downPosition;
    QPointF m_lastPosition;
    std::optional<QPointF> m_pendingTap;
    /// The current press may finish a double tap.
    bool m_secondTap = false;
    std::unique_ptr<ClockTimer> m_longPressTimer;
    std::unique_ptr<ClockTimer> m_doubleTapTimer;
};

} // namespace tessivo
