/*
 * Drives SessionFileCalls end to end against a local loopback HTTP server, a fake session endpoint
 * and a fake clock, covering remote listing, uploads and downloads. Each calls object is built
 * through makeCalls, whose base URL callback returns a server URL with its own path and query, so
 * the tests can show that neither reaches the file routes. The fixture prepares a relay target
 * with a device id and token and a direct LAN target without them. Refusals are checked by
 * comparing the server's request count before and after. Progress callbacks, a shared cancel
 * object and stall limits are set through the transfer options and limits, and the stall limit is
 * driven by advancing the fake clock.
 */
#include "models/app_error.h"
#include "platform/qt_http_client_factory.h"
#include "services/session_file_calls.h"
#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

using Json = nlohmann::ordered_json;
using test::runTask;
using test::runTaskExpectingError;

// Compares hex digests instead of raw bodies, so a failed EXPECT_EQ on megabyte-sized payloads
// prints two short strings.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Not all one byte value, so a reordered or repeated chunk changes the digest.
QByteArray patterned(qsizetype size)
{
    // Uninitialized is enough because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed makes the content the same on every run, so a failure repeats exactly.
    quint32 state = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        // Three shift-and-xor steps per byte form a 32-bit xorshift sequence, and only the low
        // byte of the state is stored.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xff);
    }
    return bytes;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal assertion in a void helper returns only from this helper, so the calling test keeps
    // running after a failed write and fails later on content.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which makes the following comparisons fail
    // instead of the test crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray listingReply(const Json& files)
{
    // The files array is dumped to text and stored as a JSON string value, so an empty list
    // becomes {"files":"[]"}, which is the encoded form the listing parser expects.
    return QByteArray::fromStdString(Json{{"files", files.dump()}}.dump());
}

class SessionFileCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server must listen before the endpoint URLs below are built, because they take its
        // port.
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        ASSERT_TRUE(dir.isValid());
        // The session endpoint keeps its own query beside the relay's.
        relay = SessionControlTarget{
            endpoint.relayEndpoint(u"123456789"_s, u"relay+tok/en"_s, {{u"region"_s, u"a b"_s}}),
            endpoint.issueToken()};
        // The LAN target carries no relay credentials, so listing and upload must refuse it.
        direct = SessionControlTarget{endpoint.lanEndpoint(), endpoint.issueToken()};
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    test::LoopbackServer server;
    test::FakeSessionEndpoint endpoint{server};
    QtHttpClientFactory http;
    test::FakeClock clock;
    // Default limits are used here; a test that needs a short stall builds a new calls object
    // through makeCalls.
    SessionFileCalls::Limits limits{};
    // Built during member initialization, which happens in declaration order: server, http and
    // clock are declared above and already exist when makeCalls uses them.
    std::unique_ptr<SessionFileCalls> calls = makeCalls(limits);
    QTemporaryDir dir;
    std::optional<SessionControlTarget> relay;
    std::optional<SessionControlTarget> direct;

    // The API base carries a path and query of its own; neither may leak
    // into the file routes.
    std::unique_ptr<SessionFileCalls> makeCalls(SessionFileCalls::Limits withLimits)
    {
        // The coroutine captures this, so the calls object must not outlive the fixture that owns
        // it.
        return std::make_unique<SessionFileCalls>(
            http, clock, [this]() -> QCoro::Task<QUrl> { co_return server.url(u"/console?x=1"_s); },
            withLimits);
    }
};

TEST_F(SessionFileCallsTest, RemoteListingSendsTheRelayCredentialsAndReadsTheEncodedArray)
{
    // Three elements test leniency: a normal folder, one whose isDir is the text "yes", and one
    // that has only a size, with no name and no time.
    const Json files = Json::array({
        {{"name", "docs"}, {"isDir", true}, {"modified", 1700000000000LL}},
        {{"name", "报告.pdf"}, {"isDir", "yes"}, {"size", 2048}, {"modified", 1700000001000LL}},
        {{"size", 7}},
    });
    // The reply holds the array as encoded text, in the form listingReply builds.
    server.answer(u"/api/file/list"_s, 200, listingReply(files));

    const QList<FileEntry> entries = runTask(calls->listRemoteDirectory(relay, u"/home/用户"_s));

    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].name, u"docs"_s);
    EXPECT_TRUE(entries[0].isDir);
    EXPECT_EQ(entries[0].modified.toMSecsSinceEpoch(), 1700000000000LL);
    EXPECT_EQ(entries[1].name, u"报告.pdf"_s);
    EXPECT_FALSE(entries[1].isDir) << "only exactly true is a folder";
    EXPECT_EQ(entries[1].size, 2048);
    EXPECT_EQ(entries[2].name, QString());
    // An element without a modified time takes the fake clock's current time.
    EXPECT_EQ(entries[2].modified, clock.now());

    const auto requests = server.requestsTo(u"/api/file/list"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    // The base URL's own query (x=1) must not appear on the file route.
    EXPECT_TRUE(requests[0].query.isEmpty());
    EXPECT_TRUE(requests[0].header("content-type").startsWith("application/json"));
    // Credentials travel in the JSON body, and both the non-ASCII path and the + and / in the
    // token arrive unchanged.
    EXPECT_EQ(
        Json::parse(requests[0].body.toStdString()),
        (Json{{"device_id", "123456789"}, {"token", "relay+tok/en"}, {"path", "/home/用户"}}));
}

