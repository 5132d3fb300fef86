/*
 * Tests DesktopHostService by driving it through three fakes: a FakeMethodChannel that stands in
 * for the native side, a RecordingProcessRunner that records and scripts tool runs (Python
 * scripts, osascript, pbcopy, open, caffeinate), and a FakeClock that decides when sleeps and
 * time-outs end. The fixture grants both permissions, accepts capture switches and reports a
 * 1920×1080 main display. Each test scripts answers, runs a service coroutine to completion with
 * await, and then checks the recorded channel calls and tool runs. Hosting has to be started
 * before capture does anything, and generations count every capture switch.
 */
#include "platform/mac_host_input.h"
#include "support/async_test_helpers.h"
#include "services/desktop_host_service.h"
#include "services/desktop_permission_exception.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/recording_process_runner.h"
#include "utils/debug_log.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;
using tessivo::test::FakeClock;
using tessivo::test::FakeMethodChannel;
using tessivo::test::RecordingProcessRunner;

namespace tessivo {
namespace {

// Runs the coroutine to its end and hands back its value. Exceptions thrown inside reach the
// caller, which the EXPECT_THROW checks below depend on. A task that waits on the fake clock
// cannot finish until the clock is advanced, so the time-out tests keep such a task pending,
// advance the clock, and only then pass it here.
template <typename T> T await(QCoro::Task<T>&& task)
{
    return test::runTask(std::move(task));
}

using ToolRun = RecordingProcessRunner::Run;

// A run counts as a given script only when the Python path is run with "-c" followed by exactly
// that script text. The size check keeps at() in range for runs with fewer arguments, such as the
// osascript or pbcopy runs.
bool isScript(const ToolRun& run, const QString& script)
{
    return run.program == MacHostInput::pythonPath && run.arguments.size() >= 2 &&
           run.arguments.at(0) == u"-c"_s && run.arguments.at(1) == script;
}

// The arguments a script run got after "-c" and the script text.
QStringList scriptArguments(const ToolRun& run)
{
    // Used only on runs that isScript matched, so positions 0 and 1 are always "-c" and the script
    // text.
    return run.arguments.mid(2);
}

// Every test starts from the same base: a 1920×1080 main display, both permissions granted, and
// capture switches that succeed. Tests then override single answers on top of that.
class DesktopHostServiceTest : public ::testing::Test {
protected:
    // These defaults give the pointer tests their expected pixels (for example, 0.75 of 1920 is
    // 1440) and let startHosting/startCapture run without failing.
    void SetUp() override
    {
        setMainDisplayOutput(RecordingProcessRunner::exited(0, "1920 1080\n"));
        channel.answer(u"setCaptureEnabled"_s, QVariant());
        channel.answer(u"getPermissionState"_s, QVariantMap{{u"screenRecordingGranted"_s, true},
                                                            {u"accessibilityGranted"_s, true}});
    }

    // Answers only runs of the main-display size script and returns nullopt for any other run.
    // Tests call it again for each case and expect the newest output to be read, so a later
    // responder takes over from an earlier one.
    void setMainDisplayOutput(ProcessResult result)
    {
        // The result is captured by value, so the responder stays valid after the argument is
        // gone.
        runner.respond([result](const ToolRun& run) -> std::optional<ProcessResult> {
            if (!isScript(run, MacHostInput::mainDisplaySizeScript)) {
                return std::nullopt;
            }
            return result;
        });
    }

    // Hosting comes first because startCapture does nothing while not hosting. Clearing the calls
    // afterwards removes the setCaptureEnabled switch, which is why CaptureAnswers can require
    // exactly one recorded call.
    void startCapturing()
    {
        await(service.startHosting());
        await(service.startCapture());
        channel.clearCalls();
    }

    // Keeps the runner's runs of one script in the order they happened, so at(0) is the first run
    // of that script.
    QList<ToolRun> runsOf(const QString& script) const
    {
        QList<ToolRun> result;
        for (const ToolRun& run : runner.runs()) {
            if (isScript(run, script)) {
                result.append(run);
            }
        }
        return result;
    }

