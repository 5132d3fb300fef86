// The file manager's listings follow the holder in place: the model reports
// only what changed, and what the person is doing (scroll, focus, a
// selection, a press) survives every notification that does not remove it.
#include "screens/file_breadcrumbs.h"
#include "screens/file_manager_fixture.h"
#include "screens/file_row_delegate.h"
#include "ui/app_theme.h"
#include "ui/ts_chip.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

/// "name" or "name:size"; a trailing "/" makes a folder.
QList<FileEntry> entries(const QStringList& shorthands)
{
    // Every entry carries the epoch as its time, so two lists differ only in name, size and kind;
    // for example "b:2" gives file b of size 2, "x/" gives folder x, and a missing size gives 0.
    QList<FileEntry> out;
    for (const QString& shorthand : shorthands) {
        FileEntry e;
        e.name = shorthand.section(u':', 0, 0);
        e.isDir = e.name.endsWith(u'/');
        e.name.remove(u'/');
        e.size = shorthand.section(u':', 1, 1).toLongLong();
        e.modified = QDateTime::fromMSecsSinceEpoch(0);
        out << e;
    }
    return out;
}

QStringList names(const FileListModel& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        out << model.entryAt(i).name;
    }
    return out;
}

/// Every structural signal of a model, as one line each.
struct ModelLog {
    QStringList lines;
    // Built after the first sync in each test, so it records only what later syncs emit, in the
    // order they emit it.
    explicit ModelLog(FileListModel& m)
    {
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { lines << u"reset"_s; });
        QObject::connect(&m, &QAbstractItemModel::layoutChanged, [this] { lines << u"layout"_s; });
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](auto, int a, int b) {
            lines << u"insert %1-%2"_s.arg(a).arg(b);
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](auto, int a, int b) {
            lines << u"remove %1-%2"_s.arg(a).arg(b);
        });
        QObject::connect(&m, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             lines << u"data %1-%2"_s.arg(a.row()).arg(b.row());
                         });
    }
};

