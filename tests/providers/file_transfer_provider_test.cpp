// The file transfer holder over a real bridge: listings, selections,
// batches, and uploads with the progress and outcome the bridge reports.
#include "providers/connection_fixture.h"

#include "providers/file_transfer_provider.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

using Json = nlohmann::ordered_json;

// SetUp builds the holder over the bridge with its own UI clock, adds a fake peer and connects to
// it. Each test gets the resulting session id plus a temporary folder for local files.
class FileTransferTest : public ConnectTest {
protected:
    void SetUp() override
    {
        ConnectTest::SetUp();
        // Every file writeFile creates goes into this folder, so it must exist.
        ASSERT_TRUE(folder.isValid());
        holder = std::make_unique<FileTransferProvider>(*bridge, uiClock);
        resolve->addPeer(kPeerId, peer());
        // Connecting with a password yields the session id the remote listings and uploads use.
        session = run(bridge->connectToPeer(kPeerId, u"123456"_s));
    }

    // Opens the file write-only, which truncates it. A failed open is recorded as a test failure,
    // but the path is still returned.
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Newest first, so this is the most recent transfer; the list must not be empty.
    TransferProgress latest() const { return holder->transfers().first(); }

    FakeClock uiClock;
    QTemporaryDir folder;
    std::unique_ptr<FileTransferProvider> holder;
    QString session;
};

TEST(FileTransferPaths, HomeAndChildPaths)
{
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    // With HOME unset, the default local path falls back to the root.
    EXPECT_EQ(FileTransferProvider::defaultLocalPath(), u"/"_s);
    qputenv("HOME", "/home/lin");
    EXPECT_EQ(FileTransferProvider::defaultLocalPath(), u"/home/lin"_s);
    qputenv("HOME", home);

    // childPath joins with a single slash: "/" + "etc" → "/etc" and "/data/" + "x" → "/data/x",
    // with no doubled slash.
    const struct {
        QString folder, name, child;
    } cases[] = {
        {u"/"_s, u"etc"_s, u"/etc"_s},
        {u"/home/lin"_s, u"a b.txt"_s, u"/home/lin/a b.txt"_s},
        {u"/data/"_s, u"x"_s, u"/data/x"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTransferProvider::childPath(c.folder, c.name), c.child);
    }
}

TEST_F(FileTransferTest, UnsetHomeStartsAtTheRoot)
{
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    // The holder reads HOME when it is built, so HOME is restored right after construction.
    FileTransferProvider rooted(*bridge, uiClock);
    qputenv("HOME", home);
    EXPECT_EQ(rooted.localPath(), u"/"_s);
    EXPECT_EQ(rooted.remotePath(), u"/"_s);
    run(rooted.loadLocalDir(u"/"_s));
    EXPECT_FALSE(rooted.localFiles().isEmpty());
}

TEST_F(FileTransferTest, ReadingTheSameFolderAgainKeepsTheChosenNamesStillThere)
{
    writeFile(u"a"_s, "a");
    writeFile(u"b"_s, "b");
    writeFile(u"c"_s, "c");
    run(holder->loadLocalDir(folder.path()));
    holder->toggleLocalSelection(u"c"_s);
    holder->toggleLocalSelection(u"a"_s);
    // Removing "a" and reading the same folder keeps only selected names that still exist, so "c"
    // stays.
    QFile::remove(folder.filePath(u"a"_s));
    run(holder->loadLocalDir(folder.path()));
    EXPECT_EQ(holder->selectedLocalFiles(), QStringList{u"c"_s}) << "a is gone";
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"sub"_s));
    // A different folder clears the local selection.
    run(holder->loadLocalDir(folder.filePath(u"sub"_s)));
    EXPECT_TRUE(holder->selectedLocalFiles().isEmpty()) << "another folder starts afresh";

    resolve->setListing(u"/"_s, Json::array({{{"name", "r"}}, {{"name", "s"}}}));
    run(holder->loadRemoteDir(session, u"/"_s));
    holder->toggleRemoteSelection(u"s"_s);
    // Re-reading the same remote folder keeps "s", as on the local side.
    run(holder->loadRemoteDir(session, u"/"_s));
    EXPECT_EQ(holder->selectedRemoteFiles(), QStringList{u"s"_s});
    run(holder->loadRemoteDir(session, u"/other"_s));
    EXPECT_TRUE(holder->selectedRemoteFiles().isEmpty());
}

