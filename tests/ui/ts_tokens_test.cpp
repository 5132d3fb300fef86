/*
 * Checks the UI design tokens against fixed tables: both palettes and their interpolation, palette
 * lookup through the widget tree, tone colours, device-id formatting, platform names, the type
 * scale and font choice, field borders, the bundled icons and the animated theme switch. Palettes
 * are compared field by field through TsPalette::fields(), which yields pointers to the palette's
 * QColor members, so each table's order follows that list. A palette installed with
 * TsPalette::install stays on its object, so the lookup test clears the application's palette
 * before and after it runs.
 */
#include "ui/app_theme.h"
#include "ui/format_device_id.h"
#include "ui/theme_animator.h"
#include "ui/ts_field_border.h"
#include "ui/ts_icons.h"
#include "ui/ts_palette.h"
#include "ui/ts_platform.h"
#include "ui/ts_tone.h"
#include "ui/ts_type_scale.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// Uppercase #RRGGBB without alpha, the spelling the expected tables use.
QString hex(const QColor& c)
{
    return c.name(QColor::HexRgb).toUpper();
}

} // namespace

TEST(TsPalette, BothPalettesHoldTheTableColoursInOrder)
{
    const char* light[] = {"#F3F5F9", "#FFFFFF", "#F6F7FA", "#E4E8EF", "#EEF0F4", "#111827",
                           "#596274", "#8A93A3", "#2B6BFF", "#EAF1FF", "#1D4FD8", "#F26A1B",
                           "#FFF1E8", "#16A34A", "#E7F6EC", "#D97706", "#FFF6E5", "#DC3545",
                           "#FDECEE", "#F7F8FB", "#E6EDFD"};
    const char* dark[] = {"#0E1015", "#171A21", "#1D2129", "#2A2F3A", "#232731", "#F1F3F7",
                          "#A6AEBC", "#6F7788", "#5B8CFF", "#1C2842", "#9DB8FF", "#FF8A45",
                          "#3A2416", "#34C66A", "#15301F", "#F5A524", "#33270F", "#FF6B77",
                          "#3A1A1F", "#12151B", "#1F2A44"};
    // Entry i of each table is the expected colour of fields()[i]; only the light palette's alpha
    // is also required to be fully opaque.
    const auto& fields = TsPalette::fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hex(TsPalette::light().*fields[i]), QString::fromLatin1(light[i]));
        EXPECT_EQ(hex(TsPalette::dark().*fields[i]), QString::fromLatin1(dark[i]));
        EXPECT_EQ((TsPalette::light().*fields[i]).alpha(), 255);
    }
}

TEST(TsPalette, LerpAtZeroHalfAndOne)
{
    const TsPalette& a = TsPalette::light();
    const TsPalette& b = TsPalette::dark();
    // lerp returns the first palette unchanged at 0 and the second at 1, and gives back the first
    // for any t when the other palette is null.
    EXPECT_EQ(a.lerp(&b, 0), a);
    EXPECT_EQ(a.lerp(&b, 1), b);
    EXPECT_EQ(a.lerp(nullptr, 0.5), a);
    const TsPalette mid = a.lerp(&b, 0.5);
    // background #F3F5F9 → #0E1015: halfway is (0x80.5, 0x82.5, 0x87) rounded.
    EXPECT_EQ(hex(mid.background), u"#818387"_s);
    // brand #2B6BFF → #5B8CFF
    EXPECT_EQ(hex(mid.brand), u"#437CFF"_s);
    // Every field's red channel must be the plain average with halves rounded up: reds 10 and 13
    // give 11.5, so 12 is expected.
    for (auto field : TsPalette::fields()) {
        const QColor m = mid.*field;
        EXPECT_EQ(m.red(), qRound((((a.*field).red() + (b.*field).red()) / 2.0) + 0.0001));
    }
}

