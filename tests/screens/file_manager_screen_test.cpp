// The file manager over the real file holder (real bridge, fake resolve
// service with its file endpoints) and the session holder on the fake
// viewer bridge.
#include "screens/file_manager_screen.h"

#include "providers/connection_fixture.h"
#include "providers/file_transfer_provider.h"
#include "screens/file_breadcrumbs.h"
#include "screens/file_browser.h"
#include "screens/file_list_model.h"
#include "screens/file_list_view.h"
#include "screens/file_manager_rules.h"
#include "screens/gesture_guide_screen.h"
#include "ui/app_theme.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "widgets/transfer_progress_widget.h"

#include "screens/file_manager_fixture.h"
#include "support/viewer_rig.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTabBar>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

using Json = nlohmann::ordered_json;

// The pure file rules as tables. Kind is judged by extension with case ignored (photo.JPEG,
// clip.MKV), and the last suffix decides, so archive.tar.gz is an archive. isDir overrides any
// extension, so a folder named x.zip is still a folder.
TEST(FileManagerRules, KindsTimesAndPaths)
{
    // Each case gives a name, the directory flag and the kind expected for that pair.
    const struct {
        QString name;
        bool dir;
        FileKind kind;
    } kinds[] = {
        {u"photo.JPEG"_s, false, FileKind::image},     {u"archive.tar.gz"_s, false, FileKind::archive},
        {u"notes.md"_s, false, FileKind::other},       {u"x.zip"_s, true, FileKind::folder},
        {u"clip.MKV"_s, false, FileKind::video},       {u"deploy.bash"_s, false, FileKind::code},
        {u"app.apk"_s, false, FileKind::appPackage},   {u"song.flac"_s, false, FileKind::audio},
        {u"report.docx"_s, false, FileKind::document},
    };
    for (const auto& k : kinds) {
        FileEntry entry;
        entry.name = k.name;
        entry.isDir = k.dir;
        // Streaming the name tags a failing case with the file it was about.
        EXPECT_EQ(fileKindOf(entry), k.kind) << k.name.toStdString();
    }
    // The folder kind has a fixed orange colour while code has none (nullopt), so callers must
    // cope with a kind that has no colour of its own.
    EXPECT_EQ(fileKindColor(FileKind::folder), QColor(0xFF, 0xA7, 0x26));
    EXPECT_EQ(fileKindColor(FileKind::code), std::nullopt);
    // The ink of the other kind, asked for with the flag set, comes at about 38% opacity.
    EXPECT_NEAR(fileKindInk(FileKind::other, true).alphaF(), 0.38, 0.01);

    // The time is built in local time so the text does not move with the machine's zone; 09:05 on
    // 1 May reads 5/1 09:05, with no leading zero on month or day.
    const QDateTime mayFirst(QDate(2025, 5, 1), QTime(9, 5), Qt::LocalTime);
    EXPECT_EQ(fileModifiedText(mayFirst), u"5/1 09:05"_s);
    FileEntry file;
    file.name = u"a.txt"_s;
    // 1536 / 1024 = 1.5, so the subtitle reads 1.5 KB, two spaces, then the modified text.
    file.size = 1536;
    file.modified = mayFirst;
    EXPECT_EQ(fileSubtitle(file), u"1.5 KB  5/1 09:05"_s);
    // Setting isDir on the same entry replaces the size-and-time subtitle with the folder text
    // alone.
    file.isDir = true;
    EXPECT_EQ(fileSubtitle(file), u"文件夹"_s);

    // Both slash kinds split a path, empty segments from doubled or trailing separators are
    // dropped, a drive letter stays a segment, and the root gives no segments.
    const struct {
        QString path;
        QStringList segments;
    } paths[] = {{u"/Users/Shared"_s, {u"Users"_s, u"Shared"_s}},
                 {u"C:\\Users\\Shared\\"_s, {u"C:"_s, u"Users"_s, u"Shared"_s}},
                 {u"/"_s, {}},
                 {u"//a//b"_s, {u"a"_s, u"b"_s}}};
    for (const auto& p : paths) {
        EXPECT_EQ(pathSegments(p.path), p.segments) << p.path.toStdString();
    }
    // pathUpTo joins segments 0..index under a leading slash: index 0 gives /Users and index 1
    // gives /Users/Shared.
    EXPECT_EQ(pathUpTo({u"Users"_s, u"Shared"_s}, 0), u"/Users"_s);
    EXPECT_EQ(pathUpTo({u"Users"_s, u"Shared"_s}, 1), u"/Users/Shared"_s);
}

