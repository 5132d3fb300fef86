// Launch at login over the channel, and the settings page per platform.
#include "services/login_item_service.h"
#include "services/windows_process_runner.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/recording_process_runner.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// fromMap accepts only a QVariantMap and sets a field only when it holds a bool true. A string
// "true", the number 1 or a missing key gives false. A list or a bare bool gives the
// default-constructed state.
TEST(LoginItemState, OnlyTheBooleanTrueCounts)
{
    struct Case {
        const char* name;
        QVariant reply;
        LoginItemState state;
    };
    const Case cases[] = {
        {"all true",
         QVariantMap{{u"supported"_s, true}, {u"enabled"_s, true}, {u"requiresApproval"_s, true}},
         {true, true, true}},
        {"text and number",
         QVariantMap{{u"supported"_s, true}, {u"enabled"_s, u"true"_s}, {u"requiresApproval"_s, 1}},
         {true, false, false}},
        {"missing key",
         QVariantMap{{u"supported"_s, true}, {u"enabled"_s, true}},
         {true, true, false}},
        {"false", QVariantMap{{u"supported"_s, false}}, {false, false, false}},
        {"no map", QVariant(), {}},
        {"a list", QVariantList{true, true, true}, {}},
        {"a bare flag", QVariant(true), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoginItemState::fromMap(c.reply), c.state);
    }
}

// Each service built by on() shares one fake channel. Its factory builds a WindowsProcessRunner
// over the recording runner and fake clock, so launches are recorded rather than run.
struct LoginItem : ::testing::Test {
    FakeMethodChannel channel{u"com.kvx.tessivo/login_item"_s};
    RecordingProcessRunner processes;
    FakeClock clock;

    // The factory lambda captures this, so the fixture must outlive every service returned here.
    LoginItemService on(TargetPlatform platform)
    {
        return LoginItemService(channel, PlatformCapabilities(platform), [this] {
            return std::make_unique<WindowsProcessRunner>(processes, clock);
        });
    }
};

TEST_F(LoginItem, StatusAndSetTalkToTheChannel)
{
    LoginItemService service = on(TargetPlatform::MacOS);
    // Replies are scripted per method name before the calls, and both set calls below receive the
    // same scripted reply.
    channel.answer(u"status"_s, QVariantMap{{u"supported"_s, true}, {u"enabled"_s, false}});
    channel.answer(
        u"set"_s,
        QVariantMap{{u"supported"_s, true}, {u"enabled"_s, true}, {u"requiresApproval"_s, true}});
    EXPECT_EQ(runTask(service.status()), (LoginItemState{true, false, false}));
    EXPECT_EQ(runTask(service.set(true)), (LoginItemState{true, true, true}));
    // This call's result is ignored; only the argument it sends is checked below.
    runTask(service.set(false));
    ASSERT_EQ(channel.callsOf(u"set"_s).size(), 2);
    // The argument is the bare flag, not a map.
    EXPECT_EQ(channel.callsOf(u"set"_s)[0].arguments.typeId(), QMetaType::Bool);
    EXPECT_EQ(channel.callsOf(u"set"_s)[0].arguments, QVariant(true));
    EXPECT_EQ(channel.callsOf(u"set"_s)[1].arguments, QVariant(false));

    // A scripted platform error surfaces as PlatformException with the channel's code and message
    // unchanged.
    channel.failWith(u"status"_s, u"login_item_failed"_s, u"无法读取"_s);
    const auto failure = runTaskExpectingError<PlatformException>(service.status());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), u"login_item_failed"_s);
    EXPECT_EQ(failure->message(), u"无法读取"_s);
    // A method with no handler raises MissingPluginException instead.
    channel.missing(u"set"_s);
    EXPECT_THROW(runTask(service.set(true)), MissingPluginException);
}

TEST_F(LoginItem, SettingsPagePerPlatform)
{
    // cmd.exe is scripted once, before the loop. Channel calls and process runs are cleared each
    // round, so each platform is judged alone.
    processes.script(u"cmd.exe"_s, {});
    for (const TargetPlatform platform : {TargetPlatform::MacOS, TargetPlatform::Windows,
                                          TargetPlatform::Linux, TargetPlatform::Android}) {
        channel.clearCalls();
        processes.clearRuns();
        channel.answer(u"openSettings"_s, QVariant());
        runTask(on(platform).openSettings());
        // Only macOS uses the channel's openSettings; the other platforms make no channel call at
        // all.
        EXPECT_EQ(channel.methods(), platform == TargetPlatform::MacOS
                                         ? QStringList{u"openSettings"_s}
                                         : QStringList{});
        if (platform == TargetPlatform::Windows) {
            ASSERT_EQ(processes.runs().size(), 1);
            EXPECT_EQ(processes.runs()[0].program, u"cmd.exe"_s);
            // The empty argument fills the title slot of cmd's start command, so the settings URI
            // is taken as the thing to open.
            EXPECT_EQ(processes.runs()[0].arguments,
                      (QStringList{u"/c"_s, u"start"_s, u""_s, u"ms-settings:startupapps"_s}));
        } else {
            // Besides Windows, no platform launches a process, and Linux and Android do nothing
            // visible here.
            EXPECT_TRUE(processes.runs().isEmpty());
        }
    }

    // The Windows page failing to open is no failure of the call.
    RecordingProcessRunner failing;
    failing.failToStart(u"cmd.exe"_s);
    LoginItemService windows(channel, PlatformCapabilities(TargetPlatform::Windows), [&] {
        return std::make_unique<WindowsProcessRunner>(failing, clock);
    });
    // On Windows, openSettings swallows the failed start, yet exactly one run was still attempted.
    EXPECT_NO_THROW(runTask(windows.openSettings()));
    EXPECT_EQ(failing.runs().size(), 1);
    // On macOS a channel failure reaches the caller.
    channel.failWith(u"openSettings"_s, u"failed"_s);
    // On macOS a channel failure reaches the caller.
    EXPECT_THROW(runTask(on(TargetPlatform::MacOS).openSettings()), PlatformException);
}

} // namespace