    // Members are built in declaration order, so channel, runner, input and clock all exist before
    // service takes references to them. Input also holds the runner.
    FakeMethodChannel channel{channels::desktopHost};
    RecordingProcessRunner runner;
    MacHostInput input{runner};
    FakeClock clock;
    // DesktopHostLimits() is default-built. The capture call below is expected to ask for
    // maxDimension 1920 and quality 0.8.
    DesktopHostService service{channel, input, DesktopHostLimits(), clock};
};

// --- capture -------------------------------------------------------------

struct CaptureCase {
    // One row of the capture table. The script gets the row's temporary directory so the file
    // cases can write a frame there.
    const char* name;
    std::function<void(FakeMethodChannel&, const QString& dir)> script;
    std::optional<QByteArray> frameBytes; // none: no frame expected
    QString errorCode;                    // non-empty: DesktopPermissionException expected
    QString errorMessage;
    // When non-empty, this exact line must appear among the debug log lines captured during the
    // row.
    QString logContains;
};

// Builds the map that the native capture answers with. An invalid bytes value leaves the "bytes"
// key out entirely, which the path cases and the "neither" case need. The default 1280×720 is what
// the frame checks expect.
QVariantMap answerWith(const QVariant& bytes, int width = 1280, int height = 720)
{
    QVariantMap map{{u"width"_s, width}, {u"height"_s, height}};
    if (bytes.isValid()) {
        map.insert(u"bytes"_s, bytes);
    }
    return map;
}

// The ASSERT inside a void helper returns only from this helper. The failure is still recorded,
// but the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Each row scripts one native answer for captureScreen and checks the frame, exception or log line
// it produces. After every row it also checks that exactly one capture call was made and that
// capture is still running.
TEST_F(DesktopHostServiceTest, CaptureAnswers)
{
    const QString capture = u"captureScreen"_s;
    const std::vector<CaptureCase> cases = {
        {"byte buffer",
         [&](FakeMethodChannel& c, const QString&) {
             // Raw bytes are passed through as the frame unchanged.
             c.answer(capture, answerWith(QByteArray("\xff\xd8jpeg")));
         },
         QByteArray("\xff\xd8jpeg"),
         {},
         {},
         {}},
        {"integer list",
         [&](FakeMethodChannel& c, const QString&) {
             // Each integer becomes one byte, so 255, 216, 0, 7 give ff d8 00 07. The expected
             // array gives length 4 because the embedded zero would otherwise end the literal
             // after two bytes.
             c.answer(capture, answerWith(QVariantList{255, 216, 0, 7}));
         },
         QByteArray("\xff\xd8\x00\x07", 4),
         {},
         {},
         {}},
        {"empty integer list",
         [&](FakeMethodChannel& c, const QString&) {
             // An empty list gives no frame, not an empty frame.
             c.answer(capture, answerWith(QVariantList{}));
         },
         std::nullopt,
         {},
         {},
         {}},
        {"list with a value that is no byte",
         [&](FakeMethodChannel& c, const QString&) {
             // 300 does not fit in a byte, so the whole list is refused and no frame is produced;
             // it is not truncated.
             c.answer(capture, answerWith(QVariantList{1, 300}));
         },
         std::nullopt,
         {},
         {},
         {}},
        {"file path",
         [&](FakeMethodChannel& c, const QString& dir) {
             // With no bytes, the frame is read from the file at "path".
             writeFile(dir + u"/frame.jpg"_s, "from-file");
             QVariantMap map = answerWith(QVariant());
             map.insert(u"path"_s, dir + u"/frame.jpg"_s);
             c.answer(capture, map);
         },
         QByteArray("from-file"),
         {},
         {},
         {}},
        {"empty file",
         [&](FakeMethodChannel& c, const QString& dir) {
             // A file that exists but is empty gives no frame.
             writeFile(dir + u"/empty.jpg"_s, {});
             QVariantMap map = answerWith(QVariant());
             map.insert(u"path"_s, dir + u"/empty.jpg"_s);
             c.answer(capture, map);
         },
         std::nullopt,
         {},
         {},
         {}},
        {"missing file",
         [&](FakeMethodChannel& c, const QString& dir) {
             // A missing file gives no frame and no exception.
             QVariantMap map = answerWith(QVariant());
             map.insert(u"path"_s, dir + u"/absent.jpg"_s);
             c.answer(capture, map);
         },
         std::nullopt,
         {},
         {},
         {}},
        {"neither bytes nor path",
         [&](FakeMethodChannel& c, const QString&) { c.answer(capture, answerWith(QVariant())); },
         std::nullopt,
         {},
         {},
         u"[Tessivo] captureScreen returned no bytes and no path. Result keys: height, width, bytes type: null"_s},
        {"nothing",
         [&](FakeMethodChannel& c, const QString&) { c.answer(capture, QVariant()); },
         std::nullopt,
         {},
         {},
         {}},
        {"width 0",
         [&](FakeMethodChannel& c, const QString&) {
             // A zero width is enough to drop the frame even though bytes are present.
             c.answer(capture, answerWith(QByteArray("jpeg"), 0, 720));
         },
         std::nullopt,
         {},
         {},
         {}},
        {"no height",
         [&](FakeMethodChannel& c, const QString&) {
             // A missing dimension also drops the frame.
             QVariantMap map = answerWith(QByteArray("jpeg"));
             map.remove(u"height"_s);
             c.answer(capture, map);
         },
         std::nullopt,
         {},
         {},
         {}},
        {"permission denied with message",
         [&](FakeMethodChannel& c, const QString&) {
             // PERMISSION_DENIED becomes screen_recording_denied and keeps the native message. The
             // next row shows the built-in text used when no message comes.
             c.failWith(capture, u"PERMISSION_DENIED"_s, u"请授权"_s);
         },
         std::nullopt,
         u"screen_recording_denied"_s,
         u"请授权"_s,
         {}},
        {"permission denied without message",
         [&](FakeMethodChannel& c, const QString&) { c.failWith(capture, u"PERMISSION_DENIED"_s); },
         std::nullopt,
         u"screen_recording_denied"_s,
         u"屏幕录制权限未授予，请在系统设置中授权后会自动恢复"_s,
         {}},
        {"another platform error",
         [&](FakeMethodChannel& c, const QString&) {
             // Any other platform code becomes capture_failed, with the native message appended
             // after the fixed prefix.
             c.failWith(capture, u"ENCODE_FAILED"_s, u"encoder broke"_s);
         },
         std::nullopt,
         u"capture_failed"_s,
         u"屏幕采集失败：encoder broke"_s,
         {}},
        {"no native handler",
         [&](FakeMethodChannel& c, const QString&) { c.missing(capture); },
         std::nullopt,
         {},
         {},
         {}},
        {"a failure of another kind",
         [&](FakeMethodChannel& c, const QString&) {
             // A non-platform exception is swallowed like a missing handler: no frame, no
             // exception, and capture keeps running.
             c.fail(capture, std::make_exception_ptr(std::runtime_error("boom")));
         },
         std::nullopt,
         {},
         {},
         {}},
    };

    for (const CaptureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh directory for each row, removed when the iteration ends, so one row's files
        // cannot feed another.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QStringList log;
        // Log lines are collected only while this object lives, that is, for one row.
        DebugLogCapture logCapture([&](const QString& line) { log.append(line); });
        row.script(channel, dir.path());
        // Called after scripting. It clears only the recorded calls, and captureScreen is first
        // called by getLatestFrame below.
        startCapturing();

        if (!row.errorCode.isEmpty()) {
            try {
                // The frame is discarded; reaching the next line means nothing was thrown.
                await(service.getLatestFrame()).frame;
                ADD_FAILURE() << "expected DesktopPermissionException";
            } catch (const DesktopPermissionException& e) {
                EXPECT_EQ(e.code(), row.errorCode);
                EXPECT_EQ(e.message(), row.errorMessage);
            }
        } else {
            const auto frame = await(service.getLatestFrame()).frame;
            ASSERT_EQ(frame.has_value(), row.frameBytes.has_value());
            if (frame) {
                EXPECT_EQ(frame->bytes, *row.frameBytes);
                EXPECT_EQ(frame->width, 1280);
                EXPECT_EQ(frame->height, 720);
                // With no capturedAtMs in the answer and the clock not advanced, the stamp is the
                // request time, which is the current wall time.
                EXPECT_EQ(frame->timestampMs, clock.wallMs());
            }
        }
        // Exactly one call, even for failures, so a failed capture is not retried within one
        // getLatestFrame.
        ASSERT_EQ(channel.calls().size(), 1);
        EXPECT_EQ(channel.calls().at(0).method, capture);
        // The capture request carries the service's current generation, so answers from an older
        // generation can be recognised.
        EXPECT_EQ(channel.calls().at(0).arguments,
                  QVariant(QVariantMap{{u"generation"_s, service.channelGeneration()},
                                       {u"maxDimension"_s, 1920},
                                       {u"quality"_s, 0.8}}));
        if (!row.logContains.isEmpty()) {
            EXPECT_TRUE(log.contains(row.logContains)) << log.join(u'\n').toStdString();
        }
        // Every row ends with capture still on, including denied and failed ones. Only the
        // time-out in a later test switches it off.
        EXPECT_TRUE(service.captureRunning());
        // Stops hosting so the next row's startCapturing starts again from idle.
        await(service.stopHosting());
    }
}

TEST_F(DesktopHostServiceTest, CaptureStampIsWhenThePixelsWereReadNotWhenTheAnswerCame)
{
    // The native side reads at +2 ms and answers after a 30 ms encode.
    struct StampCase {
        const char* name;
        QVariant capturedAt;            // relative to the request; invalid: absent
        std::optional<qint64> expected; // relative to the request
    };
    // Worked example for the rows: with askedAt T, the native side answers at T+30. A stamp of T+2
    // is kept, T-5000 is kept, T+31 lies after the answer and falls back to T, and an absent or
    // non-numeric stamp also gives T.
    const std::vector<StampCase> stamps = {
        {"the native read moment", qint64(2), qint64(2)},
        {"a reused picture keeps its first read", qint64(-5000), qint64(-5000)},
        {"no stamp: the request, before the encode", QVariant(), qint64(0)},
        {"a stamp after the answer is not believed", qint64(31), qint64(0)},
        {"a stamp that is no number", u"soon"_s, qint64(0)},
    };
    for (const StampCase& row : stamps) {
        SCOPED_TRACE(row.name);
        // The clock is not reset between rows, so each row takes its own request time.
        const qint64 askedAt = clock.wallMs();
        // Integer offsets are turned into absolute wall times. Invalid values and strings pass
        // through unchanged, so the service sees them as they are.
        const QVariant capturedAt = row.capturedAt.typeId() == QMetaType::LongLong
                                        ? QVariant(askedAt + row.capturedAt.toLongLong())
                                        : row.capturedAt;
        // The 30 ms sleep on the fake clock stands for the encode. The answer exists only after
        // the test advances the clock.
        channel.handle(u"captureScreen"_s,
                       [this, capturedAt](const QVariant&) -> QCoro::Task<QVariant> {
                           co_await clock.sleep(30);
                           QVariantMap map = answerWith(QByteArray("jpeg"));
                           if (capturedAt.isValid()) {
                               map.insert(u"capturedAtMs"_s, capturedAt);
                           }
                           co_return map;
                       });
        startCapturing();
        // Kept pending instead of awaited, because the native handler's sleep ends only when the
        // clock is advanced on the next line.
        auto pending = service.getLatestFrame();
        clock.advance(30);
        const auto frame = await(std::move(pending)).frame;
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->timestampMs, askedAt + *row.expected);
        await(service.stopHosting());
    }
}

// A capture answer is tied to the generation it was asked under. If capture stops before the
// answer arrives, both an image and a denial are dropped: no frame and no exception.
TEST_F(DesktopHostServiceTest, CaptureAnswerOfAStoppedGenerationIsDropped)
{
    // Each answer arrives after capture was switched off while it was asked.
    const std::vector<std::pair<const char*, bool>> answers = {{"image", false},
                                                               {"permission denied", true}};
    for (const auto& [name, fails] : answers) {
        SCOPED_TRACE(name);
        const bool deny = fails;
        // Calling stopCapture inside the handler bumps the generation before the answer returns,
        // making this answer stale.
        channel.handle(u"captureScreen"_s, [this, deny](const QVariant&) -> QCoro::Task<QVariant> {
            co_await service.stopCapture();
            if (deny) {
                // Outside of a stale generation this denial would be thrown as
                // DesktopPermissionException, as in CaptureAnswers.
                throw PlatformException(u"PERMISSION_DENIED"_s);
            }
            co_return answerWith(QByteArray("stale image"));
        });
        startCapturing();
        EXPECT_EQ(await(service.getLatestFrame()).frame, std::nullopt);
        // Dropping the stale answer does not turn capture back on.
        EXPECT_FALSE(service.captureRunning());
        await(service.stopHosting());
    }
}

// A capture that gets no answer within 5000 ms fails with capture_timeout and switches capture off
// with a new generation.
TEST_F(DesktopHostServiceTest, CaptureTimeOutStopsCaptureAndReports)
{
    channel.handle(u"captureScreen"_s, [this](const QVariant&) -> QCoro::Task<QVariant> {
        co_await clock.sleep(60'000);
        co_return answerWith(QByteArray("late"));
    });
    startCapturing();
    // Read before the time-out, because switching off raises it by one.
    const int generation = service.channelGeneration();

    auto pending = service.getLatestFrame();
    // At 4999 ms the request is still waiting; the 1 ms that follows reaches the 5000 ms limit
    // exactly.
    clock.advance(4999);
    EXPECT_FALSE(pending.isReady());
    clock.advance(1);
    try {
        await(std::move(pending));
        ADD_FAILURE() << "expected a time-out";
    } catch (const DesktopPermissionException& e) {
        EXPECT_EQ(e.code(), u"capture_timeout"_s);
        EXPECT_EQ(e.message(), u"屏幕采集超时"_s);
    }
    EXPECT_FALSE(service.captureRunning());
    // Only one switch is recorded, because startCapturing cleared the earlier switch-on. The
    // switch-off carries generation + 1, just as stopCapture would.
    ASSERT_EQ(channel.callsOf(u"setCaptureEnabled"_s).size(), 1);
    EXPECT_EQ(channel.callsOf(u"setCaptureEnabled"_s).at(0).arguments,
              QVariant(QVariantMap{{u"enabled"_s, false}, {u"generation"_s, generation + 1}}));
    // Lets the handler's 60 s sleep finish while the fixture and its clock still exist.
    clock.advance(60'000); // let the native call finish
}

// Capture switches are sent only while hosting, only on a change of state, and stopHosting always
// sends a switch-off. Each switch raises the generation by one.
TEST_F(DesktopHostServiceTest, CaptureSwitchesFollowHostingAndCarryNewGenerations)
{
    // Before hosting, asking for a frame gives none and calls nothing on the channel.
    EXPECT_EQ(await(service.getLatestFrame()).frame, std::nullopt);
    await(service.startCapture()); // not hosting: nothing happens
    EXPECT_TRUE(channel.calls().isEmpty());

    const AndroidHostState running = await(service.startHosting());
    EXPECT_EQ(running.state, u"running"_s);
    EXPECT_TRUE(running.isRunning);
    await(service.startCapture());
    // A second startCapture while running sends no new switch.
    await(service.startCapture()); // already running: nothing happens
    await(service.stopCapture());
    const AndroidHostState idle = await(service.stopHosting());
    EXPECT_EQ(idle.state, u"idle"_s);
    EXPECT_FALSE(idle.isRunning);

    QList<QVariant> switches;
    for (const auto& call : channel.callsOf(u"setCaptureEnabled"_s)) {
        switches.append(call.arguments);
    }
    const auto switchOf = [](bool enabled, int generation) {
        return QVariant(QVariantMap{{u"enabled"_s, enabled}, {u"generation"_s, generation}});
    };
    // Worked sequence: startCapture gives on/1, stopCapture gives off/2, and stopHosting gives
    // off/3 even though capture was already off.
    EXPECT_EQ(switches,
              (QList<QVariant>{switchOf(true, 1), switchOf(false, 2), switchOf(false, 3)}));

    // A failing switch-off reaches the caller, with the state already off.
    channel.failWith(u"setCaptureEnabled"_s, u"BROKEN"_s);
    // The platform failure is passed on to the caller, but the service has already marked capture
    // as off.
    EXPECT_THROW(await(service.stopCapture()), PlatformException);
    EXPECT_FALSE(service.captureRunning());
}

// Quality is clamped to the range 0.1 to 1.0.
TEST_F(DesktopHostServiceTest, JpegQualityIsClamped)
{
    const std::vector<std::pair<double, double>> cases = {
        {0.0, 0.1}, {2.0, 1.0}, {0.55, 0.55}, {std::numeric_limits<double>::quiet_NaN(), 0.55}};
    for (const auto& [asked, kept] : cases) {
        service.setJpegQuality(asked);
        EXPECT_DOUBLE_EQ(service.jpegQuality(), kept) << asked;
    }
}

// --- permissions and state ----------------------------------------------

TEST_F(DesktopHostServiceTest, PermissionAnswers)
{
    // One permission query row. advanceClock says the answer must be cut off by the 2 s wait.
    struct Case {
        const char* name;
        std::function<void(FakeMethodChannel&)> script;
        bool advanceClock;
        DesktopPermissionState expected;
    };
    const QString method = u"getPermissionState"_s;
    // Only a real bool true counts as granted: a missing flag, the integer 1, or no map at all all
    // read as false. A failure, a missing handler or a time-out instead fall back to both granted.
    const std::vector<Case> cases = {
        {"full",
         [&](FakeMethodChannel& c) {
             c.answer(method, QVariantMap{{u"screenRecordingGranted"_s, true},
                                          {u"accessibilityGranted"_s, true}});
         },
         false,
         {true, true}},
        {"partial",
         [&](FakeMethodChannel& c) {
             c.answer(method, QVariantMap{{u"screenRecordingGranted"_s, true}});
         },
         false,
         {true, false}},
        {"a flag that is no bool",
         [&](FakeMethodChannel& c) {
             c.answer(method, QVariantMap{{u"screenRecordingGranted"_s, 1},
                                          {u"accessibilityGranted"_s, true}});
         },
         false,
         {false, true}},
        {"none",
         [&](FakeMethodChannel& c) { c.answer(method, QVariant()); },
         false,
         {false, false}},
        {"failure",
         [&](FakeMethodChannel& c) { c.failWith(method, u"ERR"_s); },
         false,
         {true, true}},
        {"unhandled", [&](FakeMethodChannel& c) { c.missing(method); }, false, {true, true}},
        {"no answer within 2 s",
         [&](FakeMethodChannel& c) {
             // Ten seconds is longer than the 2 s wait, so the false flag it would return is never
             // seen.
             c.handle(method, [this](const QVariant&) -> QCoro::Task<QVariant> {
                 co_await clock.sleep(10'000);
                 co_return QVariantMap{{u"screenRecordingGranted"_s, false}};
             });
         },
         true,
         {true, true}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.script(channel);
        // Kept pending so that the clock can be advanced before it is awaited.
        auto pending = service.getState();
        if (row.advanceClock) {
            // Exactly 2000 ms ends the wait and returns the fallback.
            clock.advance(2000);
        }
        // getState reports fixed desktop values for the Android-style fields. Hosting was never
        // started here, so the state is idle.
        const AndroidHostState state = await(std::move(pending));
        EXPECT_EQ(state.hasPermission, row.expected.screenRecordingGranted);
        EXPECT_EQ(state.accessibilityEnabled, row.expected.accessibilityGranted);
        EXPECT_EQ(state.state, u"idle"_s);
        EXPECT_FALSE(state.needsReauthorization);
        EXPECT_TRUE(state.overlayEnabled && state.notificationsEnabled &&
                    state.batteryOptimizationIgnored);
        EXPECT_EQ(state.manufacturer, u"desktop"_s);
        EXPECT_EQ(state.message, std::nullopt);
        // Finishes any handler still sleeping before the next row replaces the answer; for rows
        // without a handler this changes nothing.
        clock.advance(10'000);
    }
}

// --- pointer input ---------------------------------------------------------

TEST_F(DesktopHostServiceTest, ScreenSizeDecidesWhereATapLands)
{
    // One row of size-script output and the click it should lead to.
    struct Case {
        const char* name;
        ProcessResult sizeRun;
        QStringList clickArguments; // empty: no click, the tap answers false
    };
    // A tap at (0.75, 0.25) on 1920×1080 lands at 1440, 270, and on 2560×1440 at 1920, 360. The
    // output must be exactly two positive whole numbers; blanks around them are tolerated. A
    // non-zero exit discards the output even when the output is valid.
    const std::vector<Case> cases = {
        {"plain", RecordingProcessRunner::exited(0, "1920 1080\n"), {u"1440"_s, u"270"_s}},
        {"extra blanks",
         RecordingProcessRunner::exited(0, "  2560   1440 \n"),
         {u"1920"_s, u"360"_s}},
        {"one number", RecordingProcessRunner::exited(0, "1920\n"), {}},
        {"three numbers", RecordingProcessRunner::exited(0, "1920 1080 2\n"), {}},
        {"not a number", RecordingProcessRunner::exited(0, "wide 1080\n"), {}},
        {"a fraction", RecordingProcessRunner::exited(0, "1920.5 1080\n"), {}},
        {"zero width", RecordingProcessRunner::exited(0, "0 1080\n"), {}},
        {"no output", RecordingProcessRunner::exited(0, ""), {}},
        {"script failed", RecordingProcessRunner::exited(1, "1920 1080\n", "Traceback"), {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clearing the runs makes runsOf see only this row's click.
        runner.clearRuns();
        setMainDisplayOutput(row.sizeRun);
        // Any output that cannot be read gives false and no click run at all.
        const bool clicked = await(service.performRemoteTap(0.75, 0.25));
        EXPECT_EQ(clicked, !row.clickArguments.isEmpty());
        const QList<ToolRun> clicks = runsOf(MacHostInput::clickScript);
        if (row.clickArguments.isEmpty()) {
            EXPECT_TRUE(clicks.isEmpty());
        } else {
            ASSERT_EQ(clicks.size(), 1);
            EXPECT_EQ(scriptArguments(clicks.at(0)), row.clickArguments);
        }
    }
}

// Normalised points are multiplied by the main display size: a long press at (0.5, 0.5) becomes a
// right click at 960, 540, a drag from (0.1, 0.2) to (0.9, 0.8) becomes 192, 216 to 1728, 864, and
// a tap at (1.5, -0.5) becomes 2880, -540 without clamping.
TEST_F(DesktopHostServiceTest, PointerGesturesRunTheirScriptsWithAbsolutePoints)
{
    EXPECT_TRUE(await(service.performRemoteLongPress(0.5, 0.5)));
    EXPECT_TRUE(await(service.performRemoteDrag(0.1, 0.2, 0.9, 0.8)));
    // Beyond the edges is passed on, not clamped.
    EXPECT_TRUE(await(service.performRemoteTap(1.5, -0.5)));
    // Non-finite numbers never reach a script.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A non-finite coordinate returns false before any size read or script run, which keeps the
    // size-read count at four.
    EXPECT_FALSE(await(service.performRemoteTap(nan, 0.5)));
    EXPECT_FALSE(await(service.performRemoteDrag(0.1, 0.1, inf, 0.5)));

    const QList<ToolRun> rightClicks = runsOf(MacHostInput::rightClickScript);
    ASSERT_EQ(rightClicks.size(), 1);
    EXPECT_EQ(scriptArguments(rightClicks.at(0)), (QStringList{u"960"_s, u"540"_s}));
    const QList<ToolRun> drags = runsOf(MacHostInput::dragScript);
    ASSERT_EQ(drags.size(), 1);
    EXPECT_EQ(scriptArguments(drags.at(0)), (QStringList{u"192"_s, u"216"_s, u"1728"_s, u"864"_s}));
    const QList<ToolRun> clicks = runsOf(MacHostInput::clickScript);
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(scriptArguments(clicks.at(0)), (QStringList{u"2880"_s, u"-540"_s}));
    // One size read per point: tap, long press, two for the drag, one for the
    // last tap; the refused calls read nothing.
    EXPECT_EQ(runsOf(MacHostInput::mainDisplaySizeScript).size(), 4);

    // A script that exits non-zero answers false; one that cannot start raises.
    runner.respond([](const ToolRun& run) -> std::optional<ProcessResult> {
        if (!isScript(run, MacHostInput::dragScript)) {
            return std::nullopt;
        }
        // Only the drag script exits with 1; other runs keep their earlier answers.
        return RecordingProcessRunner::exited(1);
    });
    EXPECT_FALSE(await(service.performRemoteDrag(0.1, 0.2, 0.9, 0.8)));
    // Once Python cannot start, the tap raises ProcessException instead of returning false.
    runner.failToStart(MacHostInput::pythonPath);
    EXPECT_THROW(await(service.performRemoteTap(0.5, 0.5)), ProcessException);
}

// After a switch, points map into the shown display's bounds instead of the main display's size.
// With bounds x 1920, y -200, width 1280 and height 1024, the centre is 1920+640, -200+512 = 2560,
// 312. A drag from (0, 0) to (1, 1) runs from 1920, -200 to 3200, 824.
TEST_F(DesktopHostServiceTest, InputLandsOnTheDisplayBeingShown)
{
    channel.answer(u"switchDisplay"_s, QVariant());
    runner.respond([](const ToolRun& run) -> std::optional<ProcessResult> {
        if (!isScript(run, MacHostInput::displayBoundsScript)) {
            return std::nullopt;
        }
        // Only display 1 has readable bounds; the script exits 1 for any other index.
        if (scriptArguments(run) == QStringList{u"1"_s}) {
            return RecordingProcessRunner::exited(0, "1920 -200 1280 1024\n");
        }
        return RecordingProcessRunner::exited(1);
    });

    await(service.switchDisplay(1));
    EXPECT_EQ(service.shownDisplay(), 1);
    EXPECT_TRUE(await(service.performRemoteTap(0.5, 0.5)));
    EXPECT_TRUE(await(service.performRemoteDrag(0.0, 0.0, 1.0, 1.0)));
    ASSERT_EQ(runsOf(MacHostInput::clickScript).size(), 1);
    EXPECT_EQ(scriptArguments(runsOf(MacHostInput::clickScript).at(0)),
              (QStringList{u"2560"_s, u"312"_s}));
    EXPECT_EQ(scriptArguments(runsOf(MacHostInput::dragScript).at(0)),
              (QStringList{u"1920"_s, u"-200"_s, u"3200"_s, u"824"_s}));
    // Once a display is chosen, the main-display size script is not used at all.
    EXPECT_TRUE(runsOf(MacHostInput::mainDisplaySizeScript).isEmpty());

    // A display whose bounds cannot be read takes no input.
    await(service.switchDisplay(2));
    // Display 2 is now the shown display, and its bounds script fails, so the tap answers false.
    EXPECT_FALSE(await(service.performRemoteTap(0.5, 0.5)));

    // A switch the native side refused leaves input where the picture is.
    channel.failWith(u"switchDisplay"_s, u"NO_SUCH_DISPLAY"_s);
    // switchDisplay swallows the failure, and the shown display stays at 2.
    await(service.switchDisplay(1));
    EXPECT_EQ(service.shownDisplay(), 2);
}

// --- actions ----------------------------------------------------------------

TEST_F(DesktopHostServiceTest, EveryActionNameReachesItsCallOrTool)
{
    using Call = FakeMethodChannel::Call;
    // Builds the expected performKeyPress call. Modifiers travel as a list of name strings, and an
    // empty list is still sent.
    const auto keyPress = [](int code, QStringList modifiers) {
        return Call{
            u"performKeyPress"_s,
            QVariantMap{{u"keyCode"_s, code},
                        {u"modifiers"_s, QVariantList(modifiers.cbegin(), modifiers.cend())}}};
    };
    const auto windowAction = [](const QString& name) {
        return Call{u"launchMissionControlAction"_s, QVariantMap{{u"action"_s, name}}};
    };
    // listDisplays is called with no arguments at all.
    const Call listDisplays{u"listDisplays"_s, QVariant()};
    const auto switchTo = [](int index) {
        return Call{u"switchDisplay"_s, QVariantMap{{u"index"_s, index}}};
    };
    // Scrolling runs the scroll script with a signed line count as text: 3 scrolls up and -3
    // scrolls down.
    const auto scroll = [](const char* lines) {
        return ToolRun{MacHostInput::pythonPath,
                       {u"-c"_s, MacHostInput::scrollScript, QString::fromLatin1(lines)},
                       std::nullopt};
    };
    // Waking the screen runs caffeinate with -u -t 1.
    const ToolRun wake{MacHostInput::caffeinatePath, {u"-u"_s, u"-t"_s, u"1"_s}, std::nullopt};

    struct Case {
        QString name;
        bool result;
        QList<Call> calls;
        QList<ToolRun> runs;
    };
    // For switch_monitor_N, N must be plain decimal digits that fit in range. Malformed suffixes
    // are refused before any call, while a well-formed index is first checked against the listed
    // displays: with three displays, 0 and 2 switch and 3 stops after the listing. Unknown names
    // such as key_command_q, reboot or an empty name return false and touch nothing.
    const std::vector<Case> cases = {
        {u"show_all_windows"_s, true, {windowAction(u"show_all_windows"_s)}, {}},
        {u"show_desktop"_s, true, {windowAction(u"show_desktop"_s)}, {}},
        {u"key_escape"_s, true, {keyPress(53, {})}, {}},
        {u"key_arrow_up"_s, true, {keyPress(126, {})}, {}},
        {u"key_command_v"_s, true, {keyPress(9, {u"command"_s})}, {}},
        {u"key_command_shift_z"_s, true, {keyPress(6, {u"command"_s, u"shift"_s})}, {}},
        {u"scroll_up"_s, true, {}, {scroll("3")}},
        {u"scroll_down"_s, true, {}, {scroll("-3")}},
        {u"delete"_s, true, {keyPress(51, {})}, {}},
        {u"enter"_s, true, {keyPress(36, {})}, {}},
        {u"back"_s, true, {keyPress(33, {u"command"_s})}, {}},
        {u"home"_s, true, {keyPress(4, {u"command"_s})}, {}},
        {u"recents"_s, true, {keyPress(126, {u"control"_s})}, {}},
        {u"wake_screen"_s, true, {}, {wake}},
        {u"switch_monitor_2"_s, true, {listDisplays, switchTo(2)}, {}},
        {u"switch_monitor_0"_s, true, {listDisplays, switchTo(0)}, {}},
        {u"switch_monitor_3"_s, false, {listDisplays}, {}},
        {u"switch_monitor_x"_s, false, {}, {}},
        {u"switch_monitor_"_s, false, {}, {}},
        {u"switch_monitor_-1"_s, false, {}, {}},
        {u"switch_monitor_+1"_s, false, {}, {}},
        {u"switch_monitor_1x"_s, false, {}, {}},
        {u"switch_monitor_99999999999"_s, false, {}, {}},
        {u"key_command_q"_s, false, {}, {}},
        {u"reboot"_s, false, {}, {}},
        {QString(), false, {}, {}},
    };

    channel.answer(u"performKeyPress"_s, true);
    channel.answer(u"launchMissionControlAction"_s, true);
    channel.answer(u"switchDisplay"_s, QVariant());
    // Three displays, so valid indexes are 0 to 2.
    channel.answer(u"listDisplays"_s, QVariantList{QVariantMap{{u"name"_s, u"主显示器"_s}},
                                                   QVariantMap{{u"name"_s, u"DP-1"_s}},
                                                   QVariantMap{{u"name"_s, u"HDMI-1"_s}}});
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name.toStdString());
        // Both recorders are cleared for each row, so the expected lists describe that action
        // alone.
        channel.clearCalls();
        runner.clearRuns();
        EXPECT_EQ(await(service.performRemoteAction(row.name)), row.result);
        // The sizes are asserted first so that the at(i) calls in the loop below stay in range.
        ASSERT_EQ(channel.calls().size(), row.calls.size());
        for (qsizetype i = 0; i < row.calls.size(); ++i) {
            EXPECT_EQ(channel.calls().at(i).method, row.calls.at(i).method);
            EXPECT_EQ(channel.calls().at(i).arguments, row.calls.at(i).arguments);
        }
        ASSERT_EQ(runner.runs().size(), row.runs.size());
        for (qsizetype i = 0; i < row.runs.size(); ++i) {
            EXPECT_EQ(runner.runs().at(i).program, row.runs.at(i).program);
            EXPECT_EQ(runner.runs().at(i).arguments, row.runs.at(i).arguments);
        }
    }
}

// Key presses and window actions return true only when the native answer is true. Failures and
// missing handlers are logged, never thrown.
TEST_F(DesktopHostServiceTest, KeyAndWindowAnswersOtherThanTrueGiveFalse)
{
    struct Case {
        const char* name;
        std::function<void(FakeMethodChannel&, const QString&)> script;
        bool result;
        QString log;
    };
    const std::vector<Case> cases = {
        {"true", [](FakeMethodChannel& c, const QString& m) { c.answer(m, true); }, true, {}},
        {"false", [](FakeMethodChannel& c, const QString& m) { c.answer(m, false); }, false, {}},
        {"nothing",
         [](FakeMethodChannel& c, const QString& m) { c.answer(m, QVariant()); },
         false,
         {}},
        {"failure",
         [](FakeMethodChannel& c, const QString& m) { c.failWith(m, u"ERR"_s, u"no session"_s); },
         false, u"native channel failed: "_s},
        {"unhandled", [](FakeMethodChannel& c, const QString& m) { c.missing(m); }, false,
         u"native channel failed: "_s},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QStringList log;
        DebugLogCapture capture([&](const QString& line) { log.append(line); });
        // Both native methods are scripted the same way, because enter goes through
        // performKeyPress and show_desktop goes through launchMissionControlAction.
        row.script(channel, u"performKeyPress"_s);
        row.script(channel, u"launchMissionControlAction"_s);
        EXPECT_EQ(await(service.performRemoteAction(u"enter"_s)), row.result);
        EXPECT_EQ(await(service.performRemoteAction(u"show_desktop"_s)), row.result);
        // The key request is logged exactly once per key action, whatever the answer.
        EXPECT_EQ(log.filter(u"[Tessivo] performKeyPress native request: "_s).size(), 1)
            << log.join(u'\n').toStdString();
        if (row.log.isEmpty()) {
            // An answered call logs its result line, including false for a false or empty answer.
            EXPECT_TRUE(log.contains(u"[Tessivo] performKeyPress native result: ok="_s +
                                     (row.result ? u"true"_s : u"false"_s)));
        } else {
            // A failed call logs one "native channel failed" line per method.
            EXPECT_TRUE(log.filter(u"[Tessivo] performKeyPress "_s + row.log).size() == 1);
            EXPECT_TRUE(log.filter(u"[Tessivo] launchMissionControlAction "_s + row.log).size() ==
                        1);
        }
    }
}

// --- text, clipboard, settings ---------------------------------------------

TEST_F(DesktopHostServiceTest, TextIsTypedLiterallyThroughOneAppleScriptLine)
{
    // Text becomes a single osascript -e line. Backslashes and quotes are escaped so the text
    // stays inside the keystroke string, and text that looks like AppleScript, as in the fourth
    // row, is typed literally instead of being run. Empty text still runs and returns true.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"hello"_s, uR"(tell application "System Events" to keystroke "hello")"_s},
        {u"a\"b\\c中文"_s, uR"(tell application "System Events" to keystroke "a\"b\\c中文")"_s},
        {u"\\\""_s, uR"(tell application "System Events" to keystroke "\\\"")"_s},
        {u"\" & (do shell script \"x\") & \""_s,
         uR"(tell application "System Events" to keystroke "\" & (do shell script \"x\") & \"")"_s},
        {QString(), uR"(tell application "System Events" to keystroke "")"_s},
    };
    for (const auto& [text, line] : cases) {
        runner.clearRuns();
        EXPECT_TRUE(await(service.performRemoteTextInput(text)));
        ASSERT_EQ(runner.runs().size(), 1);
        EXPECT_EQ(runner.runs().at(0).program, u"/usr/bin/osascript"_s);
        EXPECT_EQ(runner.runs().at(0).arguments, (QStringList{u"-e"_s, line}));
    }
    // A non-zero exit from osascript returns false.
    runner.respond(MacHostInput::osascriptPath, RecordingProcessRunner::exited(1));
    EXPECT_FALSE(await(service.performRemoteTextInput(u"x"_s)));
}

// The clipboard is read through pbpaste and written through pbcopy, with UTF-8 text in both
// directions.
TEST_F(DesktopHostServiceTest, ClipboardGoesThroughPbpasteAndPbcopy)
{
    runner.respond(MacHostInput::pbpastePath, RecordingProcessRunner::exited(0, "héllo 中文\n"));
    // The output is decoded as UTF-8 and the trailing newline is kept.
    EXPECT_EQ(await(service.getClipboardText()), std::optional<QString>(u"héllo 中文\n"_s));
    runner.respond(MacHostInput::pbpastePath, RecordingProcessRunner::exited(1, "ignored"));
    // A non-zero exit gives no text, and its output is ignored.
    EXPECT_EQ(await(service.getClipboardText()), std::nullopt);

    EXPECT_TRUE(await(service.setClipboardText(u"a\"b\\c中文"_s)));
    const ToolRun copy = runner.runs().last();
    EXPECT_EQ(copy.program, u"/usr/bin/pbcopy"_s);
    EXPECT_TRUE(copy.arguments.isEmpty());
    // The text goes to pbcopy on standard input as UTF-8, not as an argument.
    EXPECT_EQ(copy.standardInput, std::optional<QByteArray>(u"a\"b\\c中文"_s.toUtf8()));
    runner.respond(MacHostInput::pbcopyPath, RecordingProcessRunner::exited(1));
    EXPECT_FALSE(await(service.setClipboardText(u"x"_s)));

    runner.failToStart(MacHostInput::pbpastePath);
    // A tool that cannot start raises, while a tool that exits non-zero only returns false or
    // empty.
    EXPECT_THROW(await(service.getClipboardText()), ProcessException);
    runner.respond(MacHostInput::caffeinatePath, RecordingProcessRunner::exited(1));
    EXPECT_FALSE(await(service.performRemoteAction(u"wake_screen"_s)));
}

// Each privacy pane is opened through its channel method first. Only when that method fails is
// /usr/bin/open run with the pane URL, and the failure itself is not passed to the caller.
TEST_F(DesktopHostServiceTest, PrivacyPanesOpenThroughTheChannelElseTheOpenTool)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> open;
        QString method;
        QString pane;
    };
    const std::vector<Case> cases = {
        {"accessibility", [this] { return service.openAccessibilitySettings(); },
         u"openAccessibilitySettings"_s,
         u"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"_s},
        {"screen recording", [this] { return service.openScreenRecordingSettings(); },
         u"openScreenRecordingSettings"_s,
         u"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"_s},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        runner.clearRuns();
        channel.answer(row.method, QVariant());
        await(row.open());
        // A working channel means no tool run at all.
        EXPECT_TRUE(runner.runs().isEmpty());

        channel.failWith(row.method, u"UNAVAILABLE"_s);
        await(row.open());
        ASSERT_EQ(runner.runs().size(), 1);
        EXPECT_EQ(runner.runs().at(0).program, u"/usr/bin/open"_s);
        EXPECT_EQ(runner.runs().at(0).arguments, QStringList{row.pane});
    }
}

// Shows which channel failures each call hides and which it passes on.
TEST_F(DesktopHostServiceTest, CallsWhoseFailuresAreIgnoredOrReported)
{
    // Listing falls back to an empty list and keeps only display maps.
    channel.answer(u"listDisplays"_s,
                   QVariantList{QVariantMap{{u"name"_s, u"A"_s}}, u"junk"_s, QVariant()});
    // Entries that are not maps are dropped, while the order of the maps is kept.
    EXPECT_EQ(await(service.listDisplays()), (QVariantList{QVariantMap{{u"name"_s, u"A"_s}}}));
    channel.answer(u"listDisplays"_s, QVariant());
    EXPECT_TRUE(await(service.listDisplays()).isEmpty());
    channel.failWith(u"listDisplays"_s, u"ERR"_s);
    EXPECT_TRUE(await(service.listDisplays()).isEmpty());

    // Diagnostics: the map as it came, empty for nothing, failures passed on.
    const QVariantMap diagnostics{{u"grabs"_s, 12}, {u"backend"_s, u"xshm"_s}};
    channel.answer(u"captureDiagnostics"_s, diagnostics);
    EXPECT_EQ(await(service.captureDiagnostics()), diagnostics);
    channel.answer(u"captureDiagnostics"_s, QVariant());
    EXPECT_TRUE(await(service.captureDiagnostics()).isEmpty());
    channel.failWith(u"captureDiagnostics"_s, u"ERR"_s);
    // Unlike the other calls here, a diagnostics failure reaches the caller.
    EXPECT_THROW(await(service.captureDiagnostics()), PlatformException);

    // These ignore every failure.
    channel.failWith(u"activateApp"_s, u"ERR"_s);
    channel.failWith(u"resetPermissionDenied"_s, u"ERR"_s);
    EXPECT_NO_THROW(await(service.activateAppWindow()));
    EXPECT_NO_THROW(await(service.resetPermissionDenied()));
    EXPECT_NO_THROW(await(service.switchDisplay(4)));
    // The last three recorded methods show that each call was made, even though its failure was
    // hidden.
    EXPECT_EQ(channel.methods().mid(channel.methods().size() - 3),
              (QStringList{u"activateApp"_s, u"resetPermissionDenied"_s, u"switchDisplay"_s}));
}

// Numbers given to the scripts always use a dot as the decimal point, and display output is parsed
// without regard to the locale, even with a German default locale.
TEST_F(DesktopHostServiceTest, NumbersIgnoreTheUserLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The string is copied because the pointer returned by setlocale may be overwritten by the
    // next setlocale call.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    // Fine when the machine lacks the German locale: QLocale still is German.
    std::setlocale(LC_ALL, "de_DE.UTF-8");

    // 0.3333 of 1920 is 639.936 and 0.5 of 1080 is 540, written with dots.
    EXPECT_TRUE(await(service.performRemoteTap(0.3333, 0.5)));
    // Drag: 0.0001×1920 = 0.192, 0.25×1080 = 270, 0.75×1920 = 1440, 0.9999×1080 = 1079.892.
    EXPECT_TRUE(await(service.performRemoteDrag(0.0001, 0.25, 0.75, 0.9999)));
    setMainDisplayOutput(RecordingProcessRunner::exited(0, "1.920 1080\n"));
    // "1.920" would be 1920 under German grouping, but it is read as a fraction, and a fraction is
    // refused.
    EXPECT_FALSE(await(service.performRemoteTap(0.5, 0.5)));

    // Both locales are restored before the checks, which only read the recorded runs, so other
    // tests never run under German settings.
    std::setlocale(LC_ALL, previousC.c_str());
    QLocale::setDefault(previous);

    EXPECT_EQ(scriptArguments(runsOf(MacHostInput::clickScript).at(0)),
              (QStringList{u"639.936"_s, u"540"_s}));
    EXPECT_EQ(scriptArguments(runsOf(MacHostInput::dragScript).at(0)),
              (QStringList{u"0.192"_s, u"270"_s, u"1440"_s, u"1079.892"_s}));
}

// The service's process-wide instance starts empty. Reading it then throws logic_error, and once
// set, it returns the object that was set.
TEST(DesktopHostServiceInstance, IsSetOnceByTheCompositionRoot)
{
    FakeMethodChannel channel;
    RecordingProcessRunner runner;
    MacHostInput input(runner);
    EXPECT_FALSE(DesktopHostService::hasInstance());
    EXPECT_THROW(DesktopHostService::instance(), std::logic_error);
    // The two-argument constructor leaves the limits and the clock at their defaults.
    auto service = std::make_unique<DesktopHostService>(channel, input);
    DesktopHostService* raw = service.get();
    // Ownership moves into the process-wide slot; raw is kept only to compare addresses.
    DesktopHostService::setInstance(std::move(service));
    EXPECT_EQ(&DesktopHostService::instance(), raw);
    // Clears the slot so it does not keep a service whose channel and runner are destroyed when
    // this test ends.
    DesktopHostService::setInstance(nullptr);
}

} // namespace
} // namespace tessivo
