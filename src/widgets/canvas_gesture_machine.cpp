/*
 * Turns press, move, release and cancel calls into gesture signals through a four-state machine.
 * Two single-shot timers from the Clock time the long press and the held-back first tap. A tap
 * held back in m_pendingTap, together with m_secondTap, carries a first tap across to the next
 * press. A press must come first; move and release in idle do nothing.
 */
#include "widgets/canvas_gesture_machine.h"

#include "platform/clock.h"
#include "platform/clock_timer.h"

#include <QLineF>

#include <utility>

namespace tessivo {

CanvasGestureMachine::CanvasGestureMachine(const Clock& clock, QObject* parent, qint64 doubleTapMs,
                                           qint64 longPressMs)
    : QObject(parent), m_doubleTapMs(doubleTapMs), m_longPressMs(longPressMs),
      m_longPressTimer(clock.createTimer()), m_doubleTapTimer(clock.createTimer())
{
    m_longPressTimer->setSingleShot(true);
    m_doubleTapTimer->setSingleShot(true);
    connect(m_longPressTimer.get(), &ClockTimer::timeout, this,
            &CanvasGestureMachine::onLongPressTimeout);
    connect(m_doubleTapTimer.get(), &ClockTimer::timeout, this,
            &CanvasGestureMachine::onDoubleTapTimeout);
}

CanvasGestureMachine::~CanvasGestureMachine() = default;

void CanvasGestureMachine::setDoubleTapEnabled(bool enabled)
{
    m_doubleTapEnabled = enabled;
    // A tap already held back is reported at once, so it is not lost when the double-tap wait no
    // longer applies.
    if (!enabled) {
        flushPendingTap();
    }
}

void CanvasGestureMachine::press(QPointF position)
{
    if (m_state != State::idle) {
        // A release we never saw: the old gesture ends here, unreported.
        cancel();
    }
    m_secondTap = false;
    if (m_pendingTap) {
        // A press far from the held-back tap cannot finish a double tap, so that tap is reported
        // before the new press begins.
        if (QLineF(*m_pendingTap, position).length() <= doubleTapSlop) {
            m_secondTap = true;
        } else {
            flushPendingTap();
        }
    }
    m_state = State::down;
    m_downPosition = position;
    m_lastPosition = position;
    m_longPressTimer->start(m_longPressMs);
}

void CanvasGestureMachine::move(QPointF position)
{
    switch (m_state) {
    case State::down:
        // Movement exactly equal to the slop already makes a drag.
        if (QLineF(m_downPosition, position).length() < m_slop) {
            return;
        }
        m_longPressTimer->stop();
        // A second press that turns into a drag releases the first tap before dragStarted.
        if (m_secondTap) {
            flushPendingTap();
        }
        m_state = State::dragging;
        m_lastPosition = position;
        Q_EMIT dragStarted(m_downPosition);
        Q_EMIT dragUpdated(position);
        return;
    case State::dragging:
        m_lastPosition = position;
        Q_EMIT dragUpdated(position);
        return;
    case State::idle:
    case State::longPressed:
        return;
    }
}

void CanvasGestureMachine::release(QPointF position)
{
    const State state = m_state;
    // The state is set to idle before any signal, so handlers see isPressed() as false.
    m_state = State::idle;
    m_longPressTimer->stop();
    switch (state) {
    case State::down:
        if (m_secondTap) {
            m_secondTap = false;
            m_pendingTap.reset();
            m_doubleTapTimer->stop();
            Q_EMIT doubleTapped(position);
        } else if (m_doubleTapEnabled) {
            // With double taps on, the tap waits for the timer or for a second press.
            m_pendingTap = position;
            m_doubleTapTimer->start(m_doubleTapMs);
        } else {
            Q_EMIT tapped(position);
        }
        return;
    case State::dragging:
        // The final position is reported only if it differs from the last update.
        if (position != m_lastPosition) {
            Q_EMIT dragUpdated(position);
        }
        Q_EMIT dragEnded();
        return;
    case State::idle:
    case State::longPressed:
        return;
    }
}

void CanvasGestureMachine::cancel()
{
    const State state = m_state;
    m_state = State::idle;
    m_secondTap = false;
    m_longPressTimer->stop();
    // The held-back tap is left alone, so its timer still reports it later.
    if (state == State::dragging) {
        Q_EMIT dragCancelled();
    }
}

void CanvasGestureMachine::onLongPressTimeout()
{
    if (m_state != State::down) {
        return;
    }
    // A second press held long enough reports the first tap before the long press.
    if (m_secondTap) {
        m_secondTap = false;
        flushPendingTap();
    }
    m_state = State::longPressed;
    Q_EMIT longPressed(m_downPosition);
}

void CanvasGestureMachine::onDoubleTapTimeout()
{
    // A second press still down goes on as a press of its own.
    m_secondTap = false;
    flushPendingTap();
}

void CanvasGestureMachine::flushPendingTap()
{
    m_doubleTapTimer->stop();
    // Clearing the pending tap before emitting means a handler that calls back in cannot report
    // the same tap twice.
    if (const std::optional<QPointF> tap = std::exchange(m_pendingTap, std::nullopt)) {
        Q_EMIT tapped(*tap);
    }
}

} // namespace tessivo
