#include "platform/linux/x11_host_input.h"

#include "platform/linux/x11_display_target.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace tessivo {

namespace {

using std::chrono::milliseconds;

// The same rhythm as on the other hosts: some applications drop a press that
// arrives together with the move that brought the pointer there.
constexpr milliseconds settleAfterMove{20};
constexpr milliseconds buttonHold{50};
constexpr int dragSteps = 10;
constexpr milliseconds dragStep{20};

constexpr unsigned int primaryButton = 1;
constexpr unsigned int secondaryButton = 3;
constexpr unsigned int wheelUp = 4;
constexpr unsigned int wheelDown = 5;

} // namespace

X11HostInput::X11HostInput(X11DisplayTarget& target) : m_target(target), m_keyboard(target) {}

QCoro::Task<std::optional<QRectF>> X11HostInput::readDisplayBounds(std::optional<int> display)
{
    if (!display) {
        const QRect current = m_target.currentGeometry();
        co_return current.isEmpty() ? std::nullopt : std::optional<QRectF>(QRectF(current));
    }
    const QList<X11Monitor> monitors = m_target.monitors();
    if (*display >= monitors.size()) {
        co_return std::nullopt;
    }
    co_return QRectF(monitors[*display].geometry);
}

bool X11HostInput::move(QPointF point)
{
    Display* dpy = m_target.display();
    if (!dpy || !m_keyboard.available()) {
        return false;
    }
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), int(std::lround(point.x())), int(std::lround(point.y())),
                         CurrentTime);
    XFlush(dpy);
    return true;
}

bool X11HostInput::button(unsigned int button, bool down)
{
    Display* dpy = m_target.display();
    if (!dpy) {
        return false;
    }
    XTestFakeButtonEvent(dpy, button, down ? True : False, CurrentTime);
    XFlush(dpy);
    return true;
}

QCoro::Task<bool> X11HostInput::clickWith(unsigned int which, QPointF point)
{
    if (!move(point)) {
        co_return false;
    }
    co_await QCoro::sleepFor(settleAfterMove);
    if (!button(which, true)) {
        co_return false;
    }
    co_await QCoro::sleepFor(buttonHold);
    // Always let go, even when the display went away meanwhile.
    co_return button(which, false);
}

QCoro::Task<bool> X11HostInput::doClick(QPointF point)
{
    co_return co_await clickWith(primaryButton, point);
}

QCoro::Task<bool> X11HostInput::doRightClick(QPointF point)
{
    co_return co_await clickWith(secondaryButton, point);
}

QCoro::Task<bool> X11HostInput::doDrag(QPointF from, QPointF to)
{
    if (!move(from)) {
        co_return false;
    }
    co_await QCoro::sleepFor(settleAfterMove);
    if (!button(primaryButton, true)) {
        co_return false;
    }
    bool ok = true;
    for (int i = 1; i <= dragSteps && ok; ++i) {
        const double t = double(i) / dragSteps;
        ok = move(from + (to - from) * t);
        co_await QCoro::sleepFor(dragStep);
    }
    co_return button(primaryButton, false) && ok;
}

QCoro::Task<bool> X11HostInput::doScroll(int lines)
{
    Display* dpy = m_target.display();
    if (!dpy || !m_keyboard.available()) {
        co_return false;
    }
    // One wheel notch per line; X has no finer unit.
    const unsigned int which = lines > 0 ? wheelUp : wheelDown;
    for (int i = 0; i < std::abs(lines); ++i) {
        XTestFakeButtonEvent(dpy, which, True, CurrentTime);
        XTestFakeButtonEvent(dpy, which, False, CurrentTime);
    }
    XFlush(dpy);
    co_return true;
}

QCoro::Task<bool> X11HostInput::doTypeText(const QString& text)
{
    co_return co_await m_keyboard.typeText(text);
}

QCoro::Task<std::optional<QString>> X11HostInput::readClipboardText()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        co_return std::nullopt;
    }
    co_return QGuiApplication::clipboard()->text();
}

QCoro::Task<bool> X11HostInput::writeClipboardText(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        co_return false;
    }
    QGuiApplication::clipboard()->setText(text);
    co_return true;
}

QCoro::Task<bool> X11HostInput::doWakeDisplay()
{
    Display* dpy = m_target.display();
    if (!dpy) {
        co_return false;
    }
    XForceScreenSaver(dpy, ScreenSaverReset);
    int eventBase = 0;
    int errorBase = 0;
    if (DPMSQueryExtension(dpy, &eventBase, &errorBase) && DPMSCapable(dpy)) {
        // Forcing a level while DPMS is off is an error; then the screen
        // saver reset alone is what wakes it.
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSInfo(dpy, &level, &enabled) && enabled && level != DPMSModeOn) {
            DPMSForceLevel(dpy, DPMSModeOn);
        }
    }
    XFlush(dpy);
    co_return true;
}

} // namespace tessivo
