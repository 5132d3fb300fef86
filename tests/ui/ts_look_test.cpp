/*
 * Checks visual choices with numbers and pixels. It covers the contrast of the address book group
 * tag against its tinted fill in both palettes, one distinct icon per theme choice, the busy
 * ring's colour by button kind, and the biometric prompt's icon chosen from its label. It also
 * renders the changed controls in light and dark and saves screenshots into the build directory.
 * The luminance and contrast helpers use the standard sRGB relative luminance and contrast ratio
 * formulas.
 */
#include "screens/address_book_screen.h"
#include "ui/app_theme.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_label.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_style.h"
#include "widgets/biometric_prompt_dialog.h"
#include "widgets/settings_sections_theme.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// Linearises each 0 to 1 sRGB channel and weights the three; white gives 1 and black gives 0.
double luminance(const QColor& c)
{
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The ratio runs from 1 (equal) to 21 (black on white); the 0.05 offsets keep black from
    // dividing by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(TsLook, GroupTagReadsOnTheCardInBothThemes)
{
    for (const TsPalette* p : {&TsPalette::light(), &TsPalette::dark()}) {
        const QColor ink = AddressBookScreen::kGroupColor.resolve(*p);
        // The tag's fill is the ink at 12 % over the card.
        const QColor fill = lerpColor(p->card, ink, 0.12);
        // 4.5 is the usual minimum contrast ratio for body-size text.
        EXPECT_GE(contrast(ink, fill), 4.5) << ink.name().toStdString();
    }
    EXPECT_EQ(AddressBookScreen::kGroupColor.resolve(TsPalette::light()), QColor(0x7C3AED));
}

TEST(TsLook, ThemeChoicesHaveAnIconEach)
{
    SettingsThemeRow row(u"system"_s);
    QSet<int> icons;
    for (const SettingsThemeChoice* choice : row.choices()) {
        icons.insert(choice->icon());
    }
    // The set is as large as the list only if no two choices share an icon.
    EXPECT_EQ(icons.size(), row.choices().size());
}

TEST(TsLook, BusyRingIsWhiteOnBrandButtonsOnly)
{
    const TsPalette& p = TsPalette::light();
    struct Case {
        std::optional<TsButtonKind> kind; // none: not a button
        bool white;
    };
    // Only filled and raised expect a white arc; the empty kind measures a plain QWidget instead
    // of a button.
    const Case cases[] = {{TsButtonKind::filled, true},    {TsButtonKind::raised, true},
                          {TsButtonKind::outlined, false}, {TsButtonKind::text, false},
                          {TsButtonKind::tonal, false},    {std::nullopt, false}};
    for (const Case& c : cases) {
        QPushButton button;
        QWidget plain;
        if (c.kind) {
            TsStyle::setButtonKind(&button, *c.kind);
        }
        const TsRingColors colors =
            tsProgressRingColors(c.kind ? static_cast<QWidget*>(&button) : &plain, p);
        EXPECT_EQ(colors.arc, c.white ? QColor(Qt::white) : p.brand)
            << (c.kind ? static_cast<int>(*c.kind) : -1);
    }
}

TEST(TsLook, BiometricPromptBadgeFollowsTheLabel)
{
    // The first two labels contain the same term and give the face icon; the other two give the
    // fingerprint icon.
    EXPECT_EQ(biometricPromptIcon(u"使用面容识别登录Tessivo"_s), TsIcon::face);
    EXPECT_EQ(biometricPromptIcon(u"验证身份以开启面容识别登录"_s), TsIcon::face);
    EXPECT_EQ(biometricPromptIcon(u"使用Touch ID登录Tessivo"_s), TsIcon::fingerprint);
    EXPECT_EQ(biometricPromptIcon(u"使用生物识别登录Tessivo"_s), TsIcon::fingerprint);
}

TEST(TsLook, ScreenshotsOfTheChangedControls)
{
    // Screenshots go under the build directory named by TESSIVO_BINARY_DIR, and mkpath creates the
    // folder if it is absent.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Installs TsStyle only when the application is not already using it.
    if (qobject_cast<TsStyle*>(QApplication::style()) == nullptr) {
        QApplication::setStyle(new TsStyle()); // as the app draws its buttons
    }
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        QWidget root;
        look.applyTo(&root);
        root.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&root);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(16);
        auto* segments = new TsSegmentedButton({u"常规"_s, u"安全"_s, u"网络"_s, u"关于"_s}, 1);
        column->addWidget(segments);
        column->addWidget(new SettingsThemeRow(u"light"_s));
        auto* busy = new QPushButton(u"正在连接"_s);
        TsStyle::setButtonKind(busy, TsButtonKind::filled);
        busy->setMinimumHeight(44);
        // The ring is a child of the filled button, moved to (40, 14) over its fill.
        auto* ring = new TsProgressRing(16, 2, busy);
        ring->setValue(0.3);
        ring->move(40, 14);
        column->addWidget(busy);
        auto* code = new TsLabel(u"123 456 789"_s, TsTextRole::headlineSmall);
        code->setFontOverride(0, 700);
        code->setLetterSpacing(1.5);
        column->addWidget(code);
        root.resize(480, 360);
        root.show();
        QApplication::processEvents();
        const QImage shot = root.grab().toImage();
        ASSERT_TRUE(shot.save(dir + u"/kit_look_%1.png"_s.arg(theme)));
        // The ring's arc is white on the brand fill.
        const QPoint arc = ring->mapTo(&root, QPoint(ring->width() / 2, 1));
        EXPECT_GT(shot.pixelColor(arc).lightness(), 200) << theme.toStdString();

        BiometricPromptDialog prompt(u"使用面容识别登录Tessivo"_s, &root);
        TsPalette::install(&prompt, look.palette);
        ASSERT_TRUE(prompt.grab().save(dir + u"/biometric_prompt_face_%1.png"_s.arg(theme)));
        // findChild searches the whole child tree of the prompt for its badge.
        auto* badge = prompt.findChild<TsIconBadge*>();
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->icon(), TsIcon::face);
    }
}
