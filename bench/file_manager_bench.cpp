// The file manager's costs as a person feels them, with large folders in
// both panes of the real page.
//
//   notification  one holder notification (nothing changed, a checkbox,
//                 a transfer card's step) through the whole page, paint
//                 included; painting the visible rows once is shown beside it
//   progress      what the two listings do on a transfer step (goal: nothing)
//   open          from asking for a local folder of 10,000 entries (100 of
//                 them folders) to its first painted rows, against its floor:
//                 bare readdir + stat of the same folder, sampled interleaved
//                 with the openings; the rows shown are checked entry by entry
//
// `file_manager_bench open [samples]` measures the opening alone (for a
// profiler).
#include "bench_verdict.h"
#include "platform/clock.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/file_transfer_provider.h"
#include "providers/holder_context.h"
#include "screens/file_browser.h"
#include "screens/file_list_model.h"
#include "screens/file_list_view.h"
#include "screens/file_manager_screen.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"
#include "ui/app_theme.h"

#include "bench_event_loop.h"
#include "support/fake_preferences.h"
#include "support/fake_resolve_service.h"
#include "support/fake_secure_store.h"
#include "support/fake_session_endpoint.h"
#include "support/loopback_server.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;
using Steady = std::chrono::steady_clock;

namespace {

const QString kFmPeer = u"123456789"_s;
const QString kFmToken = u"relay-token"_s;
/// SHA-256 of "123456".
const QString kFmHash = u"8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92"_s;
constexpr int kSamples = 41;
constexpr int kBigFolder = 10000;
/// Of the big local folder's entries, these are folders: they list first.
constexpr int kSubfolders = 100;
constexpr double kOpenGoalMs = 50;
constexpr double kOpenGoalRatio = 1.25;
constexpr double kNotificationGoalMs = 2;

class BenchComputer final : public BridgeDeviceNameSource {
public:
    QString computerName() override { return u"Bench"_s; }
    QString localHostName() override { return u"bench.local"_s; }
};

double medianOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

using tessivo::bench::verdict;

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string load;
    std::getline(file, load);
    return load;
}

QString folderName(int i)
{
    return u"folder-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
}

QString entryName(int i)
{
    return u"file-%1.txt"_s.arg(i, 5, 10, QLatin1Char('0'));
}

/// Counts paints of a listing's viewport.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* viewport) { viewport->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