TEST_F(FileTransferTest, BatchUploadsInSelectionOrderFromTheFoldersItStartedIn)
{
    writeFile(u"a"_s, "alpha");
    writeFile(u"b"_s, "bravo");
    QTemporaryDir other;
    // The other folder holds an empty file also named "a". The batch must still read "alpha" from
    // the folder it started in.
    QFile(other.filePath(u"a"_s)).open(QIODevice::WriteOnly);
    run(holder->loadLocalDir(folder.path()));
    run(holder->loadRemoteDir(session, u"/dst"_s));
    holder->toggleSelectionMode();
    holder->toggleLocalSelection(u"b"_s);
    holder->toggleLocalSelection(u"a"_s);
    holder->toggleRemoteSelection(u"r"_s);
    // Selection keeps the order of clicking, not name order.
    EXPECT_EQ(holder->selectedLocalFiles(), (QStringList{u"b"_s, u"a"_s}));

    // The batch fixes the local and remote folders when it is created, before the browsing below
    // changes them.
    auto batch = holder->uploadSelectedFiles(session);
    // Browsing elsewhere while the first upload runs.
    run(holder->loadLocalDir(other.path()));
    run(holder->loadRemoteDir(session, u"/elsewhere"_s));
    holder->toggleRemoteSelection(u"r"_s);
    run(std::move(batch));
    EXPECT_EQ(holder->selectedRemoteFiles(), QStringList{u"r"_s}) << "not the batch's to clear";

    const QList<FakeResolveService::Upload>& uploads = resolve->uploads();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_EQ(uploads[0].filename, u"b"_s);
    // The remote target joins the batch's remote folder "/dst" with the file name.
    EXPECT_EQ(uploads[0].remotePath, u"/dst/b"_s);
    EXPECT_EQ(uploads[0].bytes, "bravo");
    EXPECT_EQ(uploads[1].filename, u"a"_s);
    EXPECT_EQ(uploads[1].bytes, "alpha") << "from the folder the batch started in";
    // A finished batch clears the local selection and leaves selection mode.
    EXPECT_TRUE(holder->selectedLocalFiles().isEmpty());
    EXPECT_FALSE(holder->selectionMode());
    ASSERT_EQ(holder->transfers().size(), 2);
    EXPECT_EQ(holder->transfers()[0].fileName, u"a"_s) << "newest first";
    EXPECT_EQ(holder->transfers()[0].state, TransferState::completed);

    // Only leaving selection mode clears both sides.
    holder->toggleSelectionMode();
    holder->toggleLocalSelection(u"a"_s);
    holder->toggleRemoteSelection(u"q"_s);
    // Toggling "q" twice removes it again. "r" from before remains and "s" is added, giving [r,
    // s].
    holder->toggleRemoteSelection(u"q"_s);
    holder->toggleRemoteSelection(u"s"_s);
    EXPECT_EQ(holder->selectedRemoteFiles(), (QStringList{u"r"_s, u"s"_s}));
    EXPECT_TRUE(holder->hasSelection());
    holder->toggleSelectionMode();
    EXPECT_FALSE(holder->hasSelection());
}

