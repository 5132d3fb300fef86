#include "platform/linux/x11_error_trap.h"

#include <QtGlobal>

#include <X11/Xlib.h>

#include <mutex>

namespace tessivo {

namespace {

// Each thread talks to its own connection, so the active trap is per thread.
thread_local X11ErrorTrap* t_activeTrap = nullptr;
thread_local Display* t_activeDisplay = nullptr;
thread_local int* t_activeCode = nullptr;

int handleXError(Display* display, XErrorEvent* event)
{
    if (t_activeCode && display == t_activeDisplay) {
        if (*t_activeCode == 0) {
            *t_activeCode = event->error_code;
        }
        return 0;
    }
    qWarning("X error %d (request %d.%d) outside a trap", int(event->error_code), int(event->request_code),
             int(event->minor_code));
    return 0;
}

} // namespace

void X11ErrorTrap::installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(handleXError); });
}

X11ErrorTrap::X11ErrorTrap(Display* display) : m_display(display), m_outer(t_activeTrap)
{
    installHandler();
    // Errors of earlier requests belong to whoever sent them, not to us.
    XSync(m_display, False);
    t_activeTrap = this;
    t_activeDisplay = m_display;
    t_activeCode = &m_errorCode;
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(m_display, False);
    t_activeTrap = m_outer;
    t_activeDisplay = m_outer ? m_outer->m_display : nullptr;
    t_activeCode = m_outer ? &m_outer->m_errorCode : nullptr;
}

bool X11ErrorTrap::failed()
{
    XSync(m_display, False);
    return m_errorCode != 0;
}

int X11ErrorTrap::errorCode() const
{
    return m_errorCode;
}

} // namespace tessivo