TEST(FileListModelSync, ReportsOnlyWhatChanged)
{
    // Each case syncs before and then after, and log is the exact signal list the second sync must
    // send; for example a b c d e becoming a x y d e f removes rows 1-2, inserts x and y at 1-2,
    // then inserts f at 5.
    const struct {
        const char* what;
        QStringList before;
        QStringList after;
        QString folder; // of the second sync; the first is "/f"
        QStringList log;
    } cases[] = {
        {"a refresh with nothing new", {u"a"_s, u"b"_s}, {u"a"_s, u"b"_s}, u"/f"_s, {}},
        {"one entry grew", {u"a"_s, u"b:1"_s, u"c"_s}, {u"a"_s, u"b:2"_s, u"c"_s}, u"/f"_s,
         {u"data 1-1"_s}},
        {"added above", {u"b"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}, u"/f"_s, {u"insert 0-0"_s}},
        {"one removed", {u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"c"_s}, u"/f"_s, {u"remove 1-1"_s}},
        {"runs of both",
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s},
         {u"a"_s, u"x"_s, u"y"_s, u"d"_s, u"e"_s, u"f"_s},
         u"/f"_s,
         {u"remove 1-2"_s, u"insert 1-2"_s, u"insert 5-5"_s}},
        {"a new order", {u"a"_s, u"b"_s, u"c"_s}, {u"c"_s, u"a"_s, u"b"_s}, u"/f"_s, {u"layout"_s}},
        {"another folder", {u"a"_s}, {u"a"_s}, u"/g"_s, {u"reset"_s}},
        {"names that repeat", {u"a"_s, u"b"_s}, {u"a"_s, u"a"_s, u"b"_s}, u"/f"_s, {u"reset"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileListModel model;
        // Warning mode reports broken model rules as warnings instead of stopping the run, so
        // every case still runs.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.sync(u"/f"_s, entries(c.before), {}, false);
        // Persistent index on the first entry of before; in every case without a reset it must
        // follow that entry to its row after the second sync.
        const QPersistentModelIndex kept = model.index(model.rowOf(c.before.first().section(u':', 0, 0)));
        // Attached only now, so the log holds the second sync's signals alone.
        ModelLog log(model);
        model.sync(c.folder, entries(c.after), {}, false);
        EXPECT_EQ(log.lines, c.log);
        QStringList wanted;
        for (const FileEntry& e : entries(c.after)) {
            wanted << e.name;
        }
        // A reset invalidates persistent indexes, so the name and row checks apply only to the
        // other cases.
        if (c.log != QStringList{u"reset"_s}) {
            EXPECT_EQ(names(model), wanted);
            ASSERT_TRUE(kept.isValid()) << "an entry that stays keeps its row";
            EXPECT_EQ(model.entryAt(kept.row()).name, c.before.first().section(u':', 0, 0));
        }
    }
}

TEST(FileListModelSync, SelectionAndModeChangeTheirRowsAndTheSameStateNothing)
{
    FileListModel model;
    QList<FileEntry> listing = entries({u"a"_s, u"b"_s, u"c"_s, u"d"_s});
    model.sync(u"/f"_s, listing, {}, false);
    ModelLog log(model);
    QStringList chosen{u"c"_s};
    // The first sync with c chosen changes only row 2, and the identical second sync must emit
    // nothing at all.
    model.sync(u"/f"_s, listing, chosen, false);
    model.sync(u"/f"_s, listing, chosen, false);
    EXPECT_EQ(log.lines, QStringList{u"data 2-2"_s});
    EXPECT_TRUE(model.isSelected(2));

    log.lines.clear();
    // Entering selection mode changes the check state of every row, which the model reports as one
    // range, 0-3.
    model.sync(u"/f"_s, listing, chosen, true);
    EXPECT_EQ(log.lines, QStringList{u"data 0-3"_s});
    EXPECT_EQ(model.data(model.index(2), Qt::CheckStateRole), Qt::Checked);
    EXPECT_EQ(model.data(model.index(0), Qt::CheckStateRole), Qt::Unchecked);

    // A folder asked for whose listing has not come keeps the old rows.
    log.lines.clear();
    // The listing passed here still belongs to /f, so syncing it under /g must be ignored.
    model.sync(u"/g"_s, listing, chosen, true);
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(model.folder(), u"/f"_s);
}

TEST(FileRowLayout, TheNameKeepsItsDistanceFromTheKindBox)
{
    // A row 420 wide and one pixel taller than the delegate's height, placed away from the origin
    // so the checks do not rely on y being zero.
    const QRect row(0, 130, 420, FileRowDelegate::rowHeight + 1);
    for (bool selecting : {false, true}) {
        for (bool dir : {false, true}) {
            for (bool local : {false, true}) {
                SCOPED_TRACE(testing::Message() << "selecting " << selecting << " dir " << dir
                                                << " local " << local);
                // Each of the eight combinations must keep at least 12 pixels between the check,
                // the kind box, the name and the trailing buttons.
                const FileRowLayout l = fileRowLayout(row, selecting, dir, local);
                EXPECT_GE(l.name.left() - l.box.right() - 1, 12);
                EXPECT_EQ(l.subtitle.left(), l.name.left());
                EXPECT_EQ(l.box.size(), QSize(42, 42));
                EXPECT_TRUE(row.contains(l.box));
                EXPECT_EQ(l.check.isEmpty(), !selecting);
                if (selecting) {
                    EXPECT_GE(l.box.left() - l.check.right() - 1, 12);
                }
                // The union of the trailing parts is empty only when none of them is laid out,
                // which must happen exactly while selecting.
                const QRect trailing = l.chevron | l.upload | l.download;
                EXPECT_EQ(trailing.isEmpty(), selecting);
                if (!trailing.isEmpty()) {
                    EXPECT_GE(trailing.left() - l.name.right() - 1, 12);
                }
                // An upload button appears only on local files and a download button only on
                // remote files, and neither appears on folders or while selecting.
                EXPECT_EQ(!l.upload.isEmpty(), !selecting && !dir && local);
                EXPECT_EQ(!l.download.isEmpty(), !selecting && !dir && !local);
                EXPECT_EQ(fileRowPartAt(l, l.box.center()), FileRowPart::body);
                // The centre of an action button hits that button; when there is no button, the
                // same point falls on the body.
                EXPECT_EQ(fileRowPartAt(l, (l.upload | l.download).center()),
                          l.upload.isEmpty() && l.download.isEmpty()
                              ? FileRowPart::body
                              : (local ? FileRowPart::upload : FileRowPart::download));
            }
        }
    }
}

class FileListing : public FileManager {
protected:
    // Enough files that the local listing scrolls.
    static constexpr int kFiles = 120;

    void SetUp() override
    {
        FileManager::SetUp();
        for (int i = 0; i < kFiles; ++i) {
            writeHomeFile(fileName(i), "x");
        }
    }
    // Zero-padded to three digits, so 5 gives f005.txt and the names sort as text in the same
    // order as their numbers.
    static QString fileName(int i) { return u"f%1.txt"_s.arg(i, 3, 10, QLatin1Char('0')); }
    FileBrowser* local() const { return screen->localBrowser(); }
    FileListView* view() const { return local()->listView(); }
    QString nameAt(int row) const { return local()->model().entryAt(row).name; }
    void reload()
    {
        // Reloads the folder already shown, as a refresh does, so the model gets a new listing for
        // the same folder.
        runTask(files->loadLocalDir(files->localPath()));
        settle();
    }
};

TEST_F(FileListing, WhatThePersonDoesSurvivesEveryUpdateThatKeepsIt)
{
    // Three states times four changes; each of the twelve runs first restores the baseline, so
    // earlier runs leave nothing behind.
    enum class State { scrolledHalfWay, focusOnRow, selection };
    enum class Change { unchangedNotification, checkedEntryChanged, addedAbove, otherRemoved };
    open(session);
    const QString focusName = fileName(60);
    for (State state : {State::scrolledHalfWay, State::focusOnRow, State::selection}) {
        for (Change change : {Change::unchangedNotification, Change::checkedEntryChanged,
                              Change::addedAbove, Change::otherRemoved}) {
            SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(state) << " change "
                                            << static_cast<int>(change));
            // Back to the fixture's folder, at the top, nothing chosen.
            QFile::remove(home.filePath(u"e000.txt"_s));
            // f001 is written back because otherRemoved deletes it, and f060 because
            // checkedEntryChanged may grow it; both return to one byte.
            writeHomeFile(fileName(1), "x");
            writeHomeFile(focusName, "x");
            // Selection mode is a toggle, so it is flipped only while it is on.
            if (files->selectionMode()) {
                files->toggleSelectionMode();
            }
            reload();
            view()->verticalScrollBar()->setValue(0);
            view()->clearFocus();

            QString subject = focusName; // the entry the state is about
            std::pair<int, int> place;
            switch (state) {
            case State::scrolledHalfWay:
                // Half the range plus 7 pixels; the pair that topRow returns is kept to compare
                // after the change, and the top row's entry becomes the subject.
                view()->verticalScrollBar()->setValue(view()->verticalScrollBar()->maximum() / 2 + 7);
                place = view()->topRow();
                subject = nameAt(place.first);
                break;
            case State::focusOnRow:
                view()->setFocus();
                view()->setCurrentIndex(local()->model().index(local()->model().rowOf(focusName)));
                break;
            case State::selection:
                files->toggleSelectionMode();
                files->toggleLocalSelection(focusName);
                break;
            }
            settle();
            // The subject must not be f001, which otherRemoved deletes, or the change would remove
            // the very entry the state is about.
            ASSERT_NE(subject, fileName(1));
            // f100 is touched by no change, so its persistent index must still point at it
            // afterwards.
            const QPersistentModelIndex unchanged =
                local()->model().index(local()->model().rowOf(fileName(100)));
            QSignalSpy resets(&local()->model(), &QAbstractItemModel::modelReset);

            switch (change) {
            case Change::unchangedNotification:
                // A change notification while the listing on disk is unchanged.
                Q_EMIT files->changed();
                break;
            case Change::checkedEntryChanged:
                // Five bytes, checked at the end as the entry's new size.
                writeHomeFile(subject, "grown");
                reload();
                break;
            case Change::addedAbove:
                writeHomeFile(u"e000.txt"_s, "x");
                reload();
                break;
            case Change::otherRemoved:
                QFile::remove(home.filePath(fileName(1)));
                reload();
                break;
            }
            settle();

            // Every change here keeps the subject, so none of them may reset the model.
            EXPECT_EQ(resets.size(), 0);
            ASSERT_TRUE(unchanged.isValid());
            EXPECT_EQ(nameAt(unchanged.row()), fileName(100));
            switch (state) {
            case State::scrolledHalfWay: {
                const auto now = view()->topRow();
                EXPECT_EQ(nameAt(now.first), subject);
                // The same entry stays on top and the pair's second member matches too.
                EXPECT_EQ(now.second, place.second);
                break;
            }
            case State::focusOnRow:
                EXPECT_TRUE(view()->hasFocus());
                EXPECT_EQ(nameAt(view()->currentIndex().row()), focusName);
                break;
            case State::selection:
                EXPECT_EQ(files->selectedLocalFiles(), QStringList{focusName});
                EXPECT_TRUE(selected(local(), focusName));
                EXPECT_TRUE(files->selectionMode());
                break;
            }
            if (change == Change::checkedEntryChanged) {
                EXPECT_EQ(local()->model().entryAt(local()->model().rowOf(subject)).size, 5);
            }
        }
    }
}

