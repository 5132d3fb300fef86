#include "linux/desktop_host_handler.h"

#include "linux/mac_key_translation.h"
#include "platform/linux/x11_display_target.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <coroutine>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;

namespace tessivo::native {

namespace {

constexpr int defaultMaxDimension = 1920;
constexpr double defaultQuality = 0.8;
// Beyond this a caller's own limit would have run out.
constexpr qint64 longestWaitForChangeMs = 5'000;
// Slower than a frame a second is not a rate.
constexpr qint64 longestMinIntervalMs = 1'000;

QCoro::Task<QVariant> handleGuarded(QPointer<DesktopHostHandler> handler, QString method, QVariant arguments)
{
    if (!handler) {
        throw MissingPluginException(channels::desktopHost, method);
    }
    co_return co_await handler->handle(std::move(method), std::move(arguments));
}

/// Awaits one capture of the worker: its thread hands the outcome back with
/// a single call queued to the UI loop, which resumes the caller there.
class CaptureAwaiter {
public:
    CaptureAwaiter(CaptureWorker& worker, CaptureRequest request, std::chrono::milliseconds waitForChange,
                   std::chrono::milliseconds minInterval)
        : m_worker(worker), m_request(std::move(request)), m_waitForChange(waitForChange),
          m_minInterval(minInterval), m_state(std::make_shared<State>())
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_state->waiter = waiter;
        m_worker.capture(
            std::move(m_request), m_waitForChange,
            [state = m_state](CaptureResult result) {
                state->result = std::move(result);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [state] { std::exchange(state->waiter, {}).resume(); },
                    Qt::QueuedConnection);
            },
            m_minInterval);
    }
    CaptureResult await_resume() { return std::move(m_state->result); }

private:
    struct State {
        std::coroutine_handle<> waiter;
        CaptureResult result;
    };

    CaptureWorker& m_worker;
    CaptureRequest m_request;
    std::chrono::milliseconds m_waitForChange;
    std::chrono::milliseconds m_minInterval;
    std::shared_ptr<State> m_state;
};

QList<Atom> rootAtoms(Display* dpy, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QList<Atom> atoms;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                atoms.append(Atom(values[i]));
            }
        }
        XFree(data);
    }
    return atoms;
}

long rootCardinal(Display* dpy, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            value = *reinterpret_cast<const long*>(data);
        }
        XFree(data);
    }
    return value;
}

} // namespace

DesktopHostHandler::DesktopHostHandler(X11DisplayTarget& target, QObject* parent)
    : QObject(parent), m_target(target), m_keyboard(target)
{
}

DesktopHostHandler::~DesktopHostHandler()
{
    if (m_registry) {
        m_registry->removeHandler(channels::desktopHost);
    }
}

void DesktopHostHandler::install(MethodChannelRegistry& registry)
{
    m_registry = &registry;
    registry.setHandler(channels::desktopHost, [self = QPointer(this)](const QString& method, const QVariant& args) {
        return handleGuarded(self, method, args);
    });
}

QCoro::Task<QVariant> DesktopHostHandler::handle(QString method, QVariant arguments)
{
    const QVariantMap args = arguments.toMap();
    if (method == "captureScreen"_L1) {
        co_return co_await captureScreen(args);
    }
    if (method == "setCaptureEnabled"_L1) {
        co_return setCaptureEnabled(args);
    }
    if (method == "getPermissionState"_L1) {
        co_return permissionState();
    }
    if (method == "captureDiagnostics"_L1) {
        co_return diagnostics();
    }
    if (method == "listDisplays"_L1) {
        co_return listDisplays();
    }
    if (method == "switchDisplay"_L1) {
        co_return switchDisplay(args);
    }
    if (method == "performKeyPress"_L1) {
        co_return performKeyPress(args);
    }
    if (method == "launchMissionControlAction"_L1) {
        co_return windowAction(args);
    }
    if (method == "activateApp"_L1) {
        activateApp();
        co_return QVariant();
    }
    // The privacy panes are macOS's; an X session grants both by itself.
    if (method == "openAccessibilitySettings"_L1 || method == "openScreenRecordingSettings"_L1 ||
        method == "resetPermissionDenied"_L1) {
        co_return QVariant();
    }
    throw MissingPluginException(channels::desktopHost, method);
}

