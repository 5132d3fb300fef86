#pragma once

#include "support/xvfb_server.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;

namespace tessivo::test {

/// One input event the test window saw.
struct RecordedEvent {
    enum Kind { ButtonDown, ButtonUp, Motion, KeyDown, KeyUp, WmMessage };
    Kind kind;
    QPoint position;
    unsigned int button = 0;
    unsigned long keysym = 0;
    unsigned int state = 0;
    long data = 0;
};

/// The events of `kind`, in the order they came.
inline QList<RecordedEvent> ofKind(const QList<RecordedEvent>& events, RecordedEvent::Kind kind)
{
    QList<RecordedEvent> result;
    for (const RecordedEvent& e : events) {
        if (e.kind == kind) {
            result.append(e);
        }
    }
    return result;
}

/// Within one pixel each way: where a fraction of the screen lands.
inline bool within1(QPoint a, QPoint b)
{
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
}

/// Runs `task` to its end in a nested loop and hands back its value or its
/// exception (QCoro::waitFor alone would wait for ever on an exception).
template<typename T>
T runTask(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> inner, std::exception_ptr& caught) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            caught = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> value = QCoro::waitFor(guarded(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

/// Shift, Control, Alt, Super and the like.
bool isModifierKeysym(unsigned long keysym);

/// A private 1920x1080 X server with one window over the whole screen,
/// painted in four coloured quadrants, that records the pointer and key
/// events it gets. Runs on the test's own connection to the server.
class X11TestScreen {
public:
    static inline const QColor topLeft{220, 30, 30};
    static inline const QColor topRight{30, 200, 60};
    static inline const QColor bottomLeft{40, 60, 220};
    static inline const QColor bottomRight{240, 220, 40};

    X11TestScreen();
    ~X11TestScreen();

    bool ready() const { return m_display != nullptr; }
    QString displayName() const { return m_server.display(); }
    Display* display() const { return m_display; }

    /// Paints `rect` in `color` and waits until the server has done it.
    void fill(const QRect& rect, const QColor& color);
    void paintQuadrants();
    /// Raises the window over the others (an app started on this display)
    /// and paints its quadrants again.
    void raise();
    /// Splits the screen into two monitors (left and right half) through RandR.
    bool splitIntoTwoMonitors();
    /// Sets the screen's size through RandR as a display settings tool
    /// does (at most the 1920x1080 the server started with), its one output
    /// showing all of it; with `outputOn` false the output stays off, so
    /// RandR lists no monitor. Waits until the server has done it.
    bool resize(QSize size, bool outputOn = true);
    /// Paints a 32-pixel square of its own colour into each corner of a
    /// screen of `size`: cornerColors() at corners(size), in the same order
    /// (top left, top right, bottom left, bottom right).
    void paintCorners(QSize size);
    static QList<QColor> cornerColors();
    /// The middles of the corner squares.
    static QList<QPoint> corners(QSize size);
    /// Acts as a window manager that announces _NET_SHOWING_DESKTOP.
    void actAsWindowManager(long showingDesktop);

    /// Pumps the Qt loop and the window's events until `done` holds or the
    /// time runs out; returns `done()`.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);
    /// Pumps for a while, for events that should not come.
    void settle(int ms = 200);
    QList<RecordedEvent> events() const { return m_events; }
    void clearEvents() { m_events.clear(); }
    /// The text typed so far (characters of the key presses).
    QString typedText() const;

private:
    void drain();

    XvfbServer m_server;
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    QList<RecordedEvent> m_events;
};

} // namespace tessivo::test