TEST_F(FileTransferTest, DownloadsFailAtZeroAndClearingKeepsFailedCards)
{
    holder->toggleSelectionMode();
    // The first toggle is made before /docs is loaded; reading that new folder drops it, so the
    // second toggle selects the file instead of unselecting it.
    holder->toggleRemoteSelection(u"report.pdf"_s);
    run(holder->loadRemoteDir(session, u"/docs"_s));
    holder->toggleRemoteSelection(u"report.pdf"_s);
    // The download fails with 0 bytes moved and an unknown total, and leaves no local file behind.
    run(holder->downloadSelectedFiles());
    const TransferProgress download = latest();
    EXPECT_EQ(download.fileName, u"report.pdf"_s);
    EXPECT_FALSE(download.isUpload);
    EXPECT_EQ(download.state, TransferState::failed);
    EXPECT_EQ(download.transferredBytes, 0);
    EXPECT_EQ(download.totalBytes, FileTransferProvider::kUnknownTotal);
    EXPECT_TRUE(holder->failureReason(download.id).has_value());
    EXPECT_FALSE(holder->selectionMode());
    EXPECT_FALSE(QFile::exists(FileTransferProvider::childPath(holder->localPath(), u"report.pdf"_s)));

    // One completed and one cancelled upload are added so the clearing below has both to remove.
    run(holder->uploadFile(session, writeFile(u"done.txt"_s, "ok"), u"/done.txt"_s));
    EXPECT_EQ(latest().state, TransferState::completed);
    resolve->server().stall(u"/api/file/upload"_s);
    auto stalled = holder->uploadFile(session, writeFile(u"big.bin"_s, "x"), u"/big.bin"_s);
    holder->cancelTransfer(latest().id);
    run(std::move(stalled));
    EXPECT_EQ(latest().state, TransferState::cancelled);

    // Clearing removes completed and cancelled cards; the failed download is the only one left.
    holder->clearCompletedTransfers();
    ASSERT_EQ(holder->transfers().size(), 1);
    EXPECT_EQ(holder->transfers().first().id, download.id);
}

TEST_F(FileTransferTest, UploadOutcomesFollowTheBridge)
{
    const QString missing = folder.filePath(u"gone.bin"_s);
    const QString small = writeFile(u"small.bin"_s, QByteArray(5000, 's'));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString session;
        QString path;
        TransferState state;
        qint64 total;
        qsizetype uploadsAdded;
    };
    // A session from a direct IP connect; uploads over it fail without any request.
    const QString lanSession = run(bridge->connectDirectIp(lanAddress(), QString()));
    const Case cases[] = {
        {"taken whole", [] {}, session, small, TransferState::completed, 5000, 1},
        {"missing file", [] {}, session, missing, TransferState::failed,
         FileTransferProvider::kUnknownTotal, 0},
        {"server says 500", [&] { resolve->script(u"/api/file/upload"_s, 500); }, session, small,
         TransferState::failed, 5000, 0},
        {"LAN session", [] {}, lanSession, small, TransferState::failed, 5000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an unscripted upload route, so the earlier 500 does not carry
        // over.
        resolve->clearScript(u"/api/file/upload"_s);
        c.arrange();
        const qsizetype before = resolve->uploads().size();
        const qsizetype requests = resolve->server().requestsTo(u"/api/file/upload"_s).size();
        run(holder->uploadFile(c.session, c.path, u"/in/x.bin"_s));
        const TransferProgress t = latest();
        EXPECT_EQ(t.state, c.state);
        EXPECT_EQ(t.totalBytes, c.total);
        // Only uploads the fake service accepted are counted, so failures add none.
        EXPECT_EQ(resolve->uploads().size() - before, c.uploadsAdded);
        if (c.state == TransferState::completed) {
            EXPECT_EQ(t.transferredBytes, c.total);
            EXPECT_EQ(holder->failureReason(t.id), std::nullopt);
        } else {
            EXPECT_FALSE(holder->failureReason(t.id).value_or(QString()).isEmpty());
        }
        // A missing file and a LAN session both fail before any request is sent.
        if (c.session == lanSession || c.path == missing) {
            EXPECT_EQ(resolve->server().requestsTo(u"/api/file/upload"_s).size(), requests)
                << "nothing sent";
        }
    }
}