TEST_F(FileListing, APressOutlivesANotificationBetweenPressAndRelease)
{
    // Two kinds of press times three events between press and release gives six runs, each with a
    // fresh screen.
    enum class Then { tap, longPress };
    enum class Between { unchangedNotification, folderAddedAbove, transferStarted };
    for (Then then : {Then::tap, Then::longPress}) {
        for (Between between : {Between::unchangedNotification, Between::folderAddedAbove,
                                Between::transferStarted}) {
            SCOPED_TRACE(testing::Message() << "then " << static_cast<int>(then) << " between "
                                            << static_cast<int>(between));
            // Removes the Alpha folder an earlier run may have made, so Projects starts each run
            // on the same row.
            QDir(home.path()).rmdir(u"Alpha"_s);
            open(session);
            const QPoint at = pointOf(local(), u"Projects"_s, FileRowPart::body);
            // Press and release use the same point, so the release must still act on the pressed
            // entry even after rows move in between.
            QTest::mousePress(view()->viewport(), Qt::LeftButton, {}, at);
            switch (between) {
            case Between::unchangedNotification:
                Q_EMIT files->changed();
                break;
            case Between::folderAddedAbove:
                QDir(home.path()).mkdir(u"Alpha"_s);
                reload();
                // Alpha comes above Projects and pushes it to row 1 while the press is held.
                ASSERT_EQ(local()->model().rowOf(u"Projects"_s), 1);
                break;
            case Between::transferStarted:
                // Starting a download makes the provider notify while the press is held.
                runTask(files->downloadFile(u"/readme.md"_s));
                break;
            }
            settle();
            if (then == Then::longPress) {
                // The fake clock, shared with the screen, passes the long-press threshold without
                // any real wait.
                rig.clock.advance(FileListView::longPressMs);
            }
            QTest::mouseRelease(view()->viewport(), Qt::LeftButton, {}, at);
            settle();
            if (then == Then::tap) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return files->localPath() == home.filePath(u"Projects"_s); }, 5000));
            } else {
                EXPECT_EQ(files->selectedLocalFiles(), QStringList{u"Projects"_s});
                EXPECT_EQ(files->localPath(), home.path()) << "a long press does not open";
                // Unselects Projects so the next run starts with nothing chosen.
                files->toggleLocalSelection(u"Projects"_s);
            }
            // Deleting here nulls the guarded pointer, so TearDown finds nothing left and the next
            // open() makes a new screen.
            delete screen;
        }
    }
}

