// Pop-ups draw see-through shadow margins only where a compositor blends
// them; on a bare X server those margins would show as black.
#include "support/child_test_run.h"
#include "support/xvfb_server.h"
#include "ui/app_theme.h"
#include "ui/ts_dialog.h"
#include "ui/ts_style.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;

namespace {

// Role under which the parent process re-runs the bare-X test in a child; an empty role means the
// code is running in the parent.
constexpr char kRole[] = "TESSIVO_POPUP_FRAME_CHILD";

// Builds a path in the build tree's screenshots folder, creating the folder first; these tests
// save PNGs there but never read them back.
QString screenshotPath(const QString& name)
{
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    QDir().mkpath(dir);
    return dir + u'/' + name;
}

::testing::AssertionResult sameColor(const QImage& image, QPoint at, const QColor& expected)
{
    const QColor got = image.pixelColor(at);
    // Compares only red, green and blue, each within 3, and ignores alpha: expecting #808080, a
    // grab of #838080 passes and #848080 fails.
    const auto off = [](int a, int b) { return std::abs(a - b) > 3; };
    if (off(got.red(), expected.red()) || off(got.green(), expected.green()) ||
        off(got.blue(), expected.blue())) {
        return ::testing::AssertionFailure() << "at (" << at.x() << "," << at.y() << ") got "
                                             << got.name().toStdString() << ", expected "
                                             << expected.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

/// An opaque square card: the border at every corner pixel, the card inside.
void expectSquareCard(const QImage& shot, const TsPalette& p, const std::string& where)
{
    // r and b are the last column and row, so the loop visits the four corner pixels; the two card
    // probes sit 3 pixels in from the top-left and bottom-right corners.
    const int r = shot.width() - 1;
    const int b = shot.height() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(r, 0), QPoint(0, b), QPoint(r, b)}) {
        EXPECT_TRUE(sameColor(shot, corner, p.border)) << where;
    }
    EXPECT_TRUE(sameColor(shot, QPoint(3, 3), p.card)) << where;
    EXPECT_TRUE(sameColor(shot, QPoint(r - 3, b - 3), p.card)) << where;
}

/// Takes the compositor's selection for screen 0, as a compositing manager would.
class FakeCompositor {
public:
    explicit FakeCompositor(Display* display) : m_display(display)
    {
        // The window is never mapped; it only has to exist to own _NET_WM_CM_S0, and XSync waits
        // until the server has applied the ownership so the next tsCompositingActive call sees it.
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False), m_window,
                           CurrentTime);
        XSync(display, False);
    }
    ~FakeCompositor()
    {
        // Destroying the owner window releases the selection; XSync makes that visible before the
        // check that follows the scope.
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window;
};

/// Shows `window` and grabs the screen once it has been painted.
QImage shownOnScreen(QWidget& window)
{
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100); // let the server finish the first paint before grabbing
    // grabWindow(0) grabs the whole screen, which is then cut down to the window's frame geometry.
    return window.screen()->grabWindow(0).copy(window.frameGeometry()).toImage();
}

} // namespace

TEST(TsPopupFrame, ShadowMarginsOnlyWithACompositor)
{
    struct Case {
        bool compositing;
        TsPopupFrame frame;
    };
    // With compositing the frame keeps the requested 16-pixel margin; without it the expected
    // frame is {false, 0}.
    for (const Case& c : {Case{true, {true, 16}}, Case{false, {false, 0}}}) {
        EXPECT_EQ(tsPopupFrame(c.compositing, 16), c.frame) << c.compositing;
    }
    // Platforms without X keep the translucent look.
    ASSERT_EQ(QGuiApplication::platformName(), u"offscreen"_s);
    // The offscreen platform asserted above counts as compositing, so a dialog keeps its
    // translucent background and the full shadow margin.
    EXPECT_TRUE(tsCompositingActive());
    TsDialog dialog(u"删除设备"_s);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(dialog.shadowMargin(), TsDialog::shadow);
}

TEST(TsPopupFrame, OnABareXServerDialogsAndMenusHaveNoBlackCorners)
{
    // The parent starts an Xvfb server and re-runs this same test in a child on the xcb platform
    // with the role set; only the child's exit code, with its output on failure, reaches the
    // parent's result.
    if (test::childTestRole(QString::fromLatin1(kRole)).isEmpty()) {
        test::XvfbServer x;
        ASSERT_TRUE(x.isRunning());
        QProcessEnvironment env = x.environment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        const auto run = test::runCurrentTestInChild(env, QString::fromLatin1(kRole), u"1"_s);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        return;
    }
    // From here on the code runs in the child, on a bare X server where nothing owns the
    // compositor selection yet.
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    ASSERT_FALSE(tsCompositingActive());

    // Each theme is applied to the application before its widgets are built, and its palette
    // supplies the expected border and card colours.
    for (const AppTheme& theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        theme.applyTo(*qApp);
        const TsPalette& p = theme.palette;
        const QString suffix = theme.dark ? u"dark"_s : u"light"_s;

        TsDialog dialog(u"连接设备"_s, u"输入对方的设备码。"_s);
        dialog.addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
        dialog.move(100, 100);
        dialog.resize(420, dialog.sizeHint().height());
        // Without a compositor the dialog is opaque and its card fills the whole widget, leaving
        // no shadow margin that could show as black.
        EXPECT_FALSE(dialog.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(dialog.cardRect(), dialog.rect());
        const QImage shot = shownOnScreen(dialog);
        ASSERT_FALSE(shot.isNull());
        shot.save(screenshotPath(u"popup_bare_x_dialog_%1.png"_s.arg(suffix)));
        expectSquareCard(shot, p, "dialog " + suffix.toStdString());
        dialog.hide();

        QMenu menu;
        menu.addAction(u"编辑"_s);
        menu.addAction(u"删除"_s);
        // The menu is polished by its style before the attribute check, because it is not shown
        // until later.
        menu.ensurePolished();
        EXPECT_FALSE(menu.testAttribute(Qt::WA_TranslucentBackground));
        menu.popup(QPoint(600, 100));
        const QImage menuShot = shownOnScreen(menu);
        ASSERT_FALSE(menuShot.isNull());
        menuShot.save(screenshotPath(u"popup_bare_x_menu_%1.png"_s.arg(suffix)));
        expectSquareCard(menuShot, p, "menu " + suffix.toStdString());
        menu.hide();
    }

    // A compositor that starts is followed from the next pop-up on.
    {
        // While the fake compositor owns the selection, pop-ups built afterwards turn translucent
        // with the full shadow margin; leaving the scope releases the selection, and compositing
        // reads as inactive again.
        const FakeCompositor compositor(x11->display());
        EXPECT_TRUE(tsCompositingActive());
        TsDialog dialog(u"连接设备"_s);
        EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
        EXPECT_EQ(dialog.shadowMargin(), TsDialog::shadow);
        QMenu menu;
        menu.ensurePolished();
        EXPECT_TRUE(menu.testAttribute(Qt::WA_TranslucentBackground));
    }
    EXPECT_FALSE(tsCompositingActive());
}
