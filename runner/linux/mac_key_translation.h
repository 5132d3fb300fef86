#pragma once

#include <QList>
#include <QStringList>

#include <optional>

namespace tessivo::native {

/// An X key with the modifier keys held around it (all keysyms).
struct X11KeyChord {
    unsigned long keysym = 0;
    QList<unsigned long> modifiers;

    bool operator==(const X11KeyChord&) const = default;
};

/// Translates a macOS virtual key code (ANSI layout) with modifier names
/// ("command", "shift", "control", "option") into the X key a Linux desktop
/// understands the same way: command becomes Control, and command with the
/// left bracket (back) becomes Alt with the left arrow. None for an unknown
/// key code or modifier name.
std::optional<X11KeyChord> translateMacKey(int keyCode, const QStringList& modifiers);

} // namespace tessivo::native