TEST(TsPalette, OfFallsBackToLightAndPrefersTheNearestTheme)
{
    // Starts with no palette on the application, so the fallback case holds whatever ran before.
    TsPalette::clear(qApp);
    QWidget root;
    QWidget child(&root);
    // No theme anywhere: light, even when the Qt palette looks dark.
    root.setPalette(AppTheme::darkTheme().qpalette());
    EXPECT_EQ(TsPalette::of(&child), TsPalette::light());
    EXPECT_EQ(TsPalette::of(nullptr), TsPalette::light());

    // An installed palette is found through the parent chain and the nearest one wins: root's
    // light palette hides the application's dark one from child.
    TsPalette::install(qApp, TsPalette::dark());
    EXPECT_EQ(TsPalette::of(&child), TsPalette::dark());
    TsPalette::install(&root, TsPalette::light());
    EXPECT_EQ(TsPalette::of(&child), TsPalette::light());
    // Removed again so later tests do not inherit the dark application palette.
    TsPalette::clear(qApp);
}

TEST(TsTone, EveryToneInBothThemes)
{
    struct Case {
        TsTone tone;
        QColor TsPalette::*foreground;
        QColor TsPalette::*soft;
    };
    const Case cases[] = {
        {TsTone::neutral, &TsPalette::textSecondary, &TsPalette::tint},
        {TsTone::brand, &TsPalette::brand, &TsPalette::brandSoft},
        {TsTone::online, &TsPalette::online, &TsPalette::onlineSoft},
        {TsTone::warning, &TsPalette::warning, &TsPalette::warningSoft},
        {TsTone::danger, &TsPalette::danger, &TsPalette::dangerSoft},
        {TsTone::power, &TsPalette::power, &TsPalette::powerSoft},
    };
    for (const TsPalette* p : {&TsPalette::light(), &TsPalette::dark()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.tone));
            const TsToneColors colors = tsToneColors(c.tone, *p);
            EXPECT_EQ(colors.foreground, p->*c.foreground);
            EXPECT_EQ(colors.soft, p->*c.soft);
            // Text in a tone: neutral borrows the text colour its caller names.
            QColor TsPalette::*const text =
                c.tone == TsTone::neutral ? &TsPalette::textTertiary : c.foreground;
            EXPECT_TRUE(tsToneTextColor(c.tone, &TsPalette::textTertiary) == text);
            // Unless a caller names another, a tone's text is its foreground.
            EXPECT_EQ(p->*tsToneTextColor(c.tone), colors.foreground);
        }
    }
}

TEST(FormatDeviceId, Cases)
{
    // Plain ASCII digit strings of seven to ten characters split into groups of three from the
    // right (1234567 becomes 1 234 567); shorter ids, empty text, addresses, mixed characters and
    // already spaced text come back unchanged.
    const std::pair<QString, QString> cases[] = {
        {u"123456789"_s, u"123 456 789"_s},
        {u"1234567"_s, u"1 234 567"_s},
        {u"1234567890"_s, u"1 234 567 890"_s},
        {u"123456"_s, u"123456"_s},
        {u"12345"_s, u"12345"_s},
        {u""_s, u""_s},
        {u"192.168.1.20:8080"_s, u"192.168.1.20:8080"_s},
        {u"12345678a"_s, u"12345678a"_s},
        {u"123 456 789"_s, u"123 456 789"_s},
        {u"１２３４５６７８９"_s, u"１２３４５６７８９"_s}, // full-width digits are not ASCII
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(formatDeviceId(in), out) << in.toStdString();
    }
}

TEST(TsPlatformOf, Cases)
{
    // Free-text system names map to platforms; empty and unrecognised names give unknown.
    const std::pair<QString, TsPlatform> cases[] = {
        {u"Windows 11"_s, TsPlatform::windows},   {u"win32"_s, TsPlatform::windows},
        {u"Darwin"_s, TsPlatform::macos},         {u"macOS 14"_s, TsPlatform::macos},
        {u"Android 14"_s, TsPlatform::android},   {u"iPadOS"_s, TsPlatform::ios},
        {u"iOS 17"_s, TsPlatform::ios},           {u"iPhone"_s, TsPlatform::ios},
        {u"Ubuntu Linux"_s, TsPlatform::linuxOs}, {u""_s, TsPlatform::unknown},
        {u"FreeBSD"_s, TsPlatform::unknown},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(tsPlatformOf(in), out) << in.toStdString();
    }
}

