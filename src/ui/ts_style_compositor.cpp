/*
 * Picks a pop-up frame from whether a compositing manager is running, which on X11 is read from
 * whether the screen's compositing-manager selection has an owner.
 */
#include "ui/ts_style.h"

#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <X11/Xlib.h>
#endif

namespace tessivo {

TsPopupFrame tsPopupFrame(bool compositing, int shadow)
{
    if (compositing) {
        return {true, shadow};
    }
    return {false, 0};
}

bool tsCompositingActive()
{
#if QT_CONFIG(xcb)
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    // With no X11 display, compositing is assumed, so pop-ups keep their shadow.
    if (display == nullptr) {
        return true;
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
#else
    return true;
#endif
}

} // namespace tessivo