/// The region a widget paints, gathered over its paint events.
class PaintedRegion final : public QObject {
public:
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    QRegion region;
    int paints = 0;

protected:
    // Adds up each paint event's region and counts the events; returning false lets the widget
    // still paint as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            region += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        return false;
    }
};

TEST_F(FileListing, ACheckboxChangesOneRowAndTransferProgressNone)
{
    // In the app's own style and fonts, whose buttons set the bars' heights.
    AppTheme::lightTheme().applyTo(*qApp);
    open(session);
    // Selection mode lays out the check parts that the tap below presses.
    files->toggleSelectionMode();
    // A selection on the other side shows the selection bar, whose coming
    // resizes the listings; the click below then changes no layout.
    files->toggleRemoteSelection(u"readme.md"_s);
    // A window that turns active repaints whole; the person clicks into an
    // active one.
    rig.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    settle();
    QTest::qWait(50); // those repaints go out before counting
    // The spies start after the window has settled, so only the tap and the upload below are
    // counted.
    QSignalSpy data(&local()->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&local()->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&local()->model(), &QAbstractItemModel::modelReset);
    // f005 sits near the top, so its row is in view without any scrolling.
    const int row = local()->model().rowOf(fileName(5));
    ASSERT_TRUE(rowShown(local(), row));
    PaintedRegion painted(view()->viewport());
    tap(local(), fileName(5), FileRowPart::check);
    settle();
    // Exactly one dataChanged, and it covers the tapped row alone.
    ASSERT_EQ(data.size(), 1);
    EXPECT_EQ(data.first().at(0).toModelIndex().row(), row);
    EXPECT_EQ(data.first().at(1).toModelIndex().row(), row);
    EXPECT_EQ(files->selectedLocalFiles(), QStringList{fileName(5)});
    // The click (press ink, hover, the new check) repaints that row alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }, 2000));
    QTest::qWait(50);
    const QRect rowRect = view()->visualRect(local()->model().index(row));
    // Everything painted after the tap must fall inside that row's rectangle.
    EXPECT_TRUE(rowRect.contains(painted.region.boundingRect()))
        << "painted " << painted.region.boundingRect().y() << "+"
        << painted.region.boundingRect().height() << ", the row is " << rowRect.y() << "+"
        << rowRect.height();
    // Leaving selection mode brings back the rows' upload buttons.
    files->toggleSelectionMode();
    settle();

    // An upload's card steps on; neither listing hears of it.
    data.clear();
    QSignalSpy remoteData(&screen->remoteBrowser()->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy notified(files.get(), &FileTransferProvider::changed);
    tap(local(), u"report.txt"_s, FileRowPart::upload);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !files->transfers().isEmpty() &&
                   files->transfers().first().state == TransferState::completed;
        },
        5000));
    settle();
    // The provider announced the transfer at least twice, yet neither listing model sent any
    // signal.
    EXPECT_GE(notified.size(), 2);
    EXPECT_EQ(data.size() + remoteData.size() + inserted.size() + resets.size(), 0);
}

