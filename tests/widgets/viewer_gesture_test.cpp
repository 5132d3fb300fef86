/*
 * Drives the gesture machine with scripted presses, moves, releases, waits and cancels on a fake
 * clock, and checks the signals it emits in order. run() wires every signal into a text log and
 * replays a script step by step. It then advances the clock so that a tap held back for a possible
 * double tap is emitted before the log is compared. The second test checks the double-tap interval
 * boundary and that no timer is left running afterwards.
 */
#include "widgets/canvas_gesture_machine.h"

#include "support/fake_clock.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

/// One step of a pointer script.
struct Step {
    // Only press, move and release read x and y; only wait reads ms, which advances the fake clock
    // instead of calling the machine.
    enum Kind { press, move, release, wait, cancel } kind;
    qreal x = 0;
    qreal y = 0;
    qint64 ms = 0;
};
// Builders keep scripts short; unset fields stay zero, so P(10, 10) is a press at 10,10 with ms 0.
Step P(qreal x, qreal y)
{
    return {Step::press, x, y};
}
Step M(qreal x, qreal y)
{
    return {Step::move, x, y};
}
Step R(qreal x, qreal y)
{
    return {Step::release, x, y};
}
Step W(qint64 ms)
{
    return {Step::wait, 0, 0, ms};
}
Step C()
{
    return {Step::cancel};
}

// QString::arg prints the doubles without trailing zeros, so (18.9, 10) becomes 18.9,10 and
// matches the expected strings.
QString at(QPointF p)
{
    return u"%1,%2"_s.arg(p.x()).arg(p.y());
}

/// Runs a script and returns what the machine reported, in order.
QStringList run(const std::vector<Step>& script, bool doubleTap)
{
    FakeClock clock;
    CanvasGestureMachine machine(clock);
    // With slop 9, a move of 8.9 still counts as a tap and a move of exactly 9 starts a drag, as
    // the table below shows.
    machine.setSlop(9);
    machine.setDoubleTapEnabled(doubleTap);
    QStringList log;
    QObject::connect(&machine, &CanvasGestureMachine::tapped,
                     [&](QPointF p) { log << u"tap "_s + at(p); });
    QObject::connect(&machine, &CanvasGestureMachine::doubleTapped,
                     [&](QPointF p) { log << u"double "_s + at(p); });
    QObject::connect(&machine, &CanvasGestureMachine::longPressed,
                     [&](QPointF p) { log << u"long "_s + at(p); });
    QObject::connect(&machine, &CanvasGestureMachine::dragStarted,
                     [&](QPointF p) { log << u"start "_s + at(p); });
    QObject::connect(&machine, &CanvasGestureMachine::dragUpdated,
                     [&](QPointF p) { log << u"update "_s + at(p); });
    QObject::connect(&machine, &CanvasGestureMachine::dragEnded, [&] { log << u"end"_s; });
    QObject::connect(&machine, &CanvasGestureMachine::dragCancelled, [&] { log << u"cancel"_s; });
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::press:
            machine.press({step.x, step.y});
            break;
        case Step::move:
            machine.move({step.x, step.y});
            break;
        case Step::release:
            machine.release({step.x, step.y});
            break;
        case Step::wait:
            clock.advance(step.ms);
            break;
        case Step::cancel:
            machine.cancel();
            break;
        }
    }
    // This wait is longer than both the double-tap interval and the long-press time, so a tap
    // still held back comes out and shows in the log.
    clock.advance(2000); // let anything held back out
    return log;
}

} // namespace