TEST_F(SessionFileCallsTest, RemoteListingFailuresCarryTheirUserTexts)
{
    const QString unreadable = u"远程目录读取失败：服务端返回了无法解析的数据"_s;
    // Each case is a reply that must fail; prefixOnly cases check only the shared prefix and that
    // a detail follows, which makes the message differ from the generic unreadable text.
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString message; ///< exact, or the prefix when `prefixOnly`
        bool prefixOnly = false;
    };
    // A non-200 status, a files field that is an array instead of text, or a missing files field
    // each give the generic text; a bad reply shape, bad inner text or a bad element gives the
    // prefix with its own detail.
    const QList<Case> cases = {
        {"status 500", 500, listingReply(Json::array()), unreadable},
        {"files as an array", 200, QByteArray::fromStdString(Json{{"files", Json::array()}}.dump()),
         unreadable},
        {"no files", 200, "{}", unreadable},
        {"reply not an object", 200, "[]", u"远程目录读取失败："_s, true},
        {"files text not an array", 200, listingReply(Json::object()), u"远程目录读取失败："_s,
         true},
        {"an element not an object", 200, listingReply(Json::array({1})), u"远程目录读取失败："_s,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer(u"/api/file/list"_s, c.status, c.body);
        const auto error =
            runTaskExpectingError<AppError>(calls->listRemoteDirectory(relay, u"/"_s));
        ASSERT_TRUE(error);
        if (c.prefixOnly) {
            EXPECT_TRUE(error->message().startsWith(c.message)) << error->message().toStdString();
            EXPECT_NE(error->message(), unreadable);
        } else {
            EXPECT_EQ(error->message(), c.message);
        }
    }

    // A dropped connection is a transport failure with its own code, list_failed, but it uses the
    // same message prefix.
    server.drop(u"/api/file/list"_s);
    const auto dropped = runTaskExpectingError<AppError>(calls->listRemoteDirectory(relay, u"/"_s));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->code(), u"list_failed"_s);
    EXPECT_TRUE(dropped->message().startsWith(u"远程目录读取失败："_s));

    // Without a session or its relay credentials nothing is sent.
    const qsizetype before = server.requests().size();
    const auto none = runTaskExpectingError<AppError>(calls->listRemoteDirectory({}, u"/"_s));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->message(), u"会话不存在或已断开，无法浏览远程目录"_s);
    // A direct target fails because its credentials are missing, which gives a different text from
    // the no-session case.
    const auto lan = runTaskExpectingError<AppError>(calls->listRemoteDirectory(direct, u"/"_s));
    ASSERT_TRUE(lan);
    EXPECT_EQ(lan->message(), u"缺少远程设备凭据，无法浏览远程目录"_s);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(SessionFileCallsTest, UploadStreamsTheWholeFileWithItsNameAndReportsProgress)
{
    // One mebibyte plus 17 bytes, so the size is not a round multiple of a chunk, and a lost or
    // repeated tail shows in both the size and the digest.
    const QByteArray content = patterned(1024 * 1024 + 17);
    // The name holds &, +, =, a space and CJK characters, and each of these breaks a query string
    // that is built naively.
    const QString name = u"a&b+c=d 你好.bin"_s;
    writeBytes(path(name), content);
    server.answer(u"/api/file/upload"_s, 201);

    QList<std::pair<qint64, qint64>> progress;
    SessionFileCalls::TransferOptions options;
    options.onProgress = [&](qint64 done, qint64 total) { progress.append({done, total}); };
    runTask(calls->uploadFile(relay, path(name), u"/remote/dir/"_s + name, options));

    const auto requests = server.requestsTo(u"/api/file/upload"_s);
    ASSERT_EQ(requests.size(), 1);
    const test::LoopbackRequest& upload = requests[0];
    EXPECT_EQ(upload.method, "POST");
    // The file is the raw body, not a multipart form, so the body size must equal the file size
    // exactly.
    EXPECT_EQ(upload.header("content-type"), "application/octet-stream");
    EXPECT_EQ(upload.body.size(), content.size());
    EXPECT_EQ(sha256(upload.body), sha256(content));
    EXPECT_EQ(upload.queryValue(u"device_id"_s), u"123456789"_s);
    EXPECT_EQ(upload.queryValue(u"token"_s), u"relay+tok/en"_s);
    EXPECT_EQ(upload.queryValue(u"filename"_s), name);
    EXPECT_EQ(upload.queryValue(u"remote_path"_s), u"/remote/dir/"_s + name);
    // A server that reads "+" as a space or splits at "&" still gets the name.
    EXPECT_FALSE(upload.target.contains('+'));
    // Exactly three & separate the four items device_id, token, filename and remote_path; an
    // unescaped & in the name would raise the count.
    EXPECT_EQ(upload.target.count('&'), 3);
    // Only the relay credentials are sent: there is no session token, and the base URL's x stays
    // off the route.
    EXPECT_FALSE(upload.query.hasQueryItem(u"session_token"_s));
    EXPECT_FALSE(upload.query.hasQueryItem(u"x"_s));

    ASSERT_GE(progress.size(), 2) << "progress follows the bytes sent";
    // Every report carries the full size as its total, done grows strictly from report to report,
    // and the last report reaches the full size.
    for (qsizetype i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, content.size());
        if (i > 0) {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.last().first, content.size());
}

