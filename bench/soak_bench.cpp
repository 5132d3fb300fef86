// The app left on, as a person leaves it: the real `tessivo` hosting on a
// changing screen (its own Xvfb) with one viewer pulling frames, signed in
// (the account refresh runs), the home helper resumed (the real
// `tessivo-wake-helper` against the fake wake service), all on loopback in
// network and mount namespaces of its own. Samples what the app holds every
// 10 s through its resource probe and prints each figure's slope per hour
// beside its start value, with the bench's own process as the floor.
//
//   soak_bench [minutes=10] [warm-up seconds=60]     (needs root)
#include "app_kit.h"
#include "bench_verdict.h"
#include "resource_probe.h"
#include "x11_test_screen.h"

#include "platform/clock.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "services/bridge_device_name_source.h"
#include "services/frame_stream.h"
#include "services/tessivo_bridge_service.h"
#include "support/fake_preferences.h"
#include "support/fake_secure_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

constexpr const char* kSoakChild = "TESSIVO_SOAK_CHILD";
constexpr int kSamplePeriodMs = 10'000;

struct Series {
    const char* name;
    const char* unit;
    QList<double> values;
};

/// Least-squares slope of `values` sampled every `periodMs`, per hour.
double slopePerHour(const QList<double>& values, int periodMs)
{
    const qsizetype n = values.size();
    if (n < 2)
        return 0;
    double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = double(i) * periodMs / 3'600'000.0;
        sumX += x;
        sumY += values[i];
        sumXY += x * values[i];
        sumXX += x * x;
    }
    const double d = double(n) * sumXX - sumX * sumX;
    return d == 0 ? 0 : (double(n) * sumXY - sumX * sumY) / d;
}

void printSeries(const char* who, const QList<Series>& all)
{
    for (const Series& s : all) {
        if (s.values.isEmpty())
            continue;
        // The range shows a sample that caught a request in flight.
        const auto [low, high] = std::minmax_element(s.values.cbegin(), s.values.cend());
        std::printf("%-6s %-9s start %10.0f %-3s  end %10.0f  range %.0f..%.0f  slope %+10.1f %s/hour\n",
                    who, s.name, s.values.first(), s.unit, s.values.last(), *low, *high,
                    slopePerHour(s.values, kSamplePeriodMs), s.unit);
    }
}

/// User and system CPU time of process `pid` so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile file(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    // The fields after the command name, which may hold spaces itself.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

/// Runs this program again inside new network and mount namespaces.
int runInNamespaces(int argc, char** argv)
{
    QStringList args{u"-n"_s, u"-m"_s, u"--propagation"_s, u"private"_s,
                     QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSoakChild), u"1"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(u"unshare"_s, args);
    if (!child.waitForStarted(5000) || !child.waitForFinished(-1))
        return 2;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 3;
}

QCoro::Task<> storeSoakState(TessivoBridgeService& bridge, AccountSession session, QString password,
                             QString* base)
{
    co_await bridge.saveAccountSession(session);
    co_await bridge.setPermanentPassword(password);
    const QUrl api = co_await bridge.getApiBaseUri();
    *base = api.toString();
}

/// The probe line's figures, in the order of the series.
std::optional<QList<double>> parseProbe(const QString& line)
{
    static const QRegularExpression probe(
        u"probe rss_kb=(\\d+) heap_kb=(\\d+) fds=(\\d+) threads=(\\d+) qobjects=(\\d+)"_s);
    const QRegularExpressionMatch m = probe.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    QList<double> out;
    for (int i = 1; i <= 5; ++i)
        out << m.captured(i).toDouble();
    return out;
}

QList<Series> emptySeries()
{
    return {{"rss", "KB", {}},
            {"heap", "KB", {}},
            {"fds", "", {}},
            {"threads", "", {}},
            {"qobjects", "", {}}};
}