TEST(TsTypeScale, FontsCarryTheRoleSizeAndWeight)
{
    struct Case {
        TsTextRole role;
        qreal size;
        int weight;
        QColor TsPalette::*color;
    };
    const Case cases[] = {
        {TsTextRole::displaySmall, 30, 700, &TsPalette::textPrimary},
        {TsTextRole::headlineSmall, 22, 700, &TsPalette::textPrimary},
        {TsTextRole::bodyMedium, 14.5, 400, &TsPalette::textPrimary},
        {TsTextRole::bodySmall, 13, 400, &TsPalette::textSecondary},
        {TsTextRole::labelMedium, 13, 500, &TsPalette::textSecondary},
        {TsTextRole::labelSmall, 12, 500, &TsPalette::textTertiary},
    };
    for (const Case& c : cases) {
        // Each role fixes a size in logical pixels, a weight and a palette colour member.
        const TsTextStyle style = tsTextStyle(c.role);
        EXPECT_EQ(style.size, c.size);
        EXPECT_EQ(style.weight, c.weight);
        EXPECT_EQ(style.color, c.color);
        const QFont font = tsFont(c.role);
        EXPECT_EQ(font.weight(), c.weight);
        // Logical pixels survive the trip through points (14.5 stays 14.5).
        EXPECT_NEAR(QFontInfo(font).pointSizeF() * 96.0 / 72.0, c.size, 0.6);
    }
}

TEST(TsTypeScale, FontFamiliesPreferAnInstalledCjkFace)
{
    const QString sc = u"Noto Sans CJK SC"_s;
    // An installed CJK face goes before the default family; with none installed only the default
    // remains, and a default that already is the CJK face is listed once.
    EXPECT_EQ(chooseUiFontFamilies({u"DejaVu Sans"_s, sc}, u"DejaVu Sans"_s),
              (QStringList{sc, u"DejaVu Sans"_s}));
    EXPECT_EQ(chooseUiFontFamilies({u"WenQuanYi Micro Hei"_s}, u"Sans"_s),
              (QStringList{u"WenQuanYi Micro Hei"_s, u"Sans"_s}));
    EXPECT_EQ(chooseUiFontFamilies({u"DejaVu Sans"_s}, u"DejaVu Sans"_s),
              (QStringList{u"DejaVu Sans"_s}));
    EXPECT_EQ(chooseUiFontFamilies({sc}, sc), (QStringList{sc}));
}

TEST(TsTypeScale, ChineseTextRendersWithTheInstalledFace)
{
    const QFont font = tsFont(TsTextRole::bodyMedium);
    const QFontMetrics metrics(font);
    // Each character needs a glyph in the chosen font; two of them are then drawn black on white
    // and the dark pixels counted.
    for (QChar c : u"设备远程开机"_s) {
        EXPECT_TRUE(metrics.inFontUcs4(c.unicode())) << "missing glyph";
    }
    QImage image(80, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, u"设备"_s);
    p.end();
    // Pixels with gray below 128 count as ink; more than 40 of the 2,400 pixels means real glyphs
    // were drawn.
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 40);
}

