/*
 * Translates "key_" action names into macOS key strokes through one fixed table, searched linearly
 * in its order. The same table supplies the list of known action names. Modifier names come from
 * macRemoteModifierName, both singly and through modifierNames().
 */
#include "utils/remote_key_map.h"

#include <array>

namespace tessivo {

using namespace Qt::StringLiterals;

namespace {

// One table row: the action name, its virtual key code, and whether command and shift are held.
struct Entry {
    const char16_t* name;
    int keyCode;
    bool command;
    bool shift;
};

// macOS virtual key codes of the ANSI layout.
constexpr std::array<Entry, 13> kKeyMap{{
    {u"key_escape", 53, false, false},
    {u"key_tab", 48, false, false},
    {u"key_space", 49, false, false},
    {u"key_arrow_left", 123, false, false},
    {u"key_arrow_right", 124, false, false},
    {u"key_arrow_down", 125, false, false},
    {u"key_arrow_up", 126, false, false},
    {u"key_command_a", 0, true, false},
    {u"key_command_c", 8, true, false},
    {u"key_command_v", 9, true, false},
    {u"key_command_x", 7, true, false},
    {u"key_command_z", 6, true, false},
    {u"key_command_shift_z", 6, true, true},
}};

} // namespace

QString macRemoteModifierName(MacRemoteModifier modifier)
{
    switch (modifier) {
    case MacRemoteModifier::command:
        return u"command"_s;
    case MacRemoteModifier::shift:
        return u"shift"_s;
    case MacRemoteModifier::control:
        return u"control"_s;
    }
    return {};
}

QStringList MacRemoteKeyStroke::modifierNames() const
{
    QStringList names;
    for (MacRemoteModifier modifier : modifiers) {
        names.append(macRemoteModifierName(modifier));
    }
    return names;
}

std::optional<MacRemoteKeyStroke> macRemoteKeyStrokeForAction(const QString& name)
{
    for (const Entry& entry : kKeyMap) {
        if (name != QStringView(entry.name)) {
            continue;
        }
        // Command is appended before shift to keep enumeration order, so "key_command_shift_z"
        // yields code 6 with [command, shift] and compares equal to a stroke built the same way;
        // control never comes from the table.
        MacRemoteKeyStroke stroke{entry.keyCode, {}};
        if (entry.command) {
            stroke.modifiers.append(MacRemoteModifier::command);
        }
        if (entry.shift) {
            stroke.modifiers.append(MacRemoteModifier::shift);
        }
        return stroke;
    }
    return std::nullopt;
}

QStringList macRemoteKeyActionNames()
{
    QStringList names;
    for (const Entry& entry : kKeyMap) {
        names.append(QString::fromUtf16(entry.name));
    }
    return names;
}

} // namespace tessivo