TEST_F(FileListing, DeepBreadcrumbsShowTheCurrentFolder)
{
    // Six nested folders under the temporary HOME, so the crumbs run wider than a pane in a
    // 900-wide window.
    QString deep = home.path();
    for (const QString& part : {u"Documents"_s, u"customer-projects"_s, u"remote-assistance"_s,
                                u"release-candidates"_s, u"december-builds"_s, u"final"_s}) {
        deep += u'/' + part;
        ASSERT_TRUE(QDir().mkpath(deep));
    }
    open(session, 900);
    runTask(files->loadLocalDir(deep));
    settle();
    FileBreadcrumbs* crumbs = local()->breadcrumbs();
    ASSERT_EQ(crumbs->labels().last(), u"final"_s);
    // True when the chip at that index lies wholly inside the crumbs' viewport, measured in
    // viewport coordinates.
    const auto inView = [&](int index) {
        TsChip* chip = crumbs->chip(index);
        const QRect r(chip->mapTo(crumbs->viewport(), QPoint(0, 0)), chip->size());
        return crumbs->viewport()->rect().contains(r);
    };
    EXPECT_TRUE(inView(static_cast<int>(crumbs->labels().size()) - 1));
    EXPECT_FALSE(inView(0)) << "the row is wider than the pane and scrolled to its end";
    // Back up to a short path, the start shows again.
    local()->openCrumb(0);
    // Crumb 0 is the filesystem root, and its listing arrives asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->localPath() == u"/"_s; }, 5000));
    settle();
    EXPECT_TRUE(inView(0));
}

TEST_F(FileListing, AnUnreadableLocalFolderShowsWhyAndRefreshReturns)
{
    open(session);
    // No error text is shown before the failed load.
    ASSERT_TRUE(local()->emptyText().isEmpty());
    // A file is no folder to read (as root every folder is readable).
    runTask(files->loadLocalDir(home.filePath(u"report.txt"_s)));
    settle();
    EXPECT_TRUE(local()->emptyText().startsWith(u"无法读取本地目录"_s))
        << local()->emptyText().toStdString();
    // The failed load leaves the path and the crumbs on the folder shown before it.
    EXPECT_EQ(files->localPath(), home.path());
    EXPECT_EQ(local()->crumbs().last(), QDir(home.path()).dirName());
    QTest::mouseClick(local()->findChild<QToolButton*>(), Qt::LeftButton); // "刷新"
    // After the refresh the error text clears and the first row shows again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return local()->emptyText().isEmpty(); }, 5000));
    EXPECT_TRUE(rowShown(local(), 0));
}

