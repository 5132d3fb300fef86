#include "linux/mac_key_translation.h"

#include <X11/keysym.h>

#include <algorithm>
#include <utility>

namespace tessivo::native {

namespace {

struct KeyEntry {
    int macCode;
    unsigned long keysym;
};

// The macOS virtual key codes of the ANSI layout.
constexpr KeyEntry keyTable[] = {
    {0, XK_a},          {1, XK_s},          {2, XK_d},          {3, XK_f},         {4, XK_h},
    {5, XK_g},          {6, XK_z},          {7, XK_x},          {8, XK_c},         {9, XK_v},
    {11, XK_b},         {12, XK_q},         {13, XK_w},         {14, XK_e},        {15, XK_r},
    {16, XK_y},         {17, XK_t},         {18, XK_1},         {19, XK_2},        {20, XK_3},
    {21, XK_4},         {22, XK_6},         {23, XK_5},         {24, XK_equal},    {25, XK_9},
    {26, XK_7},         {27, XK_minus},     {28, XK_8},         {29, XK_0},        {30, XK_bracketright},
    {31, XK_o},         {32, XK_u},         {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
    {36, XK_Return},    {37, XK_l},         {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},     {44, XK_slash},    {45, XK_n},
    {46, XK_m},         {47, XK_period},    {48, XK_Tab},       {49, XK_space},    {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape},    {55, XK_Super_L},   {56, XK_Shift_L},  {57, XK_Caps_Lock},
    {58, XK_Alt_L},     {59, XK_Control_L}, {76, XK_KP_Enter},  {96, XK_F5},       {97, XK_F6},
    {98, XK_F7},        {99, XK_F3},        {100, XK_F8},       {101, XK_F9},      {103, XK_F11},
    {109, XK_F10},      {111, XK_F12},      {115, XK_Home},     {116, XK_Prior},   {117, XK_Delete},
    {118, XK_F4},       {119, XK_End},      {120, XK_F2},       {121, XK_Next},    {122, XK_F1},
    {123, XK_Left},     {124, XK_Right},    {125, XK_Down},     {126, XK_Up},
};

std::optional<unsigned long> modifierKeysym(const QString& name)
{
    // Where macOS uses command, Linux desktops use Control.
    if (name == QLatin1String("command") || name == QLatin1String("control")) {
        return XK_Control_L;
    }
    if (name == QLatin1String("shift")) {
        return XK_Shift_L;
    }
    if (name == QLatin1String("option")) {
        return XK_Alt_L;
    }
    return std::nullopt;
}

} // namespace

std::optional<X11KeyChord> translateMacKey(int keyCode, const QStringList& modifiers)
{
    const auto* entry = std::find_if(std::begin(keyTable), std::end(keyTable),
                                     [keyCode](const KeyEntry& e) { return e.macCode == keyCode; });
    if (entry == std::end(keyTable)) {
        return std::nullopt;
    }
    // Command-[ is "back" on macOS; Control-[ would be Escape here.
    if (keyCode == 33 && modifiers == QStringList{QStringLiteral("command")}) {
        return X11KeyChord{XK_Left, {XK_Alt_L}};
    }
    X11KeyChord chord{entry->keysym, {}};
    for (const QString& name : modifiers) {
        const std::optional<unsigned long> keysym = modifierKeysym(name);
        if (!keysym) {
            return std::nullopt;
        }
        if (!chord.modifiers.contains(*keysym)) {
            chord.modifiers.append(*keysym);
        }
    }
    return chord;
}

} // namespace tessivo::native