// The rows rely on these timings. A 500 ms hold is a long press and 499 ms is not. With double
// taps on, a second tap 150 ms later and near the first becomes one double tap at the second
// position. A second tap after 300 ms, far away, dragging or held long lets the first tap out
// before its own gesture. Drags report their start at the press point, not where the slop was
// crossed.
TEST(CanvasGestureMachine, TellsGesturesApart)
{
    const struct {
        const char* label;
        bool doubleTap;
        std::vector<Step> script;
        QStringList expected;
    } cases[] = {
        {"tap on release, where released", false, {P(10, 10), W(100), R(12, 11)}, {u"tap 12,11"_s}},
        {"jitter inside the slop is still a tap",
         false,
         {P(10, 10), M(18.9, 10), R(18.9, 10)},
         {u"tap 18.9,10"_s}},
        {"reaching the slop is a drag",
         false,
         {P(10, 10), M(19, 10), R(19, 10)},
         {u"start 10,10"_s, u"update 19,10"_s, u"end"_s}},
        {"a 500 ms hold is a long press, release adds nothing",
         false,
         {P(10, 10), W(499), M(12, 12), W(1), R(12, 12)},
         {u"long 10,10"_s}},
        {"released at 499 ms is a tap", false, {P(10, 10), W(499), R(10, 10)}, {u"tap 10,10"_s}},
        {"moving past the slop drags from the press",
         false,
         {P(10, 10), M(20, 10), M(40, 30), R(40, 30)},
         {u"start 10,10"_s, u"update 20,10"_s, u"update 40,30"_s, u"end"_s}},
        {"a drag never turns into a long press",
         false,
         {P(10, 10), M(30, 10), W(800), R(30, 10)},
         {u"start 10,10"_s, u"update 30,10"_s, u"end"_s}},
        {"moving after a long press is no drag",
         false,
         {P(10, 10), W(500), M(80, 80), R(80, 80)},
         {u"long 10,10"_s}},
        {"cancel ends a drag unreported",
         false,
         {P(10, 10), M(30, 10), C(), R(30, 10)},
         {u"start 10,10"_s, u"update 30,10"_s, u"cancel"_s}},
        {"with double taps a lone tap still arrives",
         true,
         {P(10, 10), R(10, 10)},
         {u"tap 10,10"_s}},
        {"a double tap sends no tap",
         true,
         {P(10, 10), R(10, 10), W(150), P(14, 12), R(14, 12)},
         {u"double 14,12"_s}},
        {"a second tap after the interval is two taps",
         true,
         {P(10, 10), R(10, 10), W(300), P(10, 10), R(10, 10)},
         {u"tap 10,10"_s, u"tap 10,10"_s}},
        {"a second tap far away lets the first out",
         true,
         {P(10, 10), R(10, 10), W(100), P(300, 10), R(300, 10)},
         {u"tap 10,10"_s, u"tap 300,10"_s}},
        {"a second press that drags lets the first tap out first",
         true,
         {P(10, 10), R(10, 10), W(100), P(10, 10), M(40, 10), R(40, 10)},
         {u"tap 10,10"_s, u"start 10,10"_s, u"update 40,10"_s, u"end"_s}},
        {"a second press held long lets the first tap out first",
         true,
         {P(10, 10), R(10, 10), W(100), P(10, 10), W(500), R(10, 10)},
         {u"tap 10,10"_s, u"long 10,10"_s}},
        {"a drag is not delayed by double taps",
         true,
         {P(10, 10), M(30, 10), R(30, 10)},
         {u"start 10,10"_s, u"update 30,10"_s, u"end"_s}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.script, c.doubleTap).join(u"; "_s).toStdString(),
                  c.expected.join(u"; "_s).toStdString())
            << c.label;
    }
}

// The held tap stays in for 299 ms and comes out at 300 on the default settings; afterwards the
// fake clock reports no active timer.
TEST(CanvasGestureMachine, HeldTapComesOutAtTheInterval)
{
    FakeClock clock;
    CanvasGestureMachine machine(clock);
    machine.setDoubleTapEnabled(true);
    int taps = 0;
    QObject::connect(&machine, &CanvasGestureMachine::tapped, [&] { ++taps; });
    machine.press({5, 5});
    machine.release({5, 5});
    clock.advance(299);
    EXPECT_EQ(taps, 0);
    clock.advance(1);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}
