/*
 * Tests the Android host bridge: the record parsers `AndroidHostState::fromMap` and
 * `AndroidHostFrame::fromMap`, and `AndroidHostService`, which sends each request over a method
 * channel and converts the reply. A `FakeMethodChannel` plays the native side. Each test scripts a
 * reply per method name with `answer`, `missing` or `failWith`, runs the service's coroutine to
 * its end with `runTask`, then inspects the recorded calls. The parsers are checked for defaults
 * on empty maps, for ignoring unknown keys and for throwing `std::invalid_argument` on a value of
 * the wrong type. The last test uses the shared instance with no fake, where calls fail with
 * `MissingPluginException`.
 */
#include "models/android_host_frame.h"
#include "models/android_host_state.h"
#include "services/android_host_service.h"
#include "support/async_test_helpers.h"
#include "support/fake_method_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;
using tessivo::test::runTask;
using tessivo::test::FakeMethodChannel;

namespace tessivo {
namespace {

TEST(AndroidHostRecords, StateFromMap)
{
    // An empty map gives the defaults: state "idle", every flag false, an empty manufacturer and
    // no message.
    const AndroidHostState empty = AndroidHostState::fromMap({});
    EXPECT_EQ(empty.state, u"idle"_s);
    EXPECT_FALSE(empty.hasPermission || empty.needsReauthorization || empty.isRunning ||
                 empty.accessibilityEnabled || empty.overlayEnabled || empty.notificationsEnabled ||
                 empty.batteryOptimizationIgnored);
    EXPECT_EQ(empty.manufacturer, QString());
    EXPECT_EQ(empty.message, std::nullopt);

    // The extra key `somethingNew` is not one the record knows; fromMap must ignore it rather than
    // throw.
    const AndroidHostState full = AndroidHostState::fromMap({
        {u"state"_s, u"running"_s},
        {u"hasPermission"_s, true},
        {u"needsReauthorization"_s, true},
        {u"isRunning"_s, true},
        {u"accessibilityEnabled"_s, true},
        {u"overlayEnabled"_s, true},
        {u"notificationsEnabled"_s, true},
        {u"batteryOptimizationIgnored"_s, true},
        {u"manufacturer"_s, u"Xiaomi"_s},
        {u"message"_s, u"需要重新授权"_s},
        {u"somethingNew"_s, 5},
    });
    EXPECT_EQ(full.state, u"running"_s);
    EXPECT_TRUE(full.hasPermission && full.needsReauthorization && full.isRunning &&
                full.accessibilityEnabled && full.overlayEnabled && full.notificationsEnabled &&
                full.batteryOptimizationIgnored);
    EXPECT_EQ(full.manufacturer, u"Xiaomi"_s);
    EXPECT_EQ(full.message, std::optional<QString>(u"需要重新授权"_s));

    // A null value counts as absent; a value of another type is an error.
    EXPECT_EQ(AndroidHostState::fromMap({{u"message"_s, QVariant()}}).message, std::nullopt);
    // Each map holds one field of the wrong type. There is no lenient conversion: the int 1 is not
    // taken as true, the text "true" is not a bool, a number is not a state text, and false is not
    // a message.
    const std::vector<QVariantMap> wrong = {
        {{u"hasPermission"_s, 1}},
        {{u"isRunning"_s, u"true"_s}},
        {{u"state"_s, 3}},
        {{u"message"_s, false}},
    };
    for (const QVariantMap& map : wrong) {
        // The key is streamed into the failure report so a broken row names its field.
        EXPECT_THROW(AndroidHostState::fromMap(map), std::invalid_argument)
            << map.firstKey().toStdString();
    }
}

TEST(AndroidHostRecords, FrameFromMap)
{
    // A row's `expected` is empty when fromMap must throw `std::invalid_argument` instead of
    // returning a frame.
    struct Case {
        const char* name;
        QVariantMap map;
        std::optional<AndroidHostFrame> expected; // none: an error
    };
    const QByteArray jpeg("\xff\xd8\xff");
    // Missing fields default to empty bytes and zero sizes. A real timestamp is truncated toward
    // zero: 12.9 becomes 12 and -12.9 becomes -12. Bytes must be a byte array, sizes must be
    // non-negative integers (1080.0 is refused), and the timestamp must be a finite number, not
    // text.
    const std::vector<Case> cases = {
        {"full",
         {{u"bytes"_s, jpeg},
          {u"width"_s, 1080},
          {u"height"_s, 2400},
          {u"timestampMs"_s, qint64(1700000000123)}},
         AndroidHostFrame{jpeg, 1080, 2400, 1700000000123}},
        {"empty", {}, AndroidHostFrame{}},
        {"fractional timestamp", {{u"timestampMs"_s, 12.9}}, AndroidHostFrame{{}, 0, 0, 12}},
        {"negative fractional timestamp",
         {{u"timestampMs"_s, -12.9}},
         AndroidHostFrame{{}, 0, 0, -12}},
        {"bytes as text", {{u"bytes"_s, u"jpeg"_s}}, std::nullopt},
        {"bytes as a list", {{u"bytes"_s, QVariantList{1, 2}}}, std::nullopt},
        {"width as a real", {{u"width"_s, 1080.0}}, std::nullopt},
        {"negative height", {{u"height"_s, -1}}, std::nullopt},
        {"timestamp as text", {{u"timestampMs"_s, u"12"_s}}, std::nullopt},
        {"timestamp not finite",
         {{u"timestampMs"_s, std::numeric_limits<double>::infinity()}},
         std::nullopt},
    };
    for (const Case& row : cases) {
        // Names the row in any failure, since the loop body is shared by every case.
        SCOPED_TRACE(row.name);
        if (row.expected) {
            EXPECT_EQ(AndroidHostFrame::fromMap(row.map), *row.expected);
        } else {
            EXPECT_THROW(AndroidHostFrame::fromMap(row.map), std::invalid_argument);
        }
    }
}

// Each test gets a fresh fake channel and a service bound to it, so replies and recorded calls
// never carry over between tests.
class AndroidHostServiceTest : public ::testing::Test {
protected:
    // Declared before `service` because members are built in declaration order, and the service is
    // constructed from this channel.
    FakeMethodChannel channel{channels::androidHost};
    AndroidHostService service{channel};
};

TEST_F(AndroidHostServiceTest, BoolCallsSendTheirArgumentsAndReadOnlyATrueBool)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<bool>()> call;
        QString method;
        QVariant arguments;
    };
    // Each row holds a call, the method name it must use and the exact argument it must send. An
    // absent fps is left out of the map rather than sent as null. `setKeepScreenOn()` with no
    // argument sends enabled true. `wakeScreen` sends a null QVariant, not an empty map. A drag
    // path goes as a list of two-element lists.
    const std::vector<Case> cases = {
        {"quality with fps", [&] { return service.setCaptureQuality(15, 0.6); },
         u"setCaptureQuality"_s, QVariantMap{{u"quality"_s, 0.6}, {u"fps"_s, 15}}},
        {"quality alone", [&] { return service.setCaptureQuality(std::nullopt, 0.6); },
         u"setCaptureQuality"_s, QVariantMap{{u"quality"_s, 0.6}}},
        {"keep screen on", [&] { return service.setKeepScreenOn(); }, u"setKeepScreenOn"_s,
         QVariantMap{{u"enabled"_s, true}}},
        {"keep awake", [&] { return service.setHostKeepScreenAwake(false); },
         u"setHostKeepScreenAwake"_s, QVariantMap{{u"enabled"_s, false}}},
        {"wake", [&] { return service.wakeScreen(); }, u"wakeScreen"_s, QVariant()},
        {"tap", [&] { return service.showRemoteTapIndicator(0.25, 0.75); },
         u"showRemoteTapIndicator"_s, QVariantMap{{u"x"_s, 0.25}, {u"y"_s, 0.75}}},
        {"long press", [&] { return service.performRemoteLongPress(0.5, 0.1); },
         u"performRemoteLongPress"_s, QVariantMap{{u"x"_s, 0.5}, {u"y"_s, 0.1}}},
        {"drag",
         [&] {
             return service.performRemoteDrag({0.1, 0.2}, {0.3, 0.4});
         },
         u"performRemoteDrag"_s,
         QVariantMap{{u"startX"_s, 0.1}, {u"startY"_s, 0.2}, {u"endX"_s, 0.3}, {u"endY"_s, 0.4}}},
        {"drag path",
         [&] {
             return service.performRemoteDragPath({{0.1, 0.2}, {0.3, 0.4}});
         },
         u"performRemoteDragPath"_s,
         QVariantMap{{u"points"_s, QVariantList{QVariantList{0.1, 0.2}, QVariantList{0.3, 0.4}}}}},
        {"action", [&] { return service.performRemoteAction(u"back"_s); }, u"performRemoteAction"_s,
         QVariantMap{{u"action"_s, u"back"_s}}},
        {"text", [&] { return service.performRemoteTextInput(u"中文"_s); },
         u"performRemoteTextInput"_s, QVariantMap{{u"text"_s, u"中文"_s}}},
        {"clipboard", [&] { return service.setClipboardText(u"x"_s); }, u"setClipboardText"_s,
         QVariantMap{{u"text"_s, u"x"_s}}},
    };
    // Reply paired with the expected result: only a bool true yields true. A bool false, a null
    // reply and the int 1 all yield false.
    const std::vector<std::pair<QVariant, bool>> replies = {
        {true, true}, {false, false}, {QVariant(), false}, {1, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        for (const auto& [reply, result] : replies) {
            // Clears the record so that the size check below sees exactly this one call.
            channel.clearCalls();
            channel.answer(row.method, reply);
            // The reply's type name tells which of the four replies a failure came from.
            EXPECT_EQ(runTask(row.call()), result) << reply.typeName();
            ASSERT_EQ(channel.calls().size(), 1);
            EXPECT_EQ(channel.calls().at(0).method, row.method);
            EXPECT_EQ(channel.calls().at(0).arguments, row.arguments);
        }
        // Without a native side the call's failure reaches the caller.
        channel.missing(row.method);
        // A missing native handler surfaces as `MissingPluginException`. The failWith case that
        // follows surfaces as `PlatformException`. Neither is turned into false.
        EXPECT_THROW(runTask(row.call()), MissingPluginException);
        channel.failWith(row.method, u"ERR"_s);
        EXPECT_THROW(runTask(row.call()), PlatformException);
    }
}

TEST_F(AndroidHostServiceTest, StateFrameAndClipboardReplies)
{
    // A null reply to the state query gives the same default record as an empty map.
    channel.answer(u"getScreenCaptureState"_s, QVariant());
    EXPECT_EQ(runTask(service.getState()), AndroidHostState());
    channel.answer(u"startScreenCaptureService"_s,
                   QVariantMap{{u"state"_s, u"running"_s}, {u"isRunning"_s, true}});
    const AndroidHostState started = runTask(service.startHosting());
    EXPECT_EQ(started.state, u"running"_s);
    EXPECT_TRUE(started.isRunning);
    // A wrongly typed field in the reply is not swallowed: the parser's `std::invalid_argument`
    // leaves getState.
    channel.answer(u"getScreenCaptureState"_s, QVariantMap{{u"isRunning"_s, u"yes"_s}});
    EXPECT_THROW(runTask(service.getState()), std::invalid_argument);

    const QString frameMethod = u"getLatestCapturedFrame"_s;
    // Unlike the state, a frame reply without usable bytes means "no frame" and yields nullopt.
    // This includes bytes given as a list, which the bare `AndroidHostFrame::fromMap` refuses with
    // an exception.
    const std::vector<std::pair<const char*, QVariant>> noFrame = {
        {"nothing", QVariant()},
        {"empty bytes", QVariantMap{{u"bytes"_s, QByteArray()}, {u"width"_s, 10}}},
        {"missing bytes", QVariantMap{{u"width"_s, 10}}},
        {"bytes not a byte array", QVariantMap{{u"bytes"_s, QVariantList{1, 2}}}},
    };
    for (const auto& [name, reply] : noFrame) {
        channel.answer(frameMethod, reply);
        EXPECT_EQ(runTask(service.getLatestFrame()), std::nullopt) << name;
    }
    // Once bytes are present, the other fields follow `fromMap`: missing sizes become 0 and the
    // timestamp 12.9 becomes 12.
    channel.answer(frameMethod,
                   QVariantMap{{u"bytes"_s, QByteArray("j")}, {u"timestampMs"_s, 12.9}});
    EXPECT_EQ(runTask(service.getLatestFrame()),
              std::optional<AndroidHostFrame>(AndroidHostFrame{QByteArray("j"), 0, 0, 12}));

    // Clipboard text passes through unchanged, and a null reply maps to nullopt.
    channel.answer(u"getClipboardText"_s, u"剪贴板"_s);
    EXPECT_EQ(runTask(service.getClipboardText()), std::optional<QString>(u"剪贴板"_s));
    channel.answer(u"getClipboardText"_s, QVariant());
    EXPECT_EQ(runTask(service.getClipboardText()), std::nullopt);

    // Ten calls in order: a state query, the start, a state query, five frame queries and two
    // clipboard reads. Each service call made exactly one channel call, with no retry after a bad
    // reply.
    EXPECT_EQ(
        channel.methods(),
        (QStringList{u"getScreenCaptureState"_s, u"startScreenCaptureService"_s,
                     u"getScreenCaptureState"_s, frameMethod, frameMethod, frameMethod, frameMethod,
                     frameMethod, u"getClipboardText"_s, u"getClipboardText"_s}));
}

TEST(AndroidHostServiceInstance, MeetsNoNativeSideOnTheDesktop)
{
    // The runner installs no mobile host handler on a desktop.
    AndroidHostService& service = AndroidHostService::instance();
    // `instance()` hands out the same object on each call.
    EXPECT_EQ(&service, &AndroidHostService::instance());
    EXPECT_THROW(runTask(service.getState()), MissingPluginException);
    EXPECT_THROW(runTask(service.wakeScreen()), MissingPluginException);
}

} // namespace
} // namespace tessivo