// The local side starts at the fixture's home directory and the remote side at /, whose crumbs
// hold only the root label.
TEST_F(FileManager, OpeningLoadsHomeAndTheRemoteRootAndFoldersOpenByPath)
{
    open(session);
    EXPECT_EQ(files->localPath(), home.path());
    EXPECT_EQ(files->remotePath(), u"/"_s);
    EXPECT_EQ(screen->remoteBrowser()->crumbs(), QStringList{u"根目录"_s});
    // The row must exist before the tap, or the tap below would have nothing to hit.
    ASSERT_GE(rowOf(screen->remoteBrowser(), u"Users"_s), 0);
    // Folders first come as the listing has them; "Users" at the root opens "/Users".
    tap(screen->remoteBrowser(), u"Users"_s);
    // Opening a folder does not finish within the tap, so the test waits up to 5 seconds for a row
    // from /Users before it checks the path and crumbs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowOf(screen->remoteBrowser(), u"song.mp3"_s) >= 0; }, 5000));
    EXPECT_EQ(files->remotePath(), u"/Users"_s);
    EXPECT_EQ(screen->remoteBrowser()->crumbs(), (QStringList{u"根目录"_s, u"Users"_s}));
    ASSERT_GE(rowOf(screen->remoteBrowser(), u"song.mp3"_s), 0);
    // A remote file offers the download action but not the upload one, which belongs to local
    // rows.
    EXPECT_TRUE(offers(screen->remoteBrowser(), u"song.mp3"_s, u"下载到本地"_s));
    EXPECT_FALSE(offers(screen->remoteBrowser(), u"song.mp3"_s, u"上传到远端"_s));
    tap(screen->remoteBrowser(), u"Shared"_s);
    // Shared is empty, so the wait is on the empty-list text rather than on a row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen->remoteBrowser()->emptyText() == u"目录为空"_s; }, 5000));
    EXPECT_EQ(screen->remoteBrowser()->crumbs(),
              (QStringList{u"根目录"_s, u"Users"_s, u"Shared"_s}));
    EXPECT_EQ(files->remotePath(), u"/Users/Shared"_s);
    // The "Users" chip goes back to the same path the row opened.
    screen->remoteBrowser()->openCrumb(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->remotePath() == u"/Users"_s; }, 5000));

    // Back navigates to the remote view of the session.
    rig.navigator.clearCalls();
    // The screen's tool button acts as back; the navigator must record one go call to the
    // session's remote route.
    QTest::mouseClick(screen->findChild<QToolButton*>(), Qt::LeftButton);
    EXPECT_EQ(rig.navigator.calls(), QStringList{u"go /remote/"_s + session});
}

// At 600 wide both browsers show side by side, with widths within 1 pixel of each other; at 599 a
// tab bar shows one browser at a time, local first.
TEST_F(FileManager, TwoPanesFrom600WideElseTabs)
{
    open(session, 600);
    EXPECT_TRUE(screen->twoPanes());
    EXPECT_FALSE(screen->tabs()->isVisible());
    EXPECT_TRUE(screen->localBrowser()->isVisible() && screen->remoteBrowser()->isVisible());
    EXPECT_NEAR(screen->localBrowser()->width(), screen->remoteBrowser()->width(), 1);
    rig.window.resize(599, 760);
    // The screen is resized along with the window, so the width it judges the layout by follows
    // the window.
    screen->resize(rig.window.size());
    settle();
    EXPECT_FALSE(screen->twoPanes());
    ASSERT_TRUE(screen->tabs()->isVisible());
    EXPECT_EQ(screen->tabs()->tabText(0), u"本地"_s);
    EXPECT_EQ(screen->tabs()->tabText(1), u"远程"_s);
    EXPECT_TRUE(screen->localBrowser()->isVisible());
    EXPECT_FALSE(screen->remoteBrowser()->isVisible());
    // Switching to the second tab hides the local browser and shows the remote one.
    screen->tabs()->setCurrentIndex(1);
    EXPECT_FALSE(screen->localBrowser()->isVisible());
    EXPECT_TRUE(screen->remoteBrowser()->isVisible());
}

