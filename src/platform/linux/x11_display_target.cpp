#include "platform/linux/x11_display_target.h"

#include "platform/linux/x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tessivo {

X11DisplayTarget::X11DisplayTarget(QString displayName) : m_displayName(std::move(displayName)) {}

X11DisplayTarget::~X11DisplayTarget()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

X11DisplayTarget& X11DisplayTarget::shared()
{
    static X11DisplayTarget target;
    return target;
}

Display* X11DisplayTarget::display()
{
    if (!m_display) {
        X11ErrorTrap::installHandler();
        const QByteArray name = m_displayName.toLocal8Bit();
        m_display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    }
    return m_display;
}

QList<X11Monitor> X11DisplayTarget::monitors()
{
    Display* dpy = display();
    return dpy ? readMonitors(dpy) : QList<X11Monitor>();
}

QList<X11Monitor> X11DisplayTarget::readMonitors(Display* dpy, bool withNames)
{
    QList<X11Monitor> result;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(dpy, &eventBase, &errorBase)) {
        int count = 0;
        XRRMonitorInfo* infos = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
        for (int i = 0; i < count; ++i) {
            X11Monitor monitor;
            if (withNames && infos[i].name != None) {
                if (char* name = XGetAtomName(dpy, infos[i].name)) {
                    monitor.name = QString::fromUtf8(name);
                    XFree(name);
                }
            }
            monitor.geometry = QRect(infos[i].x, infos[i].y, infos[i].width, infos[i].height);
            monitor.primary = infos[i].primary;
            if (!monitor.geometry.isEmpty()) {
                result.append(monitor);
            }
        }
        if (infos) {
            XRRFreeMonitors(infos);
        }
    }
    if (result.isEmpty()) {
        // Asked, not Xlib's DisplayWidth: that stays the size the connection
        // opened with unless someone takes RandR's notices on it.
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        if (XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &width, &height, &border, &depth)) {
            result.append({QStringLiteral("screen"), QRect(0, 0, int(width), int(height)), true});
        }
    }
    return result;
}

bool X11DisplayTarget::select(int index)
{
    const QList<X11Monitor> all = monitors();
    if (index < 0 || index >= all.size()) {
        return false;
    }
    m_selected = index;
    return true;
}

int X11DisplayTarget::pickIndex(const QList<X11Monitor>& all, int selected)
{
    if (all.isEmpty()) {
        return -1;
    }
    if (selected >= 0 && selected < all.size()) {
        return selected;
    }
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].primary) {
            return i;
        }
    }
    return 0;
}

int X11DisplayTarget::currentIndex()
{
    return pickIndex(monitors(), m_selected);
}

QRect X11DisplayTarget::currentGeometry()
{
    const QList<X11Monitor> all = monitors();
    const int index = pickIndex(all, m_selected);
    return index < 0 || index >= all.size() ? QRect() : all[index].geometry;
}

} // namespace tessivo
