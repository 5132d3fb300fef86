/*
 * Checks the remote key map's name table. Each listed action name must give a key stroke with the
 * expected key code and modifier names. The name listing must return exactly these names in this
 * order. Names outside the table, such as case or whitespace variants, a bare prefix, an unlisted
 * shift combination or an empty string, must give no stroke.
 */
#include "utils/remote_key_map.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(RemoteKeyMap, EveryKeyNameHasItsMacKeyCodeAndModifierNames)
{
    // The order here matters, because the final check compares the whole listing with `names` as
    // one list, so an extra or reordered entry fails.
    const std::vector<std::tuple<QString, int, QStringList>> table = {
        {u"key_escape"_s, 53, {}},
        {u"key_tab"_s, 48, {}},
        {u"key_space"_s, 49, {}},
        {u"key_arrow_left"_s, 123, {}},
        {u"key_arrow_right"_s, 124, {}},
        {u"key_arrow_down"_s, 125, {}},
        {u"key_arrow_up"_s, 126, {}},
        {u"key_command_a"_s, 0, {u"command"_s}},
        {u"key_command_c"_s, 8, {u"command"_s}},
        {u"key_command_v"_s, 9, {u"command"_s}},
        {u"key_command_x"_s, 7, {u"command"_s}},
        {u"key_command_z"_s, 6, {u"command"_s}},
        {u"key_command_shift_z"_s, 6, {u"command"_s, u"shift"_s}},
    };
    QStringList names;
    for (const auto& [name, code, modifiers] : table) {
        // Tags any failure in this iteration with the action name, since all rows share one test.
        SCOPED_TRACE(name.toStdString());
        const auto stroke = macRemoteKeyStrokeForAction(name);
        // ASSERT stops the test here, so the dereferences below never read an empty optional.
        ASSERT_TRUE(stroke.has_value());
        EXPECT_EQ(stroke->keyCode, code);
        EXPECT_EQ(stroke->modifierNames(), modifiers);
        names.append(name);
    }
    // This passes only if the listing has no names beyond the table's rows, in the same order.
    EXPECT_EQ(macRemoteKeyActionNames(), names);
}

TEST(RemoteKeyMap, OtherNamesHaveNoKeyStroke)
{
    // The trailing-space and upper-case variants pass only if the lookup matches the text exactly.
    // key_command_shift_a shows that shift pairs only with the letters listed in the table.
    for (const QString& name : {u"enter"_s, u"delete"_s, u"key_"_s, u"KEY_ESCAPE"_s,
                                u"key_escape "_s, u"key_command_shift_a"_s, QString()}) {
        EXPECT_EQ(macRemoteKeyStrokeForAction(name), std::nullopt) << name.toStdString();
    }
    // No table row uses the control modifier, so its name is pinned here on its own.
    EXPECT_EQ(macRemoteModifierName(MacRemoteModifier::control), u"control"_s);
}

} // namespace
} // namespace tessivo