TEST_F(FileManager, SelectionAndTheSelectionBar)
{
    open(session);
    // A long press outside selection mode selects, but no bar shows.
    ASSERT_GE(rowOf(screen->localBrowser(), u"report.txt"_s), 0);
    // The press, the fake clock advancing by longPressMs, and the release make a long press
    // without real waiting.
    press(screen->localBrowser(), u"report.txt"_s);
    rig.clock.advance(FileListView::longPressMs);
    release(screen->localBrowser(), u"report.txt"_s);
    settle();
    // The long press selects the file but leaves selection mode off, so the bar stays hidden.
    EXPECT_EQ(files->selectedLocalFiles(), QStringList{u"report.txt"_s});
    EXPECT_FALSE(files->selectionMode());
    EXPECT_FALSE(screen->selectionBar()->isVisible());
    EXPECT_TRUE(selected(screen->localBrowser(), u"report.txt"_s));

    QTest::mouseClick(screen->barButton(u"多选模式"_s), Qt::LeftButton);
    settle();
    ASSERT_NE(screen->barButton(u"退出多选"_s), nullptr);
    ASSERT_TRUE(screen->selectionBar()->isVisible());
    // With only a local file selected, the bar offers upload and no download; download appears
    // once a remote file joins the selection.
    EXPECT_NE(screen->barButton(u"上传"_s), nullptr);
    EXPECT_EQ(screen->barButton(u"下载"_s), nullptr);
    // Taps now toggle; the checkbox does too.
    tap(screen->localBrowser(), u"photo.JPEG"_s);
    settle();
    tap(screen->remoteBrowser(), u"readme.md"_s, FileRowPart::check);
    settle();
    // The bar holds several labels, so the count is looked for among all their texts: report.txt,
    // photo.JPEG and readme.md make 3.
    const auto bar = screen->selectionBar()->findChildren<TsLabel*>();
    QStringList texts;
    for (auto* l : bar) {
        texts << l->text();
    }
    // The joined texts in the message show what the bar held if the count is missing.
    EXPECT_TRUE(texts.contains(u"已选择 3 项"_s)) << texts.join(u"|"_s).toStdString();
    EXPECT_NE(screen->barButton(u"上传"_s), nullptr);
    EXPECT_NE(screen->barButton(u"下载"_s), nullptr);
}

TEST_F(FileManager, UploadCardRunsToCompletedAndIsCleared)
{
    open(session);
    EXPECT_FALSE(screen->transferStrip()->isVisible());
    // Before any transfer the strip is hidden and the clear-completed button does not exist at
    // all.
    EXPECT_EQ(screen->barButton(u"清除已完成"_s), nullptr);
    ASSERT_TRUE(offers(screen->localBrowser(), u"report.txt"_s, u"上传到远端"_s));
    tap(screen->localBrowser(), u"report.txt"_s, FileRowPart::upload);
    // The transfer runs asynchronously, so the test waits up to 5 seconds for the first one to
    // reach completed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !files->transfers().isEmpty() &&
                   files->transfers().first().state == TransferState::completed;
        },
        5000));
    settle();
    ASSERT_EQ(screen->transferCards().size(), 1);
    EXPECT_TRUE(screen->transferStrip()->isVisible());
    EXPECT_TRUE(transferStatusLine(screen->transferCards().first()->transfer()).startsWith(u"已完成"_s));
    // The fake resolve service recorded exactly one upload, to the remote root joined with the
    // file name.
    ASSERT_EQ(resolve->uploads().size(), 1);
    EXPECT_EQ(resolve->uploads().first().remotePath, u"/report.txt"_s);
    QTest::mouseClick(screen->barButton(u"清除已完成"_s), Qt::LeftButton);
    settle();
    EXPECT_TRUE(files->transfers().isEmpty());
    EXPECT_FALSE(screen->transferStrip()->isVisible());
}

// Each lost status must navigate home once, end the session and raise no snack message; the loop
// opens a fresh session and screen for every status.
TEST_F(FileManager, LostStatusesLeaveOnceAndSilently)
{
    for (const QString& status :
         {u"已被对端断开"_s, u"已离线"_s, u"设备离线"_s, u"密码已变更"_s, u"重连失败"_s}) {
        SCOPED_TRACE(status.toStdString());
        // The state left by the previous round is reset before a new session opens.
        rig.bridge.terminated = false;
        rig.navigator.clearCalls();
        rig.openSession(session, u"123456"_s);
        rig.session->resumeScreenViewing(session);
        open(session);
        rig.pushFrame(quadrantJpeg());
        settle();
        // Snacks raised while opening are drained first, so the later check sees only those caused
        // by the status.
        rig.takeSnacks();
        rig.driveTo(status);
        // Advancing 5 seconds lets any delayed reaction to the status fire.
        rig.clock.advance(5000);
        settle();
        EXPECT_EQ(rig.navigator.calls(), QStringList{u"go /"_s});
        EXPECT_FALSE(rig.session->session().has_value());
        EXPECT_TRUE(rig.takeSnacks().isEmpty());
        // The screen is deleted each round so the next open builds a new one, and the held
        // refreshes are released with no value so none stay pending into the next round.
        delete screen;
        rig.bridge.holdRefreshes = false;
        while (rig.bridge.heldRefreshCount() > 0) {
            rig.bridge.releaseRefresh(std::nullopt);
        }
        settle();
    }
    // Online and reconnecting are statuses on which the file manager stays open.
    EXPECT_FALSE(fileManagerLeavesOn(u"在线"_s));
    EXPECT_FALSE(fileManagerLeavesOn(u"重连中"_s));
}

