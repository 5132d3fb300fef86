#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tessivo {

class X11DisplayTarget;

/// Presses keys through XTest on the target's display. A character that no
/// key of the layout gives (Chinese, say) is typed on a spare keycode mapped
/// to it. Such mappings stay until the keycode is needed for another
/// character, least recently used first, because a client looks a key up
/// when it reads the event, which may be after the next character was sent.
/// Lives on the UI thread.
class X11Keyboard {
public:
    explicit X11Keyboard(X11DisplayTarget& target);
    /// Gives the borrowed spare keycodes back to no symbol.
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    /// Whether the display answers and offers XTest.
    bool available();

    /// Holds `modifiers` (keysyms such as XK_Control_L) in order, presses and
    /// releases `keysym`, then lets the modifiers go. False without XTest or
    /// when a key cannot be had.
    bool pressKey(unsigned long keysym, const QList<unsigned long>& modifiers = {});

    /// Types every character of `text`; waits (never blocks) before handing a
    /// spare keycode that was just used to the next character.
    QCoro::Task<bool> typeText(QString text);

    /// The keysym that types Unicode character `codePoint`.
    static unsigned long keysymForCharacter(char32_t codePoint);

private:
    struct Stroke {
        unsigned char keycode = 0;
        bool shift = false;
    };
    struct Spare {
        unsigned char keycode = 0;
        unsigned long keysym = 0;
        qint64 lastUsedMs = -1;
    };

    void drainEvents();
    std::optional<Stroke> layoutStroke(unsigned long keysym);
    void findSpares();
    void press(const Stroke& stroke);

    X11DisplayTarget& m_target;
    std::vector<Spare> m_spares;
    bool m_sparesFound = false;
    QElapsedTimer m_clock;
};

} // namespace tessivo
