#pragma once

typedef struct _XDisplay Display;

namespace tessivo {

/// Catches the X protocol errors of one display connection on this thread
/// while it lives. Xlib's default handler ends the process, and a grab of a
/// vanished area or a refused shared-memory attach must only fail that call.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    /// Waits for the server to handle every request sent so far and tells
    /// whether any of them failed. Blocks for one round trip.
    bool failed();
    /// The first error code caught, 0 when none.
    int errorCode() const;

    /// Installs the process-wide handler (once). Errors outside a trap are
    /// printed instead of ending the process.
    static void installHandler();

private:
    Display* m_display;
    X11ErrorTrap* m_outer;
    int m_errorCode = 0;
};

} // namespace tessivo
