/*
 * Starts a private X server at 1920x1080, depth 24, opens its own Xlib connection to it and covers
 * the screen with one override-redirect window that takes pointer and key events. Painting goes
 * through a short-lived graphics context followed by a sync, so the pixels are on the server
 * before the call returns. The RandR helpers split the screen into two monitors or resize it.
 * waitFor pumps the Qt loop and drains this connection into m_events, which events() and
 * typedText() read back. The painting, RandR and pumping methods use m_display without a check, so
 * they need ready() to be true.
 */
#include "x11_test_screen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace tessivo::test {

namespace {

// Packs the channels into the TrueColor pixel value: topLeft (220, 30, 30) becomes 0xDC1E1E.
unsigned long pixelOf(const QColor& c)
{
    // The server is TrueColor 24: 0xRRGGBB.
    return (unsigned long)(c.red()) << 16 | (unsigned long)(c.green()) << 8 | (unsigned long)(c.blue());
}

} // namespace

X11TestScreen::X11TestScreen() : m_server(QStringLiteral("1920x1080x24"))
{
    // On an early return m_display stays null, so ready() reports false and the test can stop
    // there.
    if (!m_server.isRunning()) {
        return;
    }
    m_display = XOpenDisplay(m_server.display().toLocal8Bit().constData());
    if (!m_display) {
        return;
    }
    XSetWindowAttributes attributes{};
    // An override-redirect window bypasses any window manager, so it is neither reparented nor
    // moved and stays at 0,0.
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask;
    // Same size as the server's screen, so the window's root coordinates match the screen's
    // pixels.
    m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1920, 1080, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(m_display, m_window);
    // The map must reach the server before focus is set, because input focus can only go to a
    // viewable window.
    XSync(m_display, False);
    // Gives the window the keyboard focus, so synthesized key events arrive here and are recorded.
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    paintQuadrants();
}

X11TestScreen::~X11TestScreen()
{
    if (m_display) {
        // m_server's destructor runs after this body, so the connection is closed before the
        // server goes away.
        XCloseDisplay(m_display);
    }
}

void X11TestScreen::fill(const QRect& rect, const QColor& color)
{
    GC gc = XCreateGC(m_display, m_window, 0, nullptr);
    XSetForeground(m_display, gc, pixelOf(color));
    XFillRectangle(m_display, m_window, gc, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()));
    XFreeGC(m_display, gc);
    // Waits until the server has done the fill, so a capture taken right after sees the new
    // colour.
    XSync(m_display, False);
}

void X11TestScreen::paintQuadrants()
{
    // Four 960x540 rectangles that tile the 1920x1080 window exactly.
    fill(QRect(0, 0, 960, 540), topLeft);
    fill(QRect(960, 0, 960, 540), topRight);
    fill(QRect(0, 540, 960, 540), bottomLeft);
    fill(QRect(960, 540, 960, 540), bottomRight);
}

void X11TestScreen::raise()
{
    XRaiseWindow(m_display, m_window);
    XSync(m_display, False);
    paintQuadrants();
}

bool X11TestScreen::splitIntoTwoMonitors()
{
    const Window root = DefaultRootWindow(m_display);
    const char* names[2] = {"LEFT", "RIGHT"};
    // A monitor that claims the server's output replaces the automatic one.
    XRRScreenResources* resources = XRRGetScreenResources(m_display, root);
    if (!resources || resources->noutput < 1) {
        return false;
    }
    // Only the output's id is kept; the resource list is freed on the next line.
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    for (int i = 0; i < 2; ++i) {
        // The first monitor, LEFT, is allocated with room for one output and claims the server's
        // output. RIGHT has none. The two lie at x 0 and 960, each 960x1080.
        XRRMonitorInfo* info = XRRAllocateMonitor(m_display, i == 0 ? 1 : 0);
        if (i == 0) {
            info->outputs[0] = output;
        }
        info->name = XInternAtom(m_display, names[i], False);
        info->primary = i == 0;
        info->automatic = False;
        info->x = i * 960;
        info->y = 0;
        info->width = 960;
        info->height = 1080;
        info->mwidth = 250;
        info->mheight = 280;
        XRRSetMonitor(m_display, root, info);
        XRRFreeMonitors(info);
    }
    XSync(m_display, False);
    int count = 0;
    // Asks only for active monitors; success means exactly the two that were just set.
    XRRMonitorInfo* monitors = XRRGetMonitors(m_display, root, True, &count);
    XRRFreeMonitors(monitors);
    return count == 2;
}