TEST_F(SessionFileCallsTest, UploadFailuresAreReportedNotSwallowed)
{
    writeBytes(path(u"small.txt"_s), "hello");
    QDir(dir.path()).mkdir(u"folder"_s);
    struct Refusal {
        const char* name;
        std::optional<SessionControlTarget> target;
        QString local;
        QString code;
    };
    // Each refusal is caught before any request: a missing target, missing relay credentials, a
    // path that does not exist, and a folder, which counts as a missing file.
    const QList<Refusal> refusals = {
        {"no session", std::nullopt, path(u"small.txt"_s), u"no_session"_s},
        {"direct session", direct, path(u"small.txt"_s), u"no_credentials"_s},
        {"missing file", relay, path(u"missing.txt"_s), u"file_missing"_s},
        {"a folder", relay, path(u"folder"_s), u"file_missing"_s},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const auto error =
            runTaskExpectingError<AppError>(calls->uploadFile(r.target, r.local, u"/x"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), r.code);
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "a refused upload sends nothing";

    struct Outcome {
        const char* name;
        std::function<void()> script;
        QString code;
    };
    // Any non-2xx status, a redirect included, reports the code status; a dropped connection
    // reports transfer_failed; all of them carry the upload failure prefix.
    const QList<Outcome> outcomes = {
        {"status 500", [&] { server.answer(u"/api/file/upload"_s, 500, "boom"); }, u"status"_s},
        {"status 302", [&] { server.answer(u"/api/file/upload"_s, 302); }, u"status"_s},
        {"status 404", [&] { server.answer(u"/api/file/upload"_s, 404); }, u"status"_s},
        {"dropped", [&] { server.drop(u"/api/file/upload"_s); }, u"transfer_failed"_s},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.name);
        // Sets how the route behaves before each attempt.
        o.script();
        const auto error = runTaskExpectingError<AppError>(
            calls->uploadFile(relay, path(u"small.txt"_s), u"/small.txt"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), o.code);
        EXPECT_TRUE(error->message().startsWith(u"文件上传失败："_s));
    }
}