/// The listing's accessible row named `name`, found as a tool walks the list.
QAccessibleInterface* accessibleRow(FileListView* listing, const QString& name)
{
    // Walks the list's children in order and returns the first one whose name matches; returns
    // nullptr when the list has no interface or no row matches.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(listing);
    for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
        QAccessibleInterface* cell = list->child(i);
        if (cell != nullptr && cell->text(QAccessible::Name) == name) {
            return cell;
        }
    }
    return nullptr;
}

TEST_F(FileListing, RowsCarryTheirNameAndCheckStateToAssistiveTools)
{
    open(session);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(list, nullptr);
    const auto cellOf = [&](const QString& name) { return accessibleRow(view(), name); };
    QAccessibleInterface* report = cellOf(u"report.txt"_s);
    ASSERT_NE(report, nullptr);
    // Outside selection mode, rows are not checkable.
    EXPECT_FALSE(report->state().checkable);
    files->toggleSelectionMode();
    files->toggleLocalSelection(u"report.txt"_s);
    settle();
    // Fetched again after the change instead of reusing the earlier interface.
    report = cellOf(u"report.txt"_s);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->state().checkable);
    EXPECT_TRUE(report->state().checked);
    // A row that was not selected stays unchecked.
    EXPECT_FALSE(cellOf(u"photo.JPEG"_s)->state().checked);
}


TEST_F(FileListing, RowButtonsAreAccessibleChildrenThatPressLikeAClick)
{
    open(session);
    FileBrowser* remote = screen->remoteBrowser();
    const QString press = QAccessibleActionInterface::pressAction();
    struct Case {
        FileBrowser* side;
        QString entry;
        QString button; // empty: the row has none
    };
    // A local file offers upload and a remote file offers download, while folders on either side
    // offer no button.
    const Case cases[] = {
        {local(), u"report.txt"_s, u"上传到远端"_s},
        {remote, u"readme.md"_s, u"下载到本地"_s},
        {remote, u"Users"_s, QString()},
        {local(), u"Projects"_s, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        QAccessibleInterface* row = accessibleRow(c.side->listView(), c.entry);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        // Every row, with or without a button, exposes a press action.
        EXPECT_TRUE(row->actionInterface()->actionNames().contains(press));
        ASSERT_EQ(row->childCount(), c.button.isEmpty() ? 0 : 1);
        if (c.button.isEmpty()) {
            continue;
        }
        QAccessibleInterface* button = row->child(0);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(QAccessible::Name), c.button);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->parent(), row);
        EXPECT_EQ(row->indexOfChild(button), 0);
        // Scrolled into view first, so the row and button rectangles are real screen positions.
        c.side->listView()->scrollTo(c.side->model().index(rowOf(c.side, c.entry)));
        settle();
        EXPECT_TRUE(row->rect().contains(button->rect())) << "the button sits in its row";
        // Hit-testing at the button's centre must return the button, not the row.
        EXPECT_EQ(row->childAt(button->rect().center().x(), button->rect().center().y()), button);
        ASSERT_EQ(button->actionInterface()->actionNames(), QStringList{press});
    }

    // Pressed by their actions, they start what a click starts.
    accessibleRow(view(), u"report.txt"_s)->child(0)->actionInterface()->doAction(press);
    accessibleRow(remote->listView(), u"readme.md"_s)->child(0)->actionInterface()->doAction(press);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->transfers().size() == 2; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolve->uploads().size() == 1; }, 5000));
    // The upload lands at the remote root, which is the folder the remote side shows at the start.
    EXPECT_EQ(resolve->uploads().first().remotePath, u"/report.txt"_s);
    QStringList started;
    for (const TransferProgress& transfer : files->transfers()) {
        started << (transfer.isUpload ? u"up "_s : u"down "_s) + transfer.fileName;
    }
    // Sorted, because this test does not fix the order in which the two transfers are listed.
    started.sort();
    EXPECT_EQ(started, (QStringList{u"down readme.md"_s, u"up report.txt"_s}));

    // Selecting: no row offers its button, and a row toggles by its action.
    files->toggleSelectionMode();
    settle();
    QAccessibleInterface* report = accessibleRow(view(), u"report.txt"_s);
    // In selection mode the buttons are gone, and the row's toggle action selects it.
    EXPECT_EQ(report->childCount(), 0);
    ASSERT_TRUE(report->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    report->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    EXPECT_TRUE(selected(local(), u"report.txt"_s));
    EXPECT_TRUE(report->state().checked);
}


