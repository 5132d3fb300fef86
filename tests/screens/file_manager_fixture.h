// The file manager over the real file holder (real bridge, fake resolve
// service with its file endpoints) and the session holder on the fake
// viewer bridge, with helpers that press a row's parts as a person does.
#pragma once

#include "providers/connection_fixture.h"
#include "providers/file_transfer_provider.h"
#include "screens/file_browser.h"
#include "screens/file_list_model.h"
#include "screens/file_list_view.h"
#include "screens/file_manager_screen.h"

#include "support/viewer_rig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tessivo::test {

// Connected fixture shared by the file manager tests: a temporary HOME holding two files and a
// Projects folder, a fake peer whose root and /Users listings are set, a live session, and a
// transfer provider that the screen reaches through the rig's context.
class FileManager : public ConnectTest {
protected:
    ViewerRig rig;
    // Stands in as HOME for the local side and is removed together with the fixture.
    QTemporaryDir home;
    // HOME as it was before SetUp, put back in TearDown so that later tests see their own value.
    QByteArray savedHome;
    // Owned here, while the rig's context only borrows it; it is destroyed after TearDown has
    // already deleted the screen that reads it.
    std::unique_ptr<FileTransferProvider> files;
    QString session;
    // Guarded pointer: a test that deletes the screen itself leaves it null, so the delete in
    // TearDown then does nothing.
    QPointer<FileManagerScreen> screen;

    void SetUp() override
    {
        ConnectTest::SetUp();
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        // HOME is redirected before the provider is made, so its local side starts in the
        // temporary folder that tests later compare localPath() against.
        qputenv("HOME", home.path().toUtf8());
        writeHomeFile(QStringLiteral("report.txt"), QByteArray(3000, 'r'));
        writeHomeFile(QStringLiteral("photo.JPEG"), "jpeg");
        QDir(home.path()).mkdir(QStringLiteral("Projects"));

        using Json = nlohmann::ordered_json;
        // The peer must be known to the fake service before the connect below can find it.
        resolve->addPeer(kPeerId, peer());
        // The root listing holds one folder and one file, so the remote side has both a folder row
        // and a row with a download button.
        resolve->setListing(QStringLiteral("/"), Json::array({{{"name", "Users"}, {"isDir", true}},
                                                  {{"name", "readme.md"}, {"size", 120}}}));
        resolve->setListing(QStringLiteral("/Users"), Json::array({{{"name", "Shared"}, {"isDir", true}},
                                                       {{"name", "song.mp3"}, {"size", 4096}}}));
        // Blocks until the connect task yields the session id that every later provider and rig
        // call takes.
        session = runTask(bridge->connectToPeer(kPeerId, QStringLiteral("123456")));
        files = std::make_unique<FileTransferProvider>(*bridge, rig.clock);
        rig.context.installBorrowed(files.get());
        rig.openSession(session);
    }
    void TearDown() override
    {
        // The screen goes first, while the provider it reads from still exists.
        delete screen;
        qputenv("HOME", savedHome);
    }

    void writeHomeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(home.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void open(const QString& id, int width = 1100)
    {
        ViewerSeams seams;
        seams.clock = &rig.clock;
        // The screen shares the rig's clock, so tests can advance time, for example past a long
        // press, without waiting.
        screen = new FileManagerScreen(id, &rig.window, seams);
        rig.window.resize(width, 760);
        screen->resize(rig.window.size());
        rig.window.show();
        screen->show(); // a page made after the window showed is hidden otherwise
        waitForListings();
    }
    void waitForListings()
    {
        // Returns once the local listing has rows and the remote side has either rows or an error,
        // and fails the test after 5 seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !files->localFiles().isEmpty() &&
                       (!files->remoteFiles().isEmpty() || files->remoteError());
            },
            5000));
        settle();
    }

    static int rowOf(FileBrowser* browser, const QString& name)
    {
        return browser->model().rowOf(name);
    }
    static bool selected(FileBrowser* browser, const QString& name)
    {
        const int row = rowOf(browser, name);
        return row >= 0 && browser->model().isSelected(row);
    }
    /// Whether the row is laid out inside the visible part of the listing.
    static bool rowShown(FileBrowser* browser, int row)
    {
        FileListView* view = browser->listView();
        return view->isVisible() &&
               view->viewport()->rect().intersects(view->visualRect(browser->model().index(row)));
    }
    // Maps a row part to its laid-out rectangle, with body mapped to the name area; an unknown
    // name or none yields an empty rect, which callers treat as absent.
    static QRect partRect(FileBrowser* browser, const QString& name, FileRowPart part)
    {
        const int row = rowOf(browser, name);
        if (row < 0) {
            return {};
        }
        const FileRowLayout l = browser->listView()->rowLayout(row);
        switch (part) {
        case FileRowPart::check:
            return l.check;
        case FileRowPart::upload:
            return l.upload;
        case FileRowPart::download:
            return l.download;
        case FileRowPart::body:
            return l.name;
        case FileRowPart::none:
            break;
        }
        return {};
    }
    /// Whether the row shows the action button with this tooltip.
    static bool offers(FileBrowser* browser, const QString& name, const QString& tooltip)
    {
        // Only the two action buttons carry a tooltip text to compare, and an empty rect means the
        // layout left that button out.
        for (FileRowPart part : {FileRowPart::upload, FileRowPart::download}) {
            if (fileRowPartText(part) == tooltip && !partRect(browser, name, part).isEmpty()) {
                return true;
            }
        }
        return false;
    }
    static QPoint pointOf(FileBrowser* browser, const QString& name, FileRowPart part)
    {
        // Scrolls first so the rectangle lies inside the viewport; a row that is missing gives an
        // empty rect, and the EXPECT then reports the entry's name.
        browser->listView()->scrollTo(browser->model().index(rowOf(browser, name)));
        const QRect r = partRect(browser, name, part);
        EXPECT_FALSE(r.isEmpty()) << name.toStdString();
        return r.center();
    }
    static void tap(FileBrowser* browser, const QString& name, FileRowPart part = FileRowPart::body)
    {
        QTest::mouseClick(browser->listView()->viewport(), Qt::LeftButton, {},
                          pointOf(browser, name, part));
    }
    static void press(FileBrowser* browser, const QString& name)
    {
        // Presses without releasing, so a test can change the listing before it calls release.
        QTest::mousePress(browser->listView()->viewport(), Qt::LeftButton, {},
                          pointOf(browser, name, FileRowPart::body));
    }
    /// Releases where the entry's row is now.
    static void release(FileBrowser* browser, const QString& name)
    {
        // The row is looked up again because it may have moved since the press; if it has gone,
        // the release lands at (5,5).
        const QRect r = partRect(browser, name, FileRowPart::body);
        QTest::mouseRelease(browser->listView()->viewport(), Qt::LeftButton, {},
                            r.isEmpty() ? QPoint(5, 5) : r.center());
    }
};

} // namespace tessivo::test
