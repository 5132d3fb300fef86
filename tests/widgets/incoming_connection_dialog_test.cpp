/*
 * Tests the incoming-connection prompt the way a user meets it, in two forms: a popup card inside
 * the context window, or a modal top-level dialog. Each test opens a prompt as a QCoro task on the
 * fixture's FakeClock. It then finds whichever form is on screen, clicks a button, presses a key
 * or advances the clock, and runs the task to read the answer. Before checking that a prompt is
 * gone, pending deferred deletions are flushed.
 */
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_progress_ring.h"
#include "widgets/incoming_connection_dialog.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

using Action = IncomingConnectionAction;
using Presentation = IncomingConnectionPresentation;

// Default requester. Its fields are the id, the display name and the operating system, in that
// order. The plain-text test shows this: the id appears after "ID: ", an empty name falls back to
// the id, and the icon is chosen from the third field.
const IncomingConnectionRequest kRequest{u"987654321"_s, u"Office PC"_s, u"windows"_s};

class IncomingPrompt : public ::testing::Test {
protected:
    IncomingPrompt()
    {
        // A shown, sized window is the context that lets the desktop presentation appear as a
        // popup. A null or hidden context gives the dialog instead, as the first test's last two
        // cases show.
        window.resize(900, 640);
        window.show();
    }
    ~IncomingPrompt() override
    {
        // The dialog is top-level, so the fixture's window does not own it. Deleting every one by
        // object name stops a prompt left open by one test from being found by the next.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"incomingConnectionDialog"_s) {
                delete w;
            }
        }
    }

    QCoro::Task<Action> open(Presentation presentation, QWidget* context,
                             IncomingConnectionRequest request = kRequest)
    {
        // Passing the FakeClock puts the countdown on the test's clock, so nothing expires until
        // clock.advance is called.
        return showIncomingConnectionDialog(context, std::move(request), presentation, &clock);
    }

    // The desktop form is a child of the context window, so it is looked up there by object name.
    // It may exist while hidden, which is why prompt() checks its visibility.
    QWidget* popup() const { return window.findChild<QWidget*>(u"incomingConnectionPopup"_s); }
    static QDialog* dialog()
    {
        // Only a visible dialog counts, so a closed but not yet deleted dialog reads as gone.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"incomingConnectionDialog"_s && w->isVisible()) {
                return qobject_cast<QDialog*>(w);
            }
        }
        return nullptr;
    }
    /// The one prompt on screen, whichever form.
    QWidget* prompt() const
    {
        // A visible popup wins; otherwise the visible dialog, or nullptr when neither is on
        // screen.
        QWidget* p = popup();
        if (p != nullptr && p->isVisible()) {
            return p;
        }
        return dialog();
    }
    static QPushButton* button(QWidget* root, const QString& text)
    {
        // Unlike visibleButton in the dialog finder, this does not check visibility. It returns
        // the first child button whose text matches exactly, or nullptr.
        for (QPushButton* b : root->findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    static QString label(QWidget* root, const QString& name)
    {
        const auto* l = root->findChild<TsLabel*>(name);
        // A missing label yields a sentinel text, so a failed comparison prints something readable
        // instead of dereferencing null.
        return l != nullptr ? l->text() : u"<none>"_s;
    }
    static void flushDeletes()
    {
        // Runs pending deleteLater deletions at once, so widgets removed after an answer are
        // really gone before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    FakeClock clock;
    QWidget window;
};

TEST_F(IncomingPrompt, ButtonsAnswerInEitherFormAndTheFormFollowsTheContext)
{
    // Never shown, so it stands for a context window that exists but is not on screen.
    QWidget hidden;
    struct Case {
        const char* name;
        Presentation presentation;
        QWidget* context;
        bool expectPopup;
        QString click;
        Action expected;
    };
    // Each case opens a prompt, checks which form appears, clicks the button whose text the case
    // names and expects the paired action. The desktop presentation gives a popup only with a
    // visible context; a null or hidden one gets the modal dialog.
    const Case cases[] = {
        {"desktop accept", Presentation::desktopBottomRight, &window, true, u"接受"_s,
         Action::accept},
        {"desktop reject", Presentation::desktopBottomRight, &window, true, u"拒绝"_s,
         Action::reject},
        {"dialog accept", Presentation::centeredDialog, &window, false, u"接受"_s, Action::accept},
        {"dialog reject", Presentation::centeredDialog, &window, false, u"拒绝"_s, Action::reject},
        {"no context", Presentation::desktopBottomRight, nullptr, false, u"接受"_s, Action::accept},
        {"window not shown", Presentation::desktopBottomRight, &hidden, false, u"拒绝"_s,
         Action::reject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = open(c.presentation, c.context);
        QWidget* shown = prompt();
        ASSERT_NE(shown, nullptr);
        // prompt() already picked whichever form is visible; comparing it with popup() tells which
        // form that was.
        EXPECT_EQ(shown == popup(), c.expectPopup);
        if (!c.expectPopup) {
            EXPECT_TRUE(dialog()->isModal());
        }
        QPushButton* b = button(shown, c.click);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(runTask(std::move(task)), c.expected);
        flushDeletes();
        // After the answer and the flush, neither form may remain for the next case to find.
        EXPECT_EQ(prompt(), nullptr) << "removed with the answer";
    }
}

TEST_F(IncomingPrompt, CountdownRunsOnTheClockAndEndsInTimeout)
{
    for (Presentation presentation :
         {Presentation::desktopBottomRight, Presentation::centeredDialog}) {
        SCOPED_TRACE(int(presentation));
        auto task = open(presentation, &window);
        QWidget* shown = prompt();
        ASSERT_NE(shown, nullptr);
        // Timeline: the label starts at 55 with a full ring. After 54 000 ms it reads 1 and the
        // ring holds 1/55, one of 55 seconds left. Processing events must not close it, and the
        // last 1 000 ms ends it with timeout.
        EXPECT_EQ(label(shown, u"incomingCountdown"_s), u"55"_s);
        EXPECT_EQ(shown->findChild<TsProgressRing*>()->value(), 1.0);
        clock.advance(54'000);
        EXPECT_EQ(label(shown, u"incomingCountdown"_s), u"1"_s);
        EXPECT_NEAR(*shown->findChild<TsProgressRing*>()->value(), 1.0 / 55, 1e-9);
        QCoreApplication::processEvents();
        EXPECT_NE(prompt(), nullptr) << "still open after 54 s";
        clock.advance(1'000);
        EXPECT_EQ(runTask(std::move(task)), Action::timeout);
        flushDeletes();
        EXPECT_EQ(prompt(), nullptr);
        // The countdown must release its timer on the FakeClock once the prompt has answered.
        EXPECT_EQ(clock.activeTimerCount(), 0) << "no timer left behind";
    }
}

TEST_F(IncomingPrompt, OnlyTheFirstAnswerCounts)
{
    // Two clicks before the event loop runs again, then both time limits.
    auto task = open(Presentation::desktopBottomRight, &window);
    QWidget* shown = prompt();
    // Accept and then reject are clicked back to back, and the clock then passes the 55-second
    // limit. The answer stays accept, so neither the later click nor the timeout replaces it.
    QTest::mouseClick(button(shown, u"接受"_s), Qt::LeftButton);
    QTest::mouseClick(button(shown, u"拒绝"_s), Qt::LeftButton);
    clock.advance(60'000);
    EXPECT_EQ(runTask(std::move(task)), Action::accept);

    // The countdown ends it; a late click on the prompt being removed does nothing.
    auto late = open(Presentation::centeredDialog, &window);
    // A QPointer, because once the countdown ends the dialog may already be deleted. The late
    // click is tried only if the dialog still exists, and the answer must stay timeout.
    QPointer<QWidget> closing = prompt();
    clock.advance(55'000);
    if (closing) {
        QTest::mouseClick(button(closing, u"接受"_s), Qt::LeftButton);
    }
    EXPECT_EQ(runTask(std::move(late)), Action::timeout);
}

TEST_F(IncomingPrompt, ClosingTheDialogOrItsWindowAnswersTimeout)
{
    auto escaped = open(Presentation::centeredDialog, &window);
    // Escape closes a QDialog; the prompt reports that as timeout, not reject.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(escaped)), Action::timeout);

    auto other = std::make_unique<QWidget>();
    other->resize(600, 400);
    other->show();
    auto torn = open(Presentation::desktopBottomRight, other.get());
    ASSERT_NE(other->findChild<QWidget*>(u"incomingConnectionPopup"_s), nullptr);
    // Destroying the context widget takes its child popup with it. The pending task still
    // finishes, answering timeout.
    other.reset();
    EXPECT_EQ(runTask(std::move(torn)), Action::timeout);
}

TEST_F(IncomingPrompt, RequesterIsShownAsPlainText)
{
    struct Case {
        IncomingConnectionRequest request;
        QString name;
        QString id;
    };
    // Markup in the name is shown verbatim, an empty name falls back to the id, and markup in the
    // id is shown verbatim after the "ID: " prefix.
    const Case cases[] = {
        {{u"123456789"_s, u"<b>Bob</b> &amp; <img src=x>"_s, u"macos"_s},
         u"<b>Bob</b> &amp; <img src=x>"_s,
         u"ID: 123456789"_s},
        {{u"123456789"_s, QString(), u"linux"_s}, u"123456789"_s, u"ID: 123456789"_s},
        {{u"<i>1</i>"_s, u"Pad"_s, u"ios"_s}, u"Pad"_s, u"ID: <i>1</i>"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto task = open(Presentation::desktopBottomRight, &window, c.request);
        QWidget* shown = prompt();
        EXPECT_EQ(label(shown, u"incomingName"_s), c.name);
        EXPECT_EQ(label(shown, u"incomingId"_s), c.id);
        // The name and id are read from TsLabel, and no QLabel may exist at all in the prompt, so
        // no child label can interpret the requester's text as rich text.
        EXPECT_TRUE(shown->findChildren<QLabel*>().isEmpty()) << "no label that reads markup";
        QTest::mouseClick(button(shown, u"拒绝"_s), Qt::LeftButton);
        runTask(std::move(task));
    }

    // The OS match ignores letter case (iOS, MacOS) but takes only whole names. "Windows 11" and
    // unknown text both get the generic devices icon.
    const std::pair<QString, TsIcon> icons[] = {
        {u"android"_s, TsIcon::phoneAndroid}, {u"iOS"_s, TsIcon::phoneIphone},
        {u"MacOS"_s, TsIcon::laptop},         {u"windows"_s, TsIcon::laptop},
        {u"linux"_s, TsIcon::desktop},        {u"未知"_s, TsIcon::devices},
        {u"Windows 11"_s, TsIcon::devices},
    };
    for (const auto& [os, icon] : icons) {
        EXPECT_EQ(incomingConnectionPeerIcon(os), icon) << os.toStdString();
    }
}

TEST_F(IncomingPrompt, DesktopCardSitsBottomRightAndFollowsTheWindow)
{
    auto task = open(Presentation::desktopBottomRight, &window);
    QWidget* shown = popup();
    ASSERT_NE(shown, nullptr);
    struct Case {
        QSize window;
        int width;
    };
    // Worked sizes: a 900-wide window gives a 380-wide card. A 380-wide window gives 348, that is
    // 380 minus 16 on each side. A 200-wide window still gives 320, wider than the window itself.
    // In each case the card's right and bottom edges sit 16 px in from the window's.
    const Case cases[] = {{{900, 640}, 380}, {{380, 700}, 348}, {{200, 700}, 320}};
    for (const Case& c : cases) {
        window.resize(c.window);
        QCoreApplication::processEvents();
        const QRect card = incomingConnectionPopupRect(c.window, 10);
        EXPECT_EQ(card.width(), c.width);
        EXPECT_EQ(card.right() + 1, c.window.width() - 16);
        EXPECT_EQ(card.bottom() + 1, c.window.height() - 16);
        // The live popup: its card (inside the shadow room) sits the same way.
        const QRect live = shown->geometry();
        // The live popup is the card plus an equal shadow margin on each side, so half the extra
        // width is that margin.
        const int shadow = (live.width() - c.width) / 2;
        EXPECT_GT(shadow, 0);
        EXPECT_EQ(live.right() + 1 - shadow, c.window.width() - 16);
        EXPECT_EQ(live.bottom() + 1 - shadow, c.window.height() - 16);
    }
    // The desktop popup leaves the window enabled and puts nothing modal over the app.
    EXPECT_TRUE(window.isEnabled()) << "no barrier over the app";
    QTest::mouseClick(button(shown, u"接受"_s), Qt::LeftButton);
    runTask(std::move(task));
}

TEST_F(IncomingPrompt, ScreenshotsInBothThemes)
{
    // Screenshots go under the build directory that TESSIVO_BINARY_DIR names.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const auto& [theme, palette] :
         {std::pair{u"light"_s, TsPalette::light()}, std::pair{u"dark"_s, TsPalette::dark()}}) {
        TsPalette::install(&window, palette);
        auto desktop = open(Presentation::desktopBottomRight, &window);
        QWidget* shown = popup();
        // The card is painted in the theme's card colour.
        const QImage popupShot = shown->grab().toImage();
        // The pixel in the middle column, 30 px from the top, must equal the installed palette's
        // card colour.
        EXPECT_EQ(popupShot.pixelColor(popupShot.width() / 2, 30).rgb(), palette.card.rgb())
            << theme.toStdString();
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(shot.save(dir + u"/incoming_connection_desktop_%1.png"_s.arg(theme)));
        QTest::mouseClick(button(shown, u"拒绝"_s), Qt::LeftButton);
        runTask(std::move(desktop));

        auto centred = open(Presentation::centeredDialog, &window);
        const QImage dialogShot = dialog()->grab().toImage();
        EXPECT_EQ(dialogShot.pixelColor(dialogShot.width() / 2, 30).rgb(), palette.card.rgb());
        EXPECT_TRUE(dialogShot.save(dir + u"/incoming_connection_dialog_%1.png"_s.arg(theme)));
        QTest::mouseClick(button(dialog(), u"拒绝"_s), Qt::LeftButton);
        runTask(std::move(centred));
        flushDeletes();
    }
}

} // namespace