QVariant DesktopHostHandler::setCaptureEnabled(const QVariantMap& arguments)
{
    m_captureEnabled = arguments.value(u"enabled"_s).toBool();
    m_generation = arguments.value(u"generation"_s).toLongLong();
    if (!m_captureEnabled) {
        // Nobody watches: give back the shared memory and the last picture.
        m_worker.release();
    }
    return {};
}

QCoro::Task<QVariant> DesktopHostHandler::captureScreen(QVariantMap arguments)
{
    const qint64 generation = arguments.value(u"generation"_s, m_generation).toLongLong();
    if (generation < m_generation) {
        co_return QVariant();
    }
    // No X call here: the worker opens its own connection and finds the
    // monitor, so a busy server never holds up the UI loop.
    CaptureRequest request;
    request.displayName = m_target.displayName();
    request.monitor = m_target.selectedIndex();
    request.maxDimension = arguments.value(u"maxDimension"_s, defaultMaxDimension).toInt();
    if (request.maxDimension <= 0) {
        request.maxDimension = defaultMaxDimension;
    }
    request.quality = JpegEncoder::qualityPercent(arguments.value(u"quality"_s, defaultQuality).toDouble());

    const qint64 waitMs =
        std::clamp<qint64>(arguments.value(u"waitForChangeMs"_s).toLongLong(), 0, longestWaitForChangeMs);
    const qint64 intervalMs =
        std::clamp<qint64>(arguments.value(u"minIntervalMs"_s).toLongLong(), 0, longestMinIntervalMs);

    QPointer<DesktopHostHandler> self(this);
    const CaptureResult result =
        co_await CaptureAwaiter(m_worker, std::move(request), std::chrono::milliseconds(waitMs),
                                std::chrono::milliseconds(intervalMs));
    if (!self) {
        co_return QVariant();
    }
    if (m_generation > generation) {
        // Capture was switched meanwhile; this picture, or this failure,
        // belongs to the old run and counts in no health of the new one.
        co_return QVariant();
    }
    m_sharedMemory = result.sharedMemory;
    if (!result.ok()) {
        ++m_failures;
        m_lastError = result.error;
        if (result.displayMissing) {
            throw PlatformException(u"PERMISSION_DENIED"_s, u"无法连接 X 显示服务器，屏幕采集不可用"_s);
        }
        throw PlatformException(u"CAPTURE_FAILED"_s, result.error);
    }
    ++m_captures;
    if (result.reused) {
        ++m_reused;
    } else {
        m_lastEncodeMs = result.encodeMs;
    }
    m_lastGrabMs = result.grabMs;
    if (result.monitorIndex >= 0) {
        m_currentDisplay = result.monitorIndex;
    }
    m_lastSize = QSize(result.frame.width, result.frame.height);
    QVariantMap answer{{u"width"_s, result.frame.width},
                       {u"height"_s, result.frame.height},
                       {u"capturedAtMs"_s, result.capturedAtMs},
                       {u"bytes"_s, result.frame.jpeg}};
    if (result.paced) {
        // The caller may ask for the next picture at once: it comes when
        // the screen changes, at the rate asked.
        answer.insert(u"paced"_s, true);
    }
    co_return answer;
}

QVariant DesktopHostHandler::permissionState()
{
    const bool screen = m_target.display() != nullptr;
    const bool input = screen && m_keyboard.available();
    return QVariantMap{{u"screenRecordingGranted"_s, screen}, {u"accessibilityGranted"_s, input}};
}