TEST_F(FileTransferTest, ProgressRisesWithTheBytesSentAtMostEveryInterval)
{
    // 3 MiB of random content from a fixed seed, filled as 32-bit words, which is size / 4 of
    // them.
    QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                  bytes.size() / qsizetype(sizeof(quint32)));
    const QString path = writeFile(u"photo.raw"_s, bytes);
    QList<TransferProgress> seen;
    // Records each notified state and posts a clock advance of one progress interval, so the next
    // throttled update is allowed through.
    QObject::connect(holder.get(), &FileTransferProvider::changed, [&] {
        seen.append(latest());
        // Later, from the event loop: advancing runs posted events.
        QTimer::singleShot(0, holder.get(), [&] {
            uiClock.advance(FileTransferProvider::kProgressIntervalMs);
        });
    });
    qint64 lastSeenAt = -1;
    int withinInterval = 0;
    // Counts notifications that arrive less than one interval apart on the UI clock.
    QObject::connect(holder.get(), &FileTransferProvider::changed, [&] {
        if (lastSeenAt >= 0 && uiClock.monotonicMs() - lastSeenAt <
                                   FileTransferProvider::kProgressIntervalMs) {
            ++withinInterval;
        }
        lastSeenAt = uiClock.monotonicMs();
    });
    run(holder->uploadFile(session, path, u"/in/photo.raw"_s));

    // At least the start, one step in between, and the end.
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first().transferredBytes, 0);
    EXPECT_EQ(seen.last().state, TransferState::completed);
    EXPECT_EQ(seen.last().transferredBytes, bytes.size());
    int rising = 0;
    // Every entry between the first and last is transferring, and its byte count never falls.
    for (qsizetype i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].state, TransferState::transferring);
        EXPECT_GE(seen[i].transferredBytes, seen[i - 1].transferredBytes);
        rising += seen[i].transferredBytes > seen[i - 1].transferredBytes ? 1 : 0;
    }
    EXPECT_GE(rising, 1) << "bytes between 0 and the total were shown";
    EXPECT_EQ(withinInterval, 0);
    const FakeResolveService::Upload& upload = resolve->uploads().last();
    // The service's SHA-256 must match the hex digest of the bytes that were sent.
    EXPECT_EQ(upload.sha256, QString::fromLatin1(QCryptographicHash::hash(
                                 bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(upload.filename, u"photo.raw"_s);
    EXPECT_EQ(upload.remotePath, u"/in/photo.raw"_s);
}

TEST_F(FileTransferTest, CancelAbortsTheRequestAndWinsOverWhatTheBridgeSaysNext)
{
    resolve->server().stall(u"/api/file/upload"_s);
    auto upload = holder->uploadFile(session, writeFile(u"s.bin"_s, QByteArray(20000, 'x')),
                                     u"/s.bin"_s);
    // Waits for the upload request to reach the server, so the cancel hits a request that is in
    // flight.
    ASSERT_TRUE(resolve->server().waitForRequests(
        int(resolve->server().requests().size()) + 1));
    const qint64 id = latest().id;
    holder->cancelTransfer(id);
    EXPECT_EQ(latest().state, TransferState::cancelled);
    // When the stalled task ends, the cancelled state stays, even though the bridge reports an
    // outcome afterwards.
    run(std::move(upload));
    EXPECT_EQ(latest().state, TransferState::cancelled);
    // Open connections reaching zero shows the request was aborted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolve->server().openConnections() == 0; }, 5000))
        << "the request was aborted";

    // Cancelling a finished transfer changes nothing.
    QSignalSpy changes(holder.get(), &FileTransferProvider::changed);
    holder->cancelTransfer(id);
    holder->cancelTransfer(424242);
    // An already cancelled id and an unknown id both emit no change.
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(FileTransferTest, IdsStayUniqueWithinOneMillisecond)
{
    const QString lanSession = run(bridge->connectDirectIp(lanAddress(), QString()));
    const QString file = writeFile(u"f"_s, "f");
    // LAN session uploads fail at once, so the fake clock has not moved between these transfers.
    run(holder->uploadFile(lanSession, file, u"/f"_s));
    run(holder->uploadFile(lanSession, file, u"/f"_s));
    run(holder->downloadFile(u"/g"_s));
    const QList<TransferProgress> all = holder->transfers();
    ASSERT_EQ(all.size(), 3);
    // The first id is the wall time in ms; later ids in the same ms go up by one. The oldest entry
    // is the last in the list.
    EXPECT_EQ(all[2].id, uiClock.wallMs());
    EXPECT_EQ(all[1].id, all[2].id + 1);
    EXPECT_EQ(all[0].id, all[1].id + 1);
}

TEST_F(FileTransferTest, ListingsKeepTheirFailuresAndDropLateAnswers)
{
    // A listing route that holds the answer for "/slow".
    std::optional<std::pair<LoopbackResponder, QByteArray>> held;
    const LoopbackServer::Headers kJsonType{{"Content-Type", "application/json"}};
    // Answers with one entry named after the requested path, and holds back the answer for
    // "/slow". The files field is the entries array serialised as a string inside the JSON.
    resolve->server().route("POST", u"/api/file/list"_s,
                            [&](const LoopbackRequest& request, LoopbackResponder responder) {
                                const Json body = Json::parse(request.body.toStdString());
                                const Json entries = Json::array(
                                    {{{"name", body["path"]}, {"isDir", false}, {"size", 1}}});
                                const QByteArray answer = QByteArray::fromStdString(
                                    Json{{"files", entries.dump()}}.dump());
                                if (body["path"] == "/slow") {
                                    held.emplace(responder, answer);
                                    return;
                                }
                                responder.reply(200, answer, kJsonType);
                            });
    // The slow listing is started first, then the fast one completes, and only then is the slow
    // answer released; that late answer must be dropped.
    auto slow = holder->loadRemoteDir(session, u"/slow"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.has_value(); }, 5000));
    run(holder->loadRemoteDir(session, u"/fast"_s));
    held->first.reply(200, held->second, kJsonType);
    run(std::move(slow));
    EXPECT_EQ(holder->remotePath(), u"/fast"_s);
    ASSERT_EQ(holder->remoteFiles().size(), 1);
    EXPECT_EQ(holder->remoteFiles().first().name, u"/fast"_s);

    // A failed remote listing: empty, with its text kept.
    resolve->server().route("POST", u"/api/file/list"_s,
                            [](const LoopbackRequest&, LoopbackResponder responder) {
                                responder.reply(500, "{}");
                            });
    // A failed remote listing leaves the list empty and keeps the error text.
    run(holder->loadRemoteDir(session, u"/broken"_s));
    EXPECT_TRUE(holder->remoteFiles().isEmpty());
    EXPECT_FALSE(holder->remoteError().value_or(QString()).isEmpty());

    // A failed local listing leaves the folder shown as it was.
    writeFile(u"a"_s, "a");
    run(holder->loadLocalDir(folder.path()));
    holder->toggleLocalSelection(u"a"_s);
    const QList<FileEntry> shown = holder->localFiles();
    QSignalSpy changes(holder.get(), &FileTransferProvider::changed);
    // Listing a file as if it were a folder fails. It emits one change and keeps the path, entries
    // and selection as they were.
    run(holder->loadLocalDir(folder.filePath(u"a"_s)));
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(holder->localPath(), folder.path());
    EXPECT_EQ(holder->localFiles(), shown);
    EXPECT_EQ(holder->selectedLocalFiles(), QStringList{u"a"_s});
    EXPECT_FALSE(holder->localError().value_or(QString()).isEmpty());
    run(holder->loadLocalDir(folder.path()));
    // A successful local listing clears the earlier error.
    EXPECT_EQ(holder->localError(), std::nullopt);
}

TEST_F(FileTransferTest, NothingIsNotifiedAfterDisposal)
{
    resolve->server().stall(u"/api/file/upload"_s);
    auto upload = holder->uploadFile(session, writeFile(u"s.bin"_s, QByteArray(20000, 'x')),
                                     u"/s.bin"_s);
    auto listing = holder->loadRemoteDir(session, u"/x"_s);
    QSignalSpy changes(holder.get(), &FileTransferProvider::changed);
    // Both tasks finish after dispose; their results are dropped and no change is emitted.
    holder->dispose();
    run(std::move(upload));
    run(std::move(listing));
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(latest().state, TransferState::transferring) << "its result was dropped";
    // The stalled request still has its connection closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolve->server().openConnections() == 0; }, 5000));
    // Even a direct UI action emits nothing after dispose.
    holder->toggleSelectionMode();
    EXPECT_EQ(changes.size(), 0);

    // A holder destroyed with an upload in flight is left alone by it.
    FileTransferProvider* doomed = new FileTransferProvider(*bridge, uiClock);
    // The holder is deleted while its upload is in flight; the task is still run to its end
    // afterwards.
    auto orphan = doomed->uploadFile(session, writeFile(u"t.bin"_s, "t"), u"/t.bin"_s);
    delete doomed;
    run(std::move(orphan));
}

} // namespace
} // namespace tessivo::test
