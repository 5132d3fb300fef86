// The UI-thread cost of the file manager's updates with large folders in
// both panes, beside a floor measured in the same run on the same rows:
// painting the visible rows of both listings once.
//
//   notification  one holder notification (nothing changed, a checkbox,
//                 a transfer card's step) through the whole page, paint included
//   progress      what the two listings do on a transfer step (goal: nothing)
//   open          from asking for a folder of 10,000 entries to its first
//                 painted rows, beside reading the folder alone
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
const QString kFmHash =
    u"8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92"_s;
constexpr int kSamples = 41;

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

/// The floor: both listings paint their visible rows once.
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

/// The floor of reading a folder: the system calls alone, no text made.
int bareReadDir(const QString& path)
{
    DIR* dir = opendir(QFile::encodeName(path).constData());
    if (!dir) {
        return -1;
    }
    int stated = 0;
    while (const dirent* item = readdir(dir)) {
        struct stat status {};
        if (item->d_name[0] != '.' && fstatat(dirfd(dir), item->d_name, &status, 0) == 0) {
            stated += status.st_size >= 0 ? 1 : 0;
        }
    }
    closedir(dir);
    return stated;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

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
    for (const int count : {1000, 10000}) {
        const QString folder = home.filePath(u"big%1"_s.arg(count));
        QDir().mkpath(folder);
        nlohmann::ordered_json listing = nlohmann::ordered_json::array();
        for (int i = 0; i < count; ++i) {
            QFile(folder + u'/' + entryName(i)).open(QIODevice::WriteOnly);
            listing.push_back({{"name", entryName(i).toStdString()}, {"size", 1000 + i},
                               {"modified", 1'700'000'000'000LL}});
        }
        resolve.setListing(u"/big%1"_s.arg(count), listing);
    }

    FileTransferProvider files(bridge, Clock::system());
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
    QImage canvas(screen->localBrowser()->listView()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    std::printf("file manager, two panes 1100x760, %d samples each (medians)\n", kSamples);
    for (const int count : {1000, 10000}) {
        const QString localFolder = home.filePath(u"big%1"_s.arg(count));
        QCoro::waitFor(files.loadLocalDir(localFolder));
        QCoro::waitFor(files.loadRemoteDir(sessionId, u"/big%1"_s.arg(count)));
        bench::waitFor([] { return false; }, 50);
        FileBrowser* local = screen->localBrowser();
        FileBrowser* remote = screen->remoteBrowser();
        if (local->model().rowCount() != count || remote->model().rowCount() != count) {
            std::fprintf(stderr, "file_manager_bench: listings hold %d and %d rows, not %d\n",
                         local->model().rowCount(), remote->model().rowCount(), count);
            return 1;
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
        std::vector<double> floor, unchanged, checkbox, progress;
        int checkboxRows = 0;
        const QString middle = entryName(count / 2);
        for (int s = 0; s < kSamples; ++s) {
            floor.push_back(paintRowsMs(*screen, canvas));
            unchanged.push_back(turnMs(window, [&] { Q_EMIT files.changed(); }));
            const int before = localPaints.paints;
            checkbox.push_back(turnMs(window, [&] { files.toggleLocalSelection(middle); }));
            checkboxRows += localPaints.paints - before;
            const auto start = Steady::now();
            local->refresh();
            remote->refresh();
            progress.push_back(msSince(start));
        }
        const double f = medianOf(floor);
        std::printf("%5d entries per pane: floor (paint visible rows of both panes) %.3f ms\n",
                    count, f);
        std::printf("  notification, nothing changed  %.3f ms  (%.2fx floor, goal <= 2 ms)\n",
                    medianOf(unchanged), medianOf(unchanged) / f);
        std::printf("  notification, one checkbox     %.3f ms  (%.2fx floor, goal <= 2 ms; "
                    "%d repaints in %d clicks)\n",
                    medianOf(checkbox), medianOf(checkbox) / f, checkboxRows, kSamples);
        std::printf("  transfer step, both listings   %.4f ms  (goal 0: no model signal)\n",
                    medianOf(progress));
        if (files.selectedLocalFiles().size() > 1) {
            std::fprintf(stderr, "file_manager_bench: the selection did not follow the clicks\n");
            return 1;
        }
    }

    // Opening: a small folder first, then the big one, until its rows paint.
    const QString big = home.filePath(u"big10000"_s);
    std::vector<double> open, shown, read, openRemote, bare, paintOnce;
    FileListView* localView = screen->localBrowser()->listView();
    FileListView* remoteView = screen->remoteBrowser()->listView();
    for (int s = 0; s < 11; ++s) {
        QCoro::waitFor(files.loadLocalDir(home.filePath(u"small"_s)));
        QCoro::waitFor(files.loadRemoteDir(sessionId, u"/"_s));
        QCoreApplication::processEvents();
        {
            PaintCounter paints(localView->viewport());
            Steady::time_point listed;
            const auto mark = QObject::connect(&files, &FileTransferProvider::changed,
                                               [&] { listed = Steady::now(); });
            const auto start = Steady::now();
            auto task = files.loadLocalDir(big);
            QCoreApplication::processEvents();
            paintDirty(window);
            bench::waitFor([&] { return paints.paints > 0 && localView->model()->rowCount() == 10000; },
                           10'000);
            open.push_back(msSince(start));
            shown.push_back(msSince(listed));
            QObject::disconnect(mark);
            QCoro::waitFor(std::move(task));
        }
        {
            PaintCounter paints(remoteView->viewport());
            const auto start = Steady::now();
            auto task = files.loadRemoteDir(sessionId, u"/big10000"_s);
            bench::waitFor([&] { return remoteView->model()->rowCount() == 10000; }, 10'000);
            paintDirty(window);
            bench::waitFor(
                [&] { return paints.paints > 0 && remoteView->model()->rowCount() == 10000; },
                10'000);
            openRemote.push_back(msSince(start));
            QCoro::waitFor(std::move(task));
        }
        const auto start = Steady::now();
        const QList<FileEntry> listed = QCoro::waitFor(bridge.listLocalDirectory(big));
        read.push_back(msSince(start));
        if (listed.size() != 10000) {
            std::fprintf(stderr, "file_manager_bench: read %lld entries\n", qlonglong(listed.size()));
            return 1;
        }
        const auto bareStart = Steady::now();
        const int stated = bareReadDir(big);
        bare.push_back(msSince(bareStart));
        if (stated != 10000) {
            std::fprintf(stderr, "file_manager_bench: the bare read stated %d entries\n", stated);
            return 1;
        }
        const auto paintStart = Steady::now();
        paintViewport(localView->viewport(), canvas);
        paintOnce.push_back(msSince(paintStart));
    }
    const double openFloor = medianOf(bare) + medianOf(paintOnce);
    std::printf("open a local folder of 10000 -> first painted rows  %.2f ms (goal <= 50 ms; "
                "%.2fx floor %.2f ms = bare readdir+stat %.2f ms + painting the rows once %.2f ms)\n",
                medianOf(open), medianOf(open) / openFloor, openFloor, medianOf(bare),
                medianOf(paintOnce));
    std::printf("  reading the folder alone %.2f ms; listing handed over -> rows painted %.2f ms\n",
                medianOf(read), medianOf(shown));
    std::printf("open a remote folder of 10000 -> first painted rows %.2f ms (loopback HTTP and "
                "JSON included)\n",
                medianOf(openRemote));
    delete screen;
    return 0;
}