QVariant DesktopHostHandler::diagnostics()
{
    // Every viewer polls this: the monitor layout costs the X server round
    // trips, so it is read here only before anything else has read it.
    if (!m_currentDisplay) {
        m_currentDisplay = m_target.currentIndex();
    }
    return QVariantMap{
        {u"platform"_s, u"linux"_s},
        {u"backend"_s, m_sharedMemory ? u"x11-shm"_s : u"x11"_s},
        {u"display"_s, m_target.displayName()},
        {u"displayAvailable"_s, m_target.display() != nullptr},
        {u"currentDisplay"_s, *m_currentDisplay},
        {u"captureEnabled"_s, m_captureEnabled},
        {u"generation"_s, m_generation},
        {u"captures"_s, m_captures},
        {u"reusedFrames"_s, m_reused},
        {u"failures"_s, m_failures},
        {u"lastGrabMs"_s, m_lastGrabMs},
        {u"lastEncodeMs"_s, m_lastEncodeMs},
        {u"lastWidth"_s, m_lastSize.width()},
        {u"lastHeight"_s, m_lastSize.height()},
        {u"lastError"_s, m_lastError},
    };
}

QVariant DesktopHostHandler::listDisplays()
{
    const QList<X11Monitor> monitors = m_target.monitors();
    const int current = X11DisplayTarget::pickIndex(monitors, m_target.selectedIndex());
    m_currentDisplay = current;
    QVariantList list;
    for (int i = 0; i < monitors.size(); ++i) {
        const X11Monitor& m = monitors[i];
        list.append(QVariantMap{{u"index"_s, i},
                                {u"name"_s, m.name},
                                {u"x"_s, m.geometry.x()},
                                {u"y"_s, m.geometry.y()},
                                {u"width"_s, m.geometry.width()},
                                {u"height"_s, m.geometry.height()},
                                {u"primary"_s, m.primary},
                                {u"current"_s, i == current}});
    }
    return list;
}

QVariant DesktopHostHandler::switchDisplay(const QVariantMap& arguments)
{
    bool isNumber = false;
    const int index = arguments.value(u"index"_s).toInt(&isNumber);
    if (!isNumber || !m_target.select(index)) {
        throw PlatformException(u"INVALID_DISPLAY"_s, u"no display with index "_s + QString::number(index));
    }
    m_currentDisplay = index;
    return {};
}

QVariant DesktopHostHandler::performKeyPress(const QVariantMap& arguments)
{
    bool isNumber = false;
    const int keyCode = arguments.value(u"keyCode"_s).toInt(&isNumber);
    const std::optional<X11KeyChord> chord =
        isNumber ? translateMacKey(keyCode, arguments.value(u"modifiers"_s).toStringList()) : std::nullopt;
    if (!chord) {
        return false;
    }
    return m_keyboard.pressKey(chord->keysym, chord->modifiers);
}

QVariant DesktopHostHandler::windowAction(const QVariantMap& arguments)
{
    const QString action = arguments.value(u"action"_s).toString();
    if (action == "show_desktop"_L1) {
        return toggleShowingDesktop();
    }
    if (action == "show_all_windows"_L1) {
        // No standard message exists; the Super key opens the window
        // overview on the common desktops.
        return m_keyboard.pressKey(XK_Super_L);
    }
    return false;
}

bool DesktopHostHandler::toggleShowingDesktop()
{
    Display* dpy = m_target.display();
    if (!dpy) {
        return false;
    }
    const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
    const Atom showing = XInternAtom(dpy, "_NET_SHOWING_DESKTOP", False);
    if (!rootAtoms(dpy, supported).contains(showing)) {
        // No window manager that would act on it.
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(dpy);
    event.xclient.message_type = showing;
    event.xclient.format = 32;
    event.xclient.data.l[0] = rootCardinal(dpy, showing) ? 0 : 1;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
    return true;
}

void DesktopHostHandler::activateApp()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isHidden() || (type != Qt::Window && type != Qt::Dialog)) {
            continue;
        }
        if (widget->isMinimized()) {
            widget->showNormal();
        }
        widget->raise();
        widget->activateWindow();
        return;
    }
}

} // namespace tessivo::native