bool X11TestScreen::resize(QSize size, bool outputOn)
{
    const Window root = DefaultRootWindow(m_display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, root);
    if (!resources || resources->noutput < 1 || resources->ncrtc < 1) {
        XRRFreeScreenResources(resources);
        return false;
    }
    const RROutput output = resources->outputs[0];
    const RRCrtc crtc = resources->crtcs[0];
    RRMode mode = None;
    // When several modes match the size, the last one in the list wins.
    for (int i = 0; i < resources->nmode; ++i) {
        if (int(resources->modes[i].width) == size.width() && int(resources->modes[i].height) == size.height()) {
            mode = resources->modes[i].id;
        }
    }
    XGrabServer(m_display);
    // No existing mode of that size: one named after the size, such as "1280x720", is created with
    // totals equal to the size and a dot clock of 60*w*h, so refresh = dotClock/(hTotal*vTotal) =
    // 60 Hz.
    if (outputOn && mode == None) {
        QByteArray name = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
        XRRModeInfo info{};
        info.width = unsigned(size.width());
        info.height = unsigned(size.height());
        info.hTotal = info.width;
        info.vTotal = info.height;
        info.dotClock = 60UL * info.width * info.height;
        info.name = name.data();
        info.nameLength = unsigned(name.size());
        mode = XRRCreateMode(m_display, root, &info);
        XRRAddOutputMode(m_display, output, mode);
    }
    // The screen cannot be smaller than what an output shows: off first, as
    // a settings tool does, and the server grabbed so nobody sees between.
    XRRSetCrtcConfig(m_display, resources, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    // Physical size at 96 dots per inch (25.4/96 = 254/960 mm per pixel): 1920 pixels give 508 mm.
    XRRSetScreenSize(m_display, root, size.width(), size.height(), size.width() * 254 / 960,
                     size.height() * 254 / 960);
    // With outputOn false the CRTC stays off from the earlier call, so no output shows the screen.
    if (outputOn) {
        RROutput outputs[1] = {output};
        XRRSetCrtcConfig(m_display, resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, outputs, 1);
    }
    XUngrabServer(m_display);
    XRRFreeScreenResources(resources);
    XSync(m_display, False);
    Window rootReturn = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    // The root window's geometry is the screen's new size, which is compared with the size asked
    // for.
    XGetGeometry(m_display, root, &rootReturn, &x, &y, &width, &height, &border, &depth);
    return int(width) == size.width() && int(height) == size.height();
}

QList<QColor> X11TestScreen::cornerColors()
{
    return {Qt::white, Qt::black, Qt::magenta, Qt::cyan};
}

QList<QPoint> X11TestScreen::corners(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    // The squares are 32 pixels, so middles sit 16 in from each edge: a 1280x720 screen gives
    // (16,16), (1264,16), (16,704) and (1264,704).
    return {{16, 16}, {w - 16, 16}, {16, h - 16}, {w - 16, h - 16}};
}

void X11TestScreen::paintCorners(QSize size)
{
    const QList<QColor> colors = cornerColors();
    const QList<QPoint> middles = corners(size);
    for (int i = 0; i < 4; ++i) {
        // Subtracting 16 from each middle gives the square's top-left corner, so the first square
        // starts at (0,0) and the last ends at the screen's bottom-right pixel.
        fill(QRect(middles[i] - QPoint(16, 16), QSize(32, 32)), colors[i]);
    }
}

void X11TestScreen::actAsWindowManager(long showingDesktop)
{
    const Window root = DefaultRootWindow(m_display);
    // Selecting substructure redirect on the root is how a window manager claims the screen;
    // client messages that clients send to the root with these masks then reach this connection,
    // and drain records them as WmMessage.
    XSelectInput(m_display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    Atom supported = XInternAtom(m_display, "_NET_SUPPORTED", False);
    Atom showing = XInternAtom(m_display, "_NET_SHOWING_DESKTOP", False);
    // _NET_SUPPORTED lists only _NET_SHOWING_DESKTOP; format 32 properties are passed as longs in
    // Xlib.
    XChangeProperty(m_display, root, supported, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&showing), 1);
    XChangeProperty(m_display, root, showing, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&showingDesktop), 1);
    XSync(m_display, False);
}