TEST_F(SessionFileCallsTest, CancellingOrAStalledServerAbortsTheUpload)
{
    writeBytes(path(u"big.bin"_s), patterned(1024 * 1024));
    // The server accepts the upload but never answers, so only a cancel or the stall limit can end
    // it.
    server.stall(u"/api/file/upload"_s);

    // Cancelled from the first progress report, as a user's click would.
    auto cancel = std::make_shared<FileTransferCancel>();
    SessionFileCalls::TransferOptions options;
    options.cancel = cancel;
    options.onProgress = [cancel](qint64, qint64) {
        // Queued on the application's event loop, so the cancel runs after this progress callback
        // returns, not inside it.
        QMetaObject::invokeMethod(
            qApp, [cancel] { cancel->cancel(); }, Qt::QueuedConnection);
    };
    const auto cancelled = runTaskExpectingError<AppError>(
        calls->uploadFile(relay, path(u"big.bin"_s), u"/big.bin"_s, options));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->code(), u"cancelled"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, 5000))
        << "the request is aborted, not left running";

    // Cancelled before it started: nothing is sent.
    const qsizetype before = server.requests().size();
    // The options are reused, and their cancel object is already cancelled, so this upload fails
    // before sending anything.
    const auto early = runTaskExpectingError<AppError>(
        calls->uploadFile(relay, path(u"big.bin"_s), u"/big.bin"_s, options));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code(), u"cancelled"_s);
    EXPECT_EQ(server.requests().size(), before);

    // No answer: the stall limit on the clock ends it.
    SessionFileCalls::Limits tight;
    tight.transferStall = std::chrono::milliseconds(500);
    // Replacing calls destroys the earlier object; the new one reads the tight limit.
    calls = makeCalls(tight);
    bool done = false;
    std::optional<AppError> failure;
    // Runs as a task and reports through done, because the clock has to be advanced while the
    // upload is still in flight.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await calls->uploadFile(relay, path(u"big.bin"_s), u"/big.bin"_s);
        } catch (const AppError& error) {
            failure = error;
        }
        done = true;
    };
    auto task = run();
    // The clock is advanced only once the request has reached the server, so the stall window
    // counts from a transfer that is running.
    ASSERT_TRUE(server.waitForRequests(static_cast<int>(before) + 1));
    // Exactly the stall limit: 500 ms on the fake clock ends the upload with the timeout code.
    clock.advance(500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), u"timeout"_s);
}

TEST_F(SessionFileCallsTest, DownloadsReplaceTheTargetOnlyWhenComplete)
{
    // A session download is refused outright with a not-implemented text and sends nothing;
    // fetchToFile is the download path under test.
    const auto refused =
        runTaskExpectingError<AppError>(calls->downloadFile(relay, u"/a.txt"_s, path(u"a"_s)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), u"远程文件下载功能尚未实现"_s);
    EXPECT_TRUE(server.requests().isEmpty());

    const QByteArray content = patterned(512 * 1024);
    // Half a mebibyte is served at a plain URL, outside the session routes.
    server.answer(u"/blob"_s, 200, content);
    const QString target = path(u"target.bin"_s);
    qint64 lastProgress = 0;
    SessionFileCalls::TransferOptions options;
    options.onProgress = [&](qint64 done, qint64) { lastProgress = done; };
    runTask(calls->fetchToFile(server.url(u"/blob"_s), target, options));
    EXPECT_EQ(sha256(readFile(target)), sha256(content));
    // The last progress report equals the body size.
    EXPECT_EQ(lastProgress, content.size());

    // Each failure leaves the earlier file as it was and no stray file.
    writeBytes(target, "previous");
    struct Case {
        const char* name;
        std::function<void()> script;
        QString code;
    };
    const QList<Case> cases = {
        {"status 500", [&] { server.answer(u"/blob"_s, 500, "error page"); }, u"status"_s},
        {"cut off mid-body",
         [&] {
             server.route(u"/blob"_s, [](const test::LoopbackRequest&, test::LoopbackResponder r) {
                 // Declares 1000 bytes but sends only 100, so a download that wrote straight into
                 // the target would leave a truncated file behind.
                 r.replyRaw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                            QByteArray(100, 'x'));
             });
         },
         u"transfer_failed"_s},
        {"refused", [&] { server.drop(u"/blob"_s); }, u"transfer_failed"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        const auto error =
            runTaskExpectingError<AppError>(calls->fetchToFile(server.url(u"/blob"_s), target));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(readFile(target), "previous");
        // The folder holds only target.bin, so no partial or temporary file is left after a
        // failure.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"target.bin"_s});
    }

    server.stall(u"/blob"_s);
    auto cancel = std::make_shared<FileTransferCancel>();
    options.cancel = cancel;
    QObject::connect(&server, &test::LoopbackServer::requestReceived, &server,
                     [cancel] { cancel->cancel(); });
    const auto cancelled = runTaskExpectingError<AppError>(
        calls->fetchToFile(server.url(u"/blob"_s), target, options));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->code(), u"cancelled"_s);
    EXPECT_EQ(readFile(target), "previous");
}

} // namespace
} // namespace tessivo