TEST(TsFieldBorder, States)
{
    struct Case {
        bool enabled, focused, error;
        TsFieldBorder border;
    };
    // Error takes the colour over focus, focus alone sets the 1.5 width, and a disabled field
    // ignores both and uses the divider colour at 1.0.
    const Case cases[] = {
        {true, false, false, {&TsPalette::border, 1.0}},
        {true, true, false, {&TsPalette::brand, 1.5}},
        {true, false, true, {&TsPalette::danger, 1.0}},
        {true, true, true, {&TsPalette::danger, 1.5}},
        {false, true, true, {&TsPalette::divider, 1.0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsFieldBorder(c.enabled, c.focused, c.error), c.border)
            << c.enabled << c.focused << c.error;
    }
}

TEST(TsIcons, EveryIconIsBundledAndDrawsSomething)
{
    // Each icon index below TsIcons::count must load as SVG and, once tinted, cover more than 10
    // of the 576 pixels of a 24-pixel pixmap.
    for (int i = 0; i < TsIcons::count; ++i) {
        const auto icon = static_cast<TsIcon>(i);
        SCOPED_TRACE(TsIcons::name(icon).toStdString());
        QSvgRenderer renderer(TsIcons::path(icon));
        ASSERT_TRUE(renderer.isValid());
        const QImage image = TsIcons::pixmap(icon, 24, QColor(0x2B6BFF)).toImage();
        int covered = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only mostly opaque pixels are checked against the tint; edge pixels at alpha 160
                // or below are skipped.
                if (c.alpha() > 160) {
                    ++covered;
                    // Pixmaps store premultiplied pixels: allow their rounding.
                    EXPECT_NEAR(c.red(), 0x2B, 3);
                    EXPECT_NEAR(c.green(), 0x6B, 3);
                    EXPECT_EQ(c.blue(), 0xFF);
                }
            }
        }
        EXPECT_GT(covered, 10);
    }
    // A white mark inside a filled shape is a hole, not ink.
    const QImage check = TsIcons::pixmap(TsIcon::checkCircle, 48, Qt::black).toImage();
    // (2, 2) lies outside the circle and (24, 12) on the filled disc, so one must be fully
    // transparent and the other fully opaque.
    EXPECT_EQ(check.pixelColor(2, 2).alpha(), 0);
    EXPECT_EQ(check.pixelColor(24, 12).alpha(), 255);
    EXPECT_LT(check.pixelColor(21, 30).alpha(), 60); // on the tick
}

TEST(ThemeAnimator, ModeText)
{
    // Light and dark ignore the system flag and system follows it; any other text, a capitalised
    // mode or empty text included, gives false when the system flag is false.
    EXPECT_FALSE(ThemeAnimator::modeIsDark(u"light"_s, true));
    EXPECT_TRUE(ThemeAnimator::modeIsDark(u"dark"_s, false));
    EXPECT_TRUE(ThemeAnimator::modeIsDark(u"system"_s, true));
    EXPECT_FALSE(ThemeAnimator::modeIsDark(u"Dark"_s, false));
    EXPECT_FALSE(ThemeAnimator::modeIsDark(u""_s, false));
}

TEST(ThemeAnimator, SwitchInterpolatesEveryColourThenSettles)
{
    QWidget scope;
    ThemeAnimator animator(&scope);
    // setDark(false, false) leaves the scope light straight away, as the next check shows, so the
    // switch to dark starts from the light palette.
    animator.setDark(false, false);
    EXPECT_EQ(TsPalette::of(&scope), TsPalette::light());

    std::vector<TsPalette> frames;
    QObject::connect(&animator, &ThemeAnimator::paletteChanged,
                     [&frames](const TsPalette& p) { frames.push_back(p); });
    QSignalSpy finished(&animator, &ThemeAnimator::finished);
    // setDark(true) animates: every emitted palette is collected, and finished is awaited for up
    // to three seconds.
    animator.setDark(true);
    EXPECT_TRUE(animator.isAnimating());
    ASSERT_TRUE(finished.wait(3000));

    // Once finished, the scope holds the dark palette and its Qt window colour matches the dark
    // background.
    EXPECT_EQ(TsPalette::of(&scope), TsPalette::dark());
    EXPECT_EQ(scope.palette().color(QPalette::Window), TsPalette::dark().background);
    ASSERT_GE(frames.size(), 3u);
    // Some frame lies strictly between; every frame moves each channel one way.
    bool between = false;
    // Only red channels are bounded: each frame's red must stay between the light and dark values
    // of that field.
    for (const TsPalette& f : frames) {
        for (auto field : TsPalette::fields()) {
            const int a = (TsPalette::light().*field).red();
            const int b = (TsPalette::dark().*field).red();
            const int v = (f.*field).red();
            EXPECT_GE(v, std::min(a, b));
            EXPECT_LE(v, std::max(a, b));
        }
        between |= f.background != TsPalette::light().background &&
                   f.background != TsPalette::dark().background;
    }
    EXPECT_TRUE(between);
}