int soak(int minutes, int warmUpSeconds)
{
    QString out;
    if (!runQuiet(u"ip"_s, {u"link"_s, u"set"_s, u"lo"_s, u"up"_s}, &out)) {
        std::fprintf(stderr, "loopback: %s\n", qPrintable(out));
        return 1;
    }
    const QString untrusted = trustOnlyTheTestCa();
    const QString noNetwork = untrusted.isEmpty() ? addHomeNetwork() : untrusted;
    const std::optional<nlohmann::ordered_json> home = listedHomeNetwork();
    if (!noNetwork.isEmpty() || !home) {
        std::fprintf(stderr, "setup: %s\n", qPrintable(noNetwork));
        return 1;
    }

    X11TestScreen screen;
    AccountServer cloud;
    const QString down = cloud.start(u"家"_s);
    if (!screen.ready() || !down.isEmpty()) {
        std::fprintf(stderr, "setup: %s\n", qPrintable(down));
        return 1;
    }
    screen.paintQuadrants();
    const QString agentId = cloud.wake.addAgent({{"name", "书房电脑"}});
    cloud.wake.script(u"/api/wake/agents/"_s + agentId + u"/poll"_s, 204, {}, "POST");
    // A relay answers an idle command poll before the app's 12 s limit runs
    // out, as a real one does; holding it the full 12 s makes each poll a
    // time-out that no person's app sees.
    cloud.relay.setPollHold(std::chrono::seconds(10));

    // The app's environment is taken from ours when the kit builds it.
    qputenv("TESSIVO_RESOURCE_PROBE_MS", QByteArray::number(kSamplePeriodMs));
    RealApp app(screen.displayName());
    if (!app.problem().isEmpty()) {
        std::fprintf(stderr, "app: %s\n", qPrintable(app.problem()));
        return 1;
    }
    writeAppPreferences(app.preferencesPath(), cloud.address(), u"light"_s);
    const QString password = u"Pa55word"_s;
    const AccountSession session = cloud.session();
    QString base;
    if (!storeThroughBridge(app, [&](TessivoBridgeService& bridge) {
            return storeSoakState(bridge, session, password, &base);
        }))
        return 1;
    storeHelperResume(app.preferencesPath(), base, cloud.userId, agentId, *home);
    if (!app.start() || !screen.waitFor([&] { return app.lanEndpoint().has_value(); }, 30000)) {
        std::fprintf(stderr, "the app did not host: %s\n", qPrintable(app.stderrText()));
        return 1;
    }
    const QString endpoint = *app.lanEndpoint();

    // One viewer on the LAN endpoint, in this process.
    FakePreferences viewerPrefs;
    FakeSecureStore viewerSecrets;
    QtHttpClientFactory viewerHttp;
    SystemDeviceNameSource viewerName;
    TessivoBridgeService viewer({viewerPrefs, viewerSecrets, Clock::system(), RandomSource::system(),
                                 viewerHttp, viewerName});
    QString viewerSession;
    try {
        viewerSession = runTask(viewer.connectDirectIp(endpoint, password));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the viewer did not connect: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<FrameStream> stream = viewer.watchSessionFrames(viewerSession, endpoint);
    qint64 frames = 0;
    qint64 repeated = 0;
    qint64 emptyItems = 0;
    qint64 unchanged = 0;
    bool ended = false;
    QByteArray lastPicture;
    QObject::connect(stream.get(), &FrameStream::frameReceived,
                     [&](const std::optional<RemoteFrameData>& item) {
                         if (!item || item->bytes.isEmpty()) {
                             ++emptyItems;
                             return;
                         }
                         ++frames;
                         repeated += item->bytes == lastPicture ? 1 : 0;
                         lastPicture = item->bytes;
                     });
    QObject::connect(stream.get(), &FrameStream::live, [&] { ++unchanged; });
    QObject::connect(stream.get(), &FrameStream::ended, [&] { ended = true; });
    stream->start();

    // The screen changes 30 times a second, as fast as the viewer asks: a
    // block walks along the bottom edge, each lap in the other colour, so
    // every step really changes what the host grabs. Not along the top: the
    // app's own window covers the top left, and a step under it changes
    // nothing on the screen. Steps keep to a schedule, not a pause after
    // each: the loop's own work (the viewer's replies, the probe lines)
    // would otherwise stretch every step and slow the screen below the rate
    // asked.
    constexpr double kStepMs = 1000.0 / 30;
    qint64 slot = 0;
    qint64 step = 0;
    QElapsedTimer clock;
    clock.start();
    const qint64 warmUpEnd = qint64(warmUpSeconds) * 1000;
    const qint64 end = warmUpEnd + qint64(minutes) * 60'000;
    QList<Series> appSeries = emptySeries();
    QList<Series> floorSeries = emptySeries();
    qsizetype readTo = 0;
    qint64 nextFloor = warmUpEnd;
    qint64 framesAtStart = 0;
    qint64 repeatedAtStart = 0;
    qint64 stepsAtStart = 0;
    qint64 cpuAtStart = 0;
    QString loadAtStart;
    QList<double> loads;
    int devicesAtStart = 0;
    int pollsAtStart = 0;
    const auto countRequests = [&](const QString& part) {
        int n = 0;
        for (const LoopbackRequest& r : cloud.server.requests())
            n += r.path.contains(part) ? 1 : 0;
        return n;
    };
    bool started = false;
    while (clock.elapsed() < end && app.running()) {
        screen.fill(QRect(int(step % 16) * 120, 960, 120, 120),
                    (step / 16) % 2 ? Qt::white : Qt::black);
        ++step;
        ++slot;
        // A slot missed under load is skipped, not made up in a burst.
        if (double(clock.elapsed()) > double(slot + 1) * kStepMs)
            slot = qint64(double(clock.elapsed()) / kStepMs);
        const qint64 due = std::llround(double(slot) * kStepMs);
        screen.waitFor([&] { return clock.elapsed() >= due; }, int(kStepMs) + 1);
        if (!started && clock.elapsed() >= warmUpEnd) {
            started = true;
            framesAtStart = frames;
            repeatedAtStart = repeated;
            stepsAtStart = step;
            cpuAtStart = cpuTicks(app.pid());
            loadAtStart = loadAverage();
            devicesAtStart = countRequests(u"/devices"_s);
            pollsAtStart = countRequests(u"/api/wake/agents/"_s + agentId + u"/poll"_s);
        }
        if (started && clock.elapsed() >= nextFloor) {
            nextFloor += kSamplePeriodMs;
            const native::ResourceSample s = native::ResourceProbe::sample();
            const QList<double> v{double(s.residentKb), double(s.heapInUseKb), double(s.descriptors),
                                  double(s.threads), 0};
            for (int i = 0; i < 4; ++i)
                floorSeries[i].values << v[i];
            loads << loadAverage().section(u' ', 0, 0).toDouble();
        }
        // The app's probe lines since the last look.
        const QString errors = app.stderrText();
        const qsizetype complete = errors.lastIndexOf(u'\n') + 1;
        if (complete > readTo) {
            for (const QString& line : errors.mid(readTo, complete - readTo).split(u'\n')) {
                const std::optional<QList<double>> v = parseProbe(line);
                if (v && started) {
                    for (int i = 0; i < 5; ++i)
                        appSeries[i].values << v->at(i);
                }
            }
            readTo = complete;
        }
    }
    const double seconds = (clock.elapsed() - warmUpEnd) / 1000.0;
    const bool alive = app.running();
    const double appCores = double(cpuTicks(app.pid()) - cpuAtStart) / double(::sysconf(_SC_CLK_TCK)) / seconds;
    const QString loadAtEnd = loadAverage();
    stream->cancel();
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    const std::optional<int> status = app.waitForExit(5000);
    app.stop();

    std::printf("soak: %d min after %d s warm-up, %zd app samples every %d s; app %s\n", minutes,
                warmUpSeconds, static_cast<size_t>(appSeries[0].values.size()), kSamplePeriodMs / 1000,
                alive ? "ran throughout" : "ENDED EARLY");
    std::printf("viewer: %.1f frames/s (%lld frames, %lld empty items, %lld unchanged answers in "
                "all%s)\n",
                (frames - framesAtStart) / seconds, static_cast<long long>(frames),
                static_cast<long long>(emptyItems), static_cast<long long>(unchanged),
                ended ? "; the stream ENDED" : "");
    std::printf("screen: %.1f changes/s; viewer frames equal to the one before: %lld; app CPU "
                "%.2f cores\n",
                (step - stepsAtStart) / seconds, static_cast<long long>(repeated - repeatedAtStart),
                appCores);
    std::sort(loads.begin(), loads.end());
    std::printf("load average (1, 5, 15 min): %s at start, %s at end; 1-min median of the run "
                "%.2f, highest %.2f\n",
                qPrintable(loadAtStart), qPrintable(loadAtEnd),
                loads.isEmpty() ? 0.0 : loads[loads.size() / 2], loads.isEmpty() ? 0.0 : loads.last());
    std::printf("account device refreshes %.2f/min; helper polls %.2f/min\n",
                (countRequests(u"/devices"_s) - devicesAtStart) * 60.0 / seconds,
                (countRequests(u"/api/wake/agents/"_s + agentId + u"/poll"_s) - pollsAtStart) * 60.0 / seconds);
    printSeries("app", appSeries);
    printSeries("floor", floorSeries);
    // Growth is the fitted slope; "flat" is no higher at the end than at the
    // start, each end taken as the median of its quarter of the samples so a
    // request in flight at one sample does not decide it.
    const auto quarterMedian = [](const QList<double>& values, bool last) {
        const qsizetype n = std::max<qsizetype>(1, values.size() / 4);
        QList<double> part = last ? values.mid(values.size() - n) : values.mid(0, n);
        std::sort(part.begin(), part.end());
        return part.isEmpty() ? 0.0 : part[part.size() / 2];
    };
    bool lean = appSeries[0].values.size() >= 2;
    for (int i = 0; i < 2; ++i)
        lean = lean && slopePerHour(appSeries[i].values, kSamplePeriodMs) < 1024;
    bool flat = appSeries[2].values.size() >= 2;
    for (int i = 2; i < 5; ++i)
        flat = flat && quarterMedian(appSeries[i].values, true) <= quarterMedian(appSeries[i].values, false);
    std::printf("goal: app rss and heap < 1024 KB/hour: %s; fds, threads, qobjects flat: %s\n",
                bench::verdict(lean), bench::verdict(flat));
    std::printf("end on SIGTERM: %s\n",
                status ? qPrintable(u"exit status "_s + QString::number(*status)) : "no exit in 5 s");
    // A viewer that stopped pulling would make a quiet app look lean.
    const bool pulled = (frames - framesAtStart) / seconds >= 1.0 && !ended;
    if (!pulled)
        std::printf("the viewer STALLED: the figures do not show a watched app\n");
    return alive && pulled && appSeries[0].values.size() >= 2 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const int warmUp = argc > 2 ? std::atoi(argv[2]) : 60;
    if (!qEnvironmentVariableIsSet(kSoakChild)) {
        if (::geteuid() != 0) {
            std::fprintf(stderr, "needs root: network and mount namespaces\n");
            return 2;
        }
        return runInNamespaces(argc, argv);
    }
    // The bench shows nothing itself; the app it starts uses the test screen.
    int qtArgc = 3;
    char platformFlag[] = "-platform";
    char offscreen[] = "offscreen";
    char* qtArgv[] = {argv[0], platformFlag, offscreen, nullptr};
    QApplication qt(qtArgc, qtArgv);
    // The kit reports through gtest's assertions; they print and go on here.
    ::testing::InitGoogleTest(&argc, argv);
    return soak(minutes, warmUp);
}
