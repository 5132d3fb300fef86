/*
 * Builds an AppWindow around a plain page holding a line edit and a button, with an
 * AppUpdateProvider over a fake update service that has automatic updates off. The tests check how
 * the stored theme mode and the system appearance combine into a light or dark palette, that
 * switching to dark animates through intermediate palettes without rebuilding the page, and that a
 * click on empty space ends text editing. settle() waits for the theme animator to finish before
 * anything is checked.
 */
#include "app/app_window.h"
#include "app/update_lifecycle.h"
#include "providers/app_update_provider.h"
#include "ui/theme_animator.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"
#include "support/fake_system_appearance.h"
#include "support/fake_update_service.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tessivo {
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace {

struct WindowFixture : ::testing::Test {
    QTemporaryDir cacheDir;
    test::FakeClock clock;
    test::FakePreferences preferences;
    test::FakeSystemAppearance appearance;
    std::unique_ptr<AppUpdateProvider> updates;
    std::unique_ptr<AppWindow> window;
    QWidget* page = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;

    void build()
    {
        // Stored before the provider is made, so it starts with automatic updates off.
        preferences.setBool(AppUpdateProvider::automaticKey, false);
        updates = std::make_unique<AppUpdateProvider>(
            std::make_unique<test::FakeUpdateService>(cacheDir.path(), u"127.0.0.1:9"_s),
            UpdateTarget{u"linux"_s, u"x64"_s}, clock, preferences,
            []() -> QCoro::Task<AppVersion> { co_return AppVersion::parse(u"1.0.0"_s); }, 10s);
        page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        field = new QLineEdit(page);
        button = new QPushButton(u"按钮"_s, page);
        layout->addWidget(field);
        layout->addWidget(button);
        layout->addStretch(1);
        // The window takes the page; the tests later find its field inside window->lifecycle().
        window = std::make_unique<AppWindow>(*updates, appearance, page);
        window->resize(600, 400);
        window->show();
        // Waits until the window is exposed, so theme changes and clicks reach a shown window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    bool appIsDark() const { return window->themeAnimator()->isDark(); }
    void settle()
    {
        // Waits up to two seconds for any theme animation to end.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->themeAnimator()->isAnimating(); }, 2000));
    }
};

TEST_F(WindowFixture, StoredThemeAgainstTheSystemAppearance)
{
    struct Row {
        QString stored;
        bool systemDark;
        bool dark;
    };
    // A mode that is neither light nor dark, "sepia" for example, behaves like "system" and
    // follows the desktop.
    const QList<Row> rows = {
        {u"light"_s, false, false}, {u"light"_s, true, false}, {u"dark"_s, false, true},
        {u"dark"_s, true, true},    {u"system"_s, false, false}, {u"system"_s, true, true},
        {u"sepia"_s, false, false}, {u"sepia"_s, true, true},
    };
    build();
    EXPECT_EQ(window->windowTitle(), u"Tessivo"_s);
    for (const Row& row : rows) {
        SCOPED_TRACE((row.stored + (row.systemDark ? u" on dark"_s : u" on light"_s)).toStdString());
        appearance.setDark(row.systemDark);
        window->setThemeMode(row.stored);
        settle();
        EXPECT_EQ(appIsDark(), row.dark);
        // The resolved palette reaches the page itself, not only the animator.
        EXPECT_EQ(TsPalette::of(page), row.dark ? TsPalette::dark() : TsPalette::light());
    }
    // Following the system: a change of the desktop's appearance re-themes.
    window->setThemeMode(u"system"_s);
    appearance.setDark(false);
    settle();
    appearance.setDark(true);
    settle();
    EXPECT_TRUE(appIsDark());
}

TEST_F(WindowFixture, DarkIsAnimatedAndKeepsThePage)
{
    build();
    window->setThemeMode(u"light"_s);
    settle();
    field->setText(u"typed"_s);
    QList<TsPalette> frames;
    // Records every palette the animator emits during the switch.
    QObject::connect(window->themeAnimator(), &ThemeAnimator::paletteChanged,
                     [&](const TsPalette& p) { frames << p; });
    window->setThemeMode(u"dark"_s);
    EXPECT_TRUE(window->themeAnimator()->isAnimating());
    settle();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.back(), TsPalette::dark());
    // At least one frame that is neither end palette proves the change was interpolated rather
    // than jumped.
    const bool inBetween = std::any_of(frames.begin(), frames.end(), [](const TsPalette& p) {
        return !(p == TsPalette::dark()) && !(p == TsPalette::light());
    });
    EXPECT_TRUE(inBetween);
    EXPECT_EQ(AppWindow::themeDuration, 200ms);
    // The same field is still inside the window with its text, so the theme change did not rebuild
    // the page.
    EXPECT_EQ(window->lifecycle()->findChild<QLineEdit*>(), field);
    EXPECT_EQ(field->text(), u"typed"_s);
}

TEST_F(WindowFixture, PressOnEmptySpaceEndsEditing)
{
    build();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    QTest::mouseClick(button, Qt::LeftButton);
    // A press on a focusable widget moves focus to that widget.
    EXPECT_EQ(QApplication::focusWidget(), button) << "the button took the press";

    field->setFocus();
    // A point ten pixels above the page's bottom lies in the stretch below the button. It is
    // mapped into window coordinates because the click is sent to the window.
    const QPoint empty = page->mapTo(window.get(), QPoint(page->width() / 2, page->height() - 10));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, empty);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

} // namespace
} // namespace tessivo
