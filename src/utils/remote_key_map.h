#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// Modifier keys of a remote key stroke; sent over the desktop host channel
/// by their names ("command", "shift", "control").
enum class MacRemoteModifier { command, shift, control };

QString macRemoteModifierName(MacRemoteModifier modifier);

/// One key stroke: a macOS virtual key code (ANSI layout) and its modifiers,
/// in the order of the enumeration.
struct MacRemoteKeyStroke {
    int keyCode = 0;
    QList<MacRemoteModifier> modifiers;

    QStringList modifierNames() const;

    friend bool operator==(const MacRemoteKeyStroke&, const MacRemoteKeyStroke&) = default;
};

/// The key stroke of a "key_" action name; none for any other name.
std::optional<MacRemoteKeyStroke> macRemoteKeyStrokeForAction(const QString& name);

/// Every action name the key map knows, in the map's order.
QStringList macRemoteKeyActionNames();

} // namespace tessivo