void X11TestScreen::drain()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // The default kind is Motion, so the MotionNotify case only needs to fill in position and
        // state.
        RecordedEvent recorded{RecordedEvent::Motion, {}, 0, 0, 0, 0};
        switch (event.type) {
        case MappingNotify:
            // Refreshes Xlib's keymap copy so that later XLookupString calls use the current
            // keyboard mapping; nothing is recorded.
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        case ButtonPress:
        case ButtonRelease:
            recorded.kind = event.type == ButtonPress ? RecordedEvent::ButtonDown : RecordedEvent::ButtonUp;
            // Root coordinates are recorded, not window ones, so positions are screen pixels.
            recorded.position = QPoint(event.xbutton.x_root, event.xbutton.y_root);
            recorded.button = event.xbutton.button;
            recorded.state = event.xbutton.state;
            break;
        case MotionNotify:
            recorded.position = QPoint(event.xmotion.x_root, event.xmotion.y_root);
            recorded.state = event.xmotion.state;
            break;
        case KeyPress:
        case KeyRelease: {
            recorded.kind = event.type == KeyPress ? RecordedEvent::KeyDown : RecordedEvent::KeyUp;
            char buffer[16];
            KeySym keysym = NoSymbol;
            // Looked up now, as any client does when it reads the event.
            XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            recorded.keysym = keysym;
            recorded.state = event.xkey.state;
            break;
        }
        case ClientMessage:
            recorded.kind = RecordedEvent::WmMessage;
            recorded.data = event.xclient.data.l[0];
            break;
        // Any other event type, such as the root's structure notifications, is dropped.
        default:
            continue;
        }
        m_events.append(recorded);
    }
}

bool X11TestScreen::waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Each round runs Qt's events, then drains X events, then tests done, so done is checked
        // at least once even with a zero timeout.
        QCoreApplication::processEvents();
        drain();
        if (done()) {
            return true;
        }
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(2);
    }
}

void X11TestScreen::settle(int ms)
{
    // The predicate never holds, so this always pumps for the full ms.
    waitFor([] { return false; }, ms);
}

QString X11TestScreen::typedText() const
{
    QString text;
    for (const RecordedEvent& e : m_events) {
        if (e.kind != RecordedEvent::KeyDown || isModifierKeysym(e.keysym)) {
            continue;
        }
        unsigned long codePoint = e.keysym;
        // Keysyms of the form 0x01000000 plus a code point carry Unicode directly: 0x010020AC
        // yields code point 0x20AC.
        if ((e.keysym & 0xff000000UL) == 0x01000000UL) {
            codePoint = e.keysym & 0x00ffffffUL;
        } else if (e.keysym == XK_Return) {
            codePoint = '\n';
        } else if (e.keysym > 0xff) {
            continue;
        }
        const char32_t character = char32_t(codePoint);
        text.append(QString::fromUcs4(&character, 1));
    }
    return text;
}

bool isModifierKeysym(unsigned long keysym)
{
    // The Xutil macro, covering keysyms such as Shift, Control, Alt, Super and Caps Lock.
    return IsModifierKey(keysym);
}

} // namespace tessivo::test
