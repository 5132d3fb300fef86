#include "platform/linux/x11_keyboard.h"

#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_error_trap.h"

#include <QCoro/QCoroTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>

namespace tessivo {

namespace {

// Spare keycodes used within this time may still be looked up by a slow
// client; a new character waits that long before taking one over.
constexpr qint64 spareReuseMs = 150;
constexpr std::size_t maxSpares = 48;

} // namespace

X11Keyboard::X11Keyboard(X11DisplayTarget& target) : m_target(target)
{
    m_clock.start();
}

X11Keyboard::~X11Keyboard()
{
    Display* dpy = m_target.display();
    if (!dpy) {
        return;
    }
    X11ErrorTrap trap(dpy);
    for (const Spare& spare : m_spares) {
        if (spare.keysym != NoSymbol) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(dpy, spare.keycode, 2, none, 1);
        }
    }
    XSync(dpy, False);
}

bool X11Keyboard::available()
{
    Display* dpy = m_target.display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return dpy && XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor);
}

unsigned long X11Keyboard::keysymForCharacter(char32_t codePoint)
{
    switch (codePoint) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    default:
        break;
    }
    // Latin-1 keysyms equal their code points; the rest use the Unicode range.
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff)) {
        return codePoint;
    }
    return 0x01000000UL | codePoint;
}

void X11Keyboard::drainEvents()
{
    // Nobody else reads this connection's events; mapping changes (ours and
    // others') must reach Xlib's key tables before the next lookup.
    Display* dpy = m_target.display();
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        }
    }
}

std::optional<X11Keyboard::Stroke> X11Keyboard::layoutStroke(unsigned long keysym)
{
    Display* dpy = m_target.display();
    const KeyCode keycode = XKeysymToKeycode(dpy, keysym);
    if (keycode == 0) {
        return std::nullopt;
    }
    if (XkbKeycodeToKeysym(dpy, keycode, 0, 0) == keysym) {
        return Stroke{keycode, false};
    }
    if (XkbKeycodeToKeysym(dpy, keycode, 0, 1) == keysym) {
        return Stroke{keycode, true};
    }
    // Only reachable through another group or level: type it on a spare key.
    return std::nullopt;
}

void X11Keyboard::findSpares()
{
    m_sparesFound = true;
    Display* dpy = m_target.display();
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!map) {
        return;
    }
    // From the top: high keycodes are the least likely to get a key later.
    for (int code = maxCode; code >= minCode && m_spares.size() < maxSpares; --code) {
        const KeySym* syms = map + std::size_t(code - minCode) * std::size_t(perCode);
        if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
            m_spares.push_back({static_cast<unsigned char>(code), NoSymbol, -1});
        }
    }
    XFree(map);
}

void X11Keyboard::press(const Stroke& stroke)
{
    Display* dpy = m_target.display();
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    if (stroke.shift && shift) {
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(dpy, stroke.keycode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, stroke.keycode, False, CurrentTime);
    if (stroke.shift && shift) {
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    }
}

bool X11Keyboard::pressKey(unsigned long keysym, const QList<unsigned long>& modifiers)
{
    if (!available()) {
        return false;
    }
    Display* dpy = m_target.display();
    drainEvents();
    QList<KeyCode> held;
    for (unsigned long modifier : modifiers) {
        const KeyCode code = XKeysymToKeycode(dpy, modifier);
        if (code == 0) {
            return false;
        }
        held.append(code);
    }
    std::optional<Stroke> stroke = layoutStroke(keysym);
    if (!stroke) {
        return false;
    }
    for (KeyCode code : held) {
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    }
    // A shifted symbol with its own modifiers keeps them and adds Shift.
    press(*stroke);
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    }
    XFlush(dpy);
    return true;
}

QCoro::Task<bool> X11Keyboard::typeText(QString text)
{
    if (!available()) {
        co_return false;
    }
    const QList<uint> codePoints = text.toUcs4();
    for (uint codePoint : codePoints) {
        Display* dpy = m_target.display();
        drainEvents();
        const unsigned long keysym = keysymForCharacter(char32_t(codePoint));
        auto mapped = std::find_if(m_spares.begin(), m_spares.end(),
                                   [keysym](const Spare& s) { return s.keysym == keysym; });
        if (mapped != m_spares.end()) {
            mapped->lastUsedMs = m_clock.elapsed();
            press({mapped->keycode, false});
            continue;
        }
        if (std::optional<Stroke> stroke = layoutStroke(keysym)) {
            press(*stroke);
            continue;
        }
        if (!m_sparesFound) {
            findSpares();
        }
        if (m_spares.empty()) {
            co_return false;
        }
        const std::size_t oldest = std::size_t(
            std::min_element(m_spares.begin(), m_spares.end(),
                             [](const Spare& a, const Spare& b) { return a.lastUsedMs < b.lastUsedMs; }) -
            m_spares.begin());
        const qint64 sinceUse = m_clock.elapsed() - m_spares[oldest].lastUsedMs;
        if (m_spares[oldest].lastUsedMs >= 0 && sinceUse < spareReuseMs) {
            XFlush(dpy);
            co_await QCoro::sleepFor(std::chrono::milliseconds(spareReuseMs - sinceUse));
            dpy = m_target.display();
        }
        Spare& spare = m_spares[oldest];
        KeySym syms[2] = {keysym, keysym};
        {
            X11ErrorTrap trap(dpy);
            XChangeKeyboardMapping(dpy, spare.keycode, 2, syms, 1);
            if (trap.failed()) {
                co_return false;
            }
        }
        spare.keysym = keysym;
        spare.lastUsedMs = m_clock.elapsed();
        press({spare.keycode, false});
    }
    if (Display* dpy = m_target.display()) {
        XFlush(dpy);
    }
    co_return true;
}

} // namespace tessivo