TEST_F(FileManager, LanSessionShowsWhyTheRemoteSideIsEmpty)
{
    // A direct-IP session opened with an empty second argument leaves the remote side with an
    // explanation instead of a listing.
    const QString lan = runTask(bridge->connectDirectIp(lanAddress(), QString()));
    open(lan);
    EXPECT_EQ(screen->remoteBrowser()->emptyText(), u"缺少远程设备凭据，无法浏览远程目录"_s);
}

TEST_F(FileManager, ScreenshotsInTwoPanesAndInTabs)
{
    open(session);
    tap(screen->localBrowser(), u"report.txt"_s, FileRowPart::upload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !files->transfers().isEmpty(); }, 5000));
    // A finished download sits beside the upload, so the transfers list holds both directions for
    // the shots.
    runTask(files->downloadFile(u"/readme.md"_s));
    files->toggleSelectionMode();
    files->toggleLocalSelection(u"photo.JPEG"_s);
    files->toggleRemoteSelection(u"readme.md"_s);
    settle();
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    // Each theme is applied both to the application and to the window, then shot at one width
    // above the 600 split and one below it.
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        look.applyTo(*qApp);
        look.applyTo(&rig.window);
        for (int width : {1100, 560}) {
            rig.window.resize(width, 760);
            screen->resize(rig.window.size());
            settle();
            ASSERT_GT(screen->localBrowser()->model().rowCount(), 0);
            EXPECT_TRUE(rowShown(screen->localBrowser(), 0));
            const QImage shot = rig.window.grab().toImage();
            // Widths of 600 or more are named panes and narrower ones tabs, the same split the
            // layout test checks.
            ASSERT_TRUE(shot.save(dir + u"/file_manager_%1_%2.png"_s.arg(
                                            width >= 600 ? u"panes"_s : u"tabs"_s, theme)));
            // The strip is the tint colour at its left edge.
            const QPoint inStrip = screen->transferStrip()->mapTo(&rig.window, QPoint(4, 40));
            // rgb() drops alpha, so only the colour itself is compared with the tint.
            EXPECT_EQ(shot.pixelColor(inStrip).rgb(), look.palette.tint.rgb()) << theme.toStdString();
        }
    }
}

// The breadcrumb row turns vertical wheel steps into horizontal scrolling, but it accepts the
// event only when its crumbs overflow; otherwise it leaves the event unaccepted for the page.
TEST(FileBreadcrumbRow, AVerticalWheelScrollsTheRowAndOnlyWhenItOverflows)
{
    FileBreadcrumbs crumbs([](const QString&) {});
    crumbs.resize(220, 44);
    crumbs.show();
    // wheel sends a vertical wheel event with delta dy at the centre of the viewport and reports
    // whether the row accepted it.
    const auto wheel = [&](int dy) {
        const QPointF at(crumbs.width() / 2.0, crumbs.height() / 2.0);
        QWheelEvent event(at, crumbs.mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(crumbs.viewport(), &event);
        return event.isAccepted();
    };
    QScrollBar* bar = crumbs.horizontalScrollBar();

    crumbs.setPath(u"/srv"_s);
    // A short wait lets the row lay out the new crumbs before the scroll range is read.
    QTest::qWait(30);
    ASSERT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(wheel(-120)) << "a row that fits leaves the wheel to the page";

    crumbs.setPath(u"/home/lin/Documents/customer-projects/remote-assistance/final"_s);
    QTest::qWait(30);
    ASSERT_GT(bar->maximum(), 0);
    // After a long path is set, the row sits scrolled to its end so the last crumb shows.
    ASSERT_EQ(bar->value(), bar->maximum()) << "the current folder is in view";
    // A positive delta (wheel up) lowers the value towards the root, and a negative one raises it
    // again towards the end.
    EXPECT_TRUE(wheel(120));
    const int back = bar->value();
    EXPECT_LT(back, bar->maximum()) << "up goes back towards the root";
    EXPECT_TRUE(wheel(-120));
    EXPECT_GT(bar->value(), back) << "down goes on towards the current folder";
}

// The six titles come in a fixed order, the same order in which the guide screen's cards appear.
TEST(GestureGuideEntries, SixRecordsInOrder)
{
    QStringList titles;
    for (const GestureGuideEntry& e : gestureGuideEntries()) {
        titles << e.title;
    }
    EXPECT_EQ(titles, (QStringList{u"单击"_s, u"双击"_s, u"长按"_s, u"拖拽"_s, u"双指缩放"_s,
                                   u"双指滑动"_s}));
}

} // namespace
} // namespace tessivo::test