TEST_F(FileListing, ScreenshotsOfTenThousandEntriesScrolledHalfWayUnderADeepPath)
{
    const QStringList parts{u"Documents"_s, u"customer-projects"_s, u"remote-assistance"_s,
                            u"release-candidates"_s, u"december-builds"_s};
    const QString deep = home.path() + u'/' + parts.join(u'/');
    ASSERT_TRUE(QDir().mkpath(deep));
    const QStringList kinds{u".txt"_s, u".png"_s, u".mp4"_s, u".zip"_s, u".mp3"_s, u".py"_s, u".apk"_s,
                            u".bin"_s};
    nlohmann::ordered_json remote = nlohmann::ordered_json::array();
    // Makes 10000 empty local files plus a remote listing with the same names; the kinds cycle
    // through the eight extensions, every 97th remote entry is a folder, and the size grows by
    // 1024 per entry.
    for (int i = 0; i < 10000; ++i) {
        const QString name = u"build-%1%2"_s.arg(i, 5, 10, QLatin1Char('0')).arg(kinds.at(i % kinds.size()));
        QFile(deep + u'/' + name).open(QIODevice::WriteOnly);
        remote.push_back({{"name", name.toStdString()},
                          {"isDir", i % 97 == 0},
                          {"size", 1024 * i},
                          {"modified", 1'746'061'500'000LL}});
    }
    const QString remoteDeep = u"/srv/"_s + parts.join(u'/');
    resolve->setListing(remoteDeep, remote);
    open(session);
    runTask(files->loadLocalDir(deep));
    runTask(files->loadRemoteDir(session, remoteDeep));
    // One remote entry is chosen before the shots are taken.
    files->toggleRemoteSelection(u"build-05001.png"_s);
    settle();
    ASSERT_EQ(local()->model().rowCount(), 10000);
    ASSERT_EQ(screen->remoteBrowser()->model().rowCount(), 10000);
    // Screenshots go to a folder under the build directory given at compile time.
    const QString dir = QStringLiteral(TESSIVO_BINARY_DIR) + u"/screenshots"_s;
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const AppTheme& look : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        const QString theme = look.dark ? u"dark"_s : u"light"_s;
        look.applyTo(*qApp);
        look.applyTo(&rig.window);
        for (FileBrowser* side : {local(), screen->remoteBrowser()}) {
            QScrollBar* bar = side->listView()->verticalScrollBar();
            // Both listings are scrolled to half their range before each shot.
            bar->setValue(bar->maximum() / 2);
        }
        settle();
        // The row after the top row; at half the scroll range of 10000 rows it should be past
        // 4000.
        const int middle = view()->topRow().first + 1;
        EXPECT_TRUE(rowShown(local(), middle));
        EXPECT_GT(middle, 4000);
        EXPECT_EQ(local()->crumbs().last(), parts.last());
        const QImage shot = rig.window.grab().toImage();
        ASSERT_TRUE(shot.save(dir + u"/file_manager_10000_deep_%1.png"_s.arg(theme)));
        // The middle row paints its name: its text area is not all one colour.
        const QRect name = view()->rowLayout(middle).name.translated(
            view()->viewport()->mapTo(&rig.window, QPoint(0, 0)));
        const QImage text = shot.copy(name);
        bool inked = false;
        // Scans the middle line of the crop for any pixel that differs from the top-left one.
        for (int x = 0; x < text.width() && !inked; ++x) {
            inked = text.pixel(x, text.height() / 2) != text.pixel(0, 0);
        }
        EXPECT_TRUE(inked) << theme.toStdString();
    }
}

} // namespace
} // namespace tessivo::test
