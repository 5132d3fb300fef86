/*
 * Runs a DesktopWakeAgent against a recording process runner that plays the fuzz input back as the
 * helper's standard output, then checks the agent's answer against what that output itself holds.
 * The low bit of the first byte chooses between the networks listing and a start that waits for
 * the ready line. The settle helpers drive each coroutine to its end before any promise is
 * checked.
 */
#include "helper_output_fixture.h"

#include "fuzz_bridge.h"
#include "models/json_read.h"
#include "services/desktop_wake_agent.h"
#include "support/recording_process_runner.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tessivo::fuzz {

namespace {

const DesktopWakeNetwork kEn0{u"en0"_s, u"192.168.1.20/24"_s, u"aa:bb:cc:00:00:01"_s};

bool readyIn(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (QString::fromUtf8(line).startsWith(DesktopWakeAgent::readyPrefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool exerciseHelperOutput(QByteArrayView input)
{
    if (input.isEmpty()) {
        return false;
    }
    ensureFuzzApplication();
    // Only the low bit counts: for example 0x04 lists networks and 0x05 starts the agent.
    const bool listing = (uchar(input[0]) & 1) == 0;
    const QByteArray output = input.sliced(1).toByteArray();
    const QTemporaryDir& home = helperHome();
    const QString helper = home.filePath(u"tessivo-wake-helper"_s);
    const QString support = home.filePath(u"support"_s);
    test::RecordingProcessRunner runner;
    DesktopWakeAgent agent(runner, helper, [support] { return support; }, DesktopWakeAgentLimits{},
                           TargetPlatform::Linux);
    if (listing) {
        runner.respond(helper, test::RecordingProcessRunner::exited(0, output));
        const std::optional<QList<DesktopWakeNetwork>> networks = settleValue(agent.networks());
        if (!networks) {
            return false;
        }
        // Once the listing settles to a value, each item the JSON holds must have become exactly
        // one network.
        promise(json::parseOrDiscarded(output).size() == std::size_t(networks->size()),
                "a network for every listed item");
        return true;
    }
    runner.script(helper, test::RecordingProcessRunner::ChildScript{.standardOutput = output});
    agent.setSelectedNetwork(kEn0);
    // Wrapping start in a coroutine of its own lets settleTask drive it and say whether it
    // finished without an error.
    auto start = [&]() -> QCoro::Task<> {
        co_await agent.start(u"agent-1"_s, u"https://wake.example.invalid"_s, u"u-1"_s,
                             QString(64, u'k'));
    };
    const bool ready = settleTask(start());
    promise(ready == readyIn(output), "ready exactly on a ready line");
    promise(agent.ready() == ready, "the agent says what its start said");
    if (ready) {
        promise(settleTask(agent.stop()), "a ready helper stops");
    }
    // The output drains end with the child.
    settleLoop();
    return ready;
}

} // namespace tessivo::fuzz