void paintViewport(QWidget* viewport, QImage& canvas)
{
    QPainter painter(&canvas);
    viewport->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

/// Both listings paint their visible rows once.
double paintRowsMs(FileManagerScreen& screen, QImage& canvas)
{
    const auto start = Steady::now();
    for (FileBrowser* side : {screen.localBrowser(), screen.remoteBrowser()}) {
        paintViewport(side->listView()->viewport(), canvas);
    }
    return msSince(start);
}

/// Paints what is dirty now, as the next frame would, instead of waiting
/// for the platform's frame timer. (Sent to the QWindow it would repaint all.)
void paintDirty(QWidget& window)
{
    QEvent frame(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &frame);
}

/// One UI-thread turn: the change, its slots and the paints it asks for.
template <typename F> double turnMs(QWidget& window, F&& change)
{
    const auto start = Steady::now();
    change();
    QCoreApplication::processEvents();
    paintDirty(window);
    return msSince(start);
}

/// The floor of reading a folder: the system calls alone, every entry stated
/// (hidden ones too, as the listing shows them), no text made.
int bareReadDir(const QString& path)
{
    DIR* dir = opendir(QFile::encodeName(path).constData());
    if (!dir) {
        return -1;
    }
    int stated = 0;
    while (const dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        struct stat status {};
        if (fstatat(dirfd(dir), item->d_name, &status, 0) == 0) {
            stated += status.st_size >= 0 ? 1 : 0;
        }
    }
    closedir(dir);
    return stated;
}

/// The listing holds the folder's entries, all of them, in the listing's
/// order: its folders first ("folder-" sorts after "file-" by name alone).
bool listsBigFolder(const FileListModel& model)
{
    if (model.rowCount() != kBigFolder) {
        return false;
    }
    for (int row = 0; row < kBigFolder; ++row) {
        const FileEntry& entry = model.entryAt(row);
        const bool folder = row < kSubfolders;
        if (entry.isDir != folder ||
            entry.name != (folder ? folderName(row) : entryName(row - kSubfolders))) {
            return false;
        }
    }
    return true;
}

bool measureUpdates(FileTransferProvider& files, const QString& sessionId,
                    FileManagerScreen& screen, QWidget& window, const QTemporaryDir& home)
{
    QImage canvas(screen.localBrowser()->listView()->viewport()->size(),
                  QImage::Format_ARGB32_Premultiplied);
    for (const int count : {1000, 10000}) {
        const QString localFolder = home.filePath(u"big%1"_s.arg(count));
        QCoro::waitFor(files.loadLocalDir(localFolder));
        QCoro::waitFor(files.loadRemoteDir(sessionId, u"/big%1"_s.arg(count)));
        bench::runEventsFor(50);
        FileBrowser* local = screen.localBrowser();
        FileBrowser* remote = screen.remoteBrowser();
        if (local->model().rowCount() != count || remote->model().rowCount() != count) {
            std::fprintf(stderr, "file_manager_bench: listings hold %d and %d rows, not %d\n",
                         local->model().rowCount(), remote->model().rowCount(), count);
            return false;
        }
        for (FileBrowser* side : {local, remote}) {
            QScrollBar* bar = side->listView()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
        }
        // A card in the strip, so a notification has a card to update.
        QCoro::waitFor(files.downloadFile(u"/big/x.txt"_s));
        QCoreApplication::processEvents();
        paintDirty(window);

        PaintCounter localPaints(local->listView()->viewport());
        std::vector<double> paint, unchanged, checkbox, progress;
        int checkboxRows = 0;
        // A row in sight, so its checkbox has a row to repaint.
        const QString middle = local->model().entryAt(local->listView()->topRow().first + 2).name;
        for (int s = 0; s < kSamples; ++s) {
            paint.push_back(paintRowsMs(screen, canvas));
            unchanged.push_back(turnMs(window, [&] { Q_EMIT files.changed(); }));
            const int before = localPaints.paints;
            checkbox.push_back(turnMs(window, [&] { files.toggleLocalSelection(middle); }));
            checkboxRows += localPaints.paints - before;
            const auto start = Steady::now();
            local->refresh();
            remote->refresh();
            progress.push_back(msSince(start));
        }
        const double p = medianOf(paint);
        const double same = medianOf(unchanged);
        const double click = medianOf(checkbox);
        std::printf(
            "%5d entries per pane (painting the visible rows of both panes once: %.3f ms)\n", count,
            p);
        std::printf("  notification, nothing changed  %.3f ms  (goal <= %.0f ms: %s; %.2fx "
                    "that paint)\n",
                    same, kNotificationGoalMs, verdict(same <= kNotificationGoalMs), same / p);
        std::printf("  notification, one checkbox     %.3f ms  (goal <= %.0f ms: %s; %.2fx "
                    "that paint; %d repaints in %d clicks)\n",
                    click, kNotificationGoalMs, verdict(click <= kNotificationGoalMs), click / p,
                    checkboxRows, kSamples);
        std::printf("  transfer step, both listings   %.4f ms  (goal 0: no model signal)\n",
                    medianOf(progress));
        if (files.selectedLocalFiles().size() > 1) {
            std::fprintf(stderr, "file_manager_bench: the selection did not follow the clicks\n");
            return false;
        }
    }
    return true;
}

/// One opening and where its time went.
struct Opening {
    double total = -1;  ///< request -> first painted rows; -1 when nothing painted
    double listed = 0;  ///< request -> the holder notifies (the read)
    double handled = 0; ///< the notification's slots (the listings follow the holder)
    double events = 0;  ///< the events they posted (layouts)
    double painted = 0; ///< the paint of what they made dirty
};

double msBetween(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// From the request for the big folder to its first painted rows, with a
/// small folder shown before, as a person moving between folders.
Opening openLocal(FileTransferProvider& files, QWidget& window, FileListView& view,
                  const QString& big, const Steady::time_point& notified)
{
    PaintCounter paints(view.viewport());
    const auto start = Steady::now();
    auto task = files.loadLocalDir(big);
    const auto handled = Steady::now();
    QCoreApplication::processEvents();
    const auto posted = Steady::now();
    paintDirty(window);
    bench::waitFor([&] { return paints.paints > 0 && view.model()->rowCount() == kBigFolder; },
                   10'000);
    const auto painted = Steady::now();
    QCoro::waitFor(std::move(task));
    Opening opening;
    if (paints.paints > 0) {
        opening.total = msBetween(start, painted);
    }
    opening.listed = msBetween(start, notified);
    opening.handled = msBetween(notified, handled);
    opening.events = msBetween(handled, posted);
    opening.painted = msBetween(posted, painted);
    return opening;
}

bool measureOpening(FileTransferProvider& files, TessivoBridgeService& bridge,
                    const QString& sessionId, FileManagerScreen& screen, QWidget& window,
                    const QTemporaryDir& home, int samples, const Steady::time_point& notified)
{
    const QString big = home.filePath(u"big10000"_s);
    const QString small = home.filePath(u"small"_s);
    FileListView& view = *screen.localBrowser()->listView();
    QImage canvas(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> open, floor, listedPart, handledPart, eventsPart, paintedPart, read,
        paintOnce, ratio;
    for (int s = 0; s < samples; ++s) {
        QCoro::waitFor(files.loadLocalDir(small));
        QCoreApplication::processEvents();
        paintDirty(window);
        // Which goes first alternates, so neither always finds the caches
        // the other just warmed.
        double bare = 0;
        int stated = 0;
        const auto floorSample = [&] {
            const auto start = Steady::now();
            stated = bareReadDir(big);
            bare = msSince(start);
        };
        if (s % 2 == 0) {
            floorSample();
        }
        const Opening opening = openLocal(files, window, view, big, notified);
        const double opened = opening.total;
        if (s % 2 != 0) {
            floorSample();
        }
        if (opened < 0 || !listsBigFolder(screen.localBrowser()->model())) {
            std::fprintf(stderr,
                         "file_manager_bench: the opened folder shows %d rows, not its "
                         "%d entries in order, or was not painted\n",
                         view.model()->rowCount(), kBigFolder);
            return false;
        }
        if (stated != kBigFolder) {
            std::fprintf(stderr, "file_manager_bench: the bare read stated %d entries\n", stated);
            return false;
        }
        open.push_back(opened);
        floor.push_back(bare);
        ratio.push_back(opened / bare);
        listedPart.push_back(opening.listed);
        handledPart.push_back(opening.handled);
        eventsPart.push_back(opening.events);
        paintedPart.push_back(opening.painted);

        const auto start = Steady::now();
        const QList<FileEntry> listed = QCoro::waitFor(bridge.listLocalDirectory(big));
        read.push_back(msSince(start));
        if (listed.size() != kBigFolder) {
            std::fprintf(stderr, "file_manager_bench: read %lld entries\n",
                         qlonglong(listed.size()));
            return false;
        }
        const auto paintStart = Steady::now();
        paintViewport(view.viewport(), canvas);
        paintOnce.push_back(msSince(paintStart));
    }

    std::vector<double> openRemote;
    FileListView& remoteView = *screen.remoteBrowser()->listView();
    for (int s = 0; s < std::min(samples, 11); ++s) {
        QCoro::waitFor(files.loadRemoteDir(sessionId, u"/"_s));
        QCoreApplication::processEvents();
        PaintCounter paints(remoteView.viewport());
        const auto start = Steady::now();
        auto task = files.loadRemoteDir(sessionId, u"/big10000"_s);
        bench::waitFor([&] { return remoteView.model()->rowCount() == kBigFolder; }, 10'000);
        paintDirty(window);
        bench::waitFor(
            [&] { return paints.paints > 0 && remoteView.model()->rowCount() == kBigFolder; },
            10'000);
        openRemote.push_back(msSince(start));
        QCoro::waitFor(std::move(task));
    }

    const double o = medianOf(open);
    const double f = medianOf(floor);
    const double r = medianOf(ratio);
    std::printf("open a local folder of %d -> first painted rows, %d samples (medians)\n",
                kBigFolder, samples);
    std::printf("  opening %.2f ms (goal <= %.0f ms: %s)\n", o, kOpenGoalMs,
                verdict(o <= kOpenGoalMs));
    std::printf("  floor: bare readdir+stat of the same folder %.2f ms, sampled interleaved\n", f);
    std::printf("  opening / floor %.2fx (median of the paired samples; goal <= %.2fx: %s)\n", r,
                kOpenGoalRatio, verdict(r <= kOpenGoalRatio));
    std::printf("  its parts: read %.2f ms, the page follows %.2f ms, its posted events "
                "%.2f ms, first paint %.2f ms\n",
                medianOf(listedPart), medianOf(handledPart), medianOf(eventsPart),
                medianOf(paintedPart));
    std::printf("  context: the product's read alone %.2f ms; painting the rows once %.2f ms\n",
                medianOf(read), medianOf(paintOnce));
    std::printf("open a remote folder of %d -> first painted rows %.2f ms (loopback HTTP and "
                "JSON included; no goal)\n",
                kBigFolder, medianOf(openRemote));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const bool openOnly = argc > 1 && std::strcmp(argv[1], "open") == 0;
    const int openSamples = openOnly && argc > 2 ? std::max(1, std::atoi(argv[2])) : kSamples;
    QApplication app(argc, argv);
    // The app's look: its style paints the scroll bars and rows as a person sees them.
    AppTheme::lightTheme().applyTo(app);
    std::printf("load average before: %s\n", loadAverage().c_str());

    LoopbackServer accounts;
    LoopbackServer peerServer;
    if (!accounts.listen() || !peerServer.listen()) {
        std::fprintf(stderr, "file_manager_bench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    FakeResolveService resolve(accounts);
    FakeSessionEndpoint endpoint(peerServer);
    endpoint.setRelayCredentials(kFmPeer, kFmToken);
    resolve.setFileCredentials(kFmPeer, kFmToken);
    FakeResolveService::Peer peer;
    peer.passwordHash = kFmHash;
    peer.endpoint = endpoint.relayEndpoint(kFmPeer, kFmToken).toString(QUrl::FullyEncoded);
    resolve.addPeer(kFmPeer, peer);

    FakePreferences prefs;
    FakeSecureStore secure;
    QtHttpClientFactory http;
    BenchComputer names;
    prefs.setString(bridge_keys::signalingServer, accounts.url(QString()).toString());
    TessivoBridgeService bridge(
        TessivoBridgeService::Dependencies{prefs, secure, Clock::system(), RandomSource::system(),
                                           http, names},
        TessivoBridgeService::BuildSettings{u"https://server.example.invalid"_s, {}});
    const QString sessionId = QCoro::waitFor(bridge.connectToPeer(kFmPeer, u"123456"_s));

    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir(home.path()).mkdir(u"small"_s);
    QFile(home.filePath(u"small/one.txt"_s)).open(QIODevice::WriteOnly);
    resolve.setListing(u"/"_s, nlohmann::ordered_json::array({{{"name", "a"}, {"size", 1}}}));
    for (const int count : {1000, kBigFolder}) {
        const QString folder = home.filePath(u"big%1"_s.arg(count));
        QDir().mkpath(folder);
        nlohmann::ordered_json listing = nlohmann::ordered_json::array();
        const int subfolders = count == kBigFolder ? kSubfolders : 0;
        for (int i = 0; i < subfolders; ++i) {
            QDir(folder).mkdir(folderName(i));
        }
        for (int i = 0; i < count; ++i) {
            if (i < count - subfolders) {
                QFile(folder + u'/' + entryName(i)).open(QIODevice::WriteOnly);
            }
            listing.push_back({{"name", entryName(i).toStdString()},
                               {"size", 1000 + i},
                               {"modified", 1'700'000'000'000LL}});
        }
        resolve.setListing(u"/big%1"_s.arg(count), listing);
    }

    FileTransferProvider files(bridge, Clock::system());
    // Connected before the page's own slots, so it marks when the holder tells.
    Steady::time_point notified;
    QObject::connect(&files, &FileTransferProvider::changed, [&] { notified = Steady::now(); });
    QWidget window;
    HolderContext context;
    context.installBorrowed(&files);
    context.attachTo(&window);
    window.resize(1100, 760);
    auto* screen = new FileManagerScreen(sessionId, &window);
    screen->resize(window.size());
    window.show();
    bench::waitFor([&] { return !files.localFiles().isEmpty() && !files.remoteFiles().isEmpty(); },
                   10'000);

    if (!openOnly) {
        std::printf("file manager, two panes 1100x760, %d samples each (medians)\n", kSamples);
        if (!measureUpdates(files, sessionId, *screen, window, home)) {
            return 1;
        }
    }
    const bool opened =
        measureOpening(files, bridge, sessionId, *screen, window, home, openSamples, notified);
    std::printf("load average after: %s\n", loadAverage().c_str());
    delete screen;
    return opened ? 0 : 1;
}
