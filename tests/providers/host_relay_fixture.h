#pragma once

// What the desktop and the mobile host holder tests share: a real bridge
// that talks to a fake relay on loopback, a fake native channel, a fake
// clock for the holder's timers, and the incoming-request prompt as the
// test answers it.
#include "models/incoming_connection_request.h"
#include "platform/qt_http_client_factory.h"
#include "providers/desktop_host_provider_latch.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "services/tessivo_bridge_service.h"

#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/fake_preferences.h"
#include "support/fake_random_source.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_lan_options.h"
#include "support/loopback_server.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace tessivo::test {

/// The prompt as the local user would answer it, when the test says so.
struct FakePrompt {
    QList<IncomingConnectionRequest> asked;
    std::shared_ptr<tessivo::detail::HostLatch> open;
    bool answer = false;

    bool isOpen() const { return open && !open->done; }
    void reply(bool accept)
    {
        answer = accept;
        open->set();
    }

    /// Records `request` and waits for reply().
    QCoro::Task<bool> ask(IncomingConnectionRequest request)
    {
        asked << request;
        auto latch = std::make_shared<tessivo::detail::HostLatch>();
        open = latch;
        tessivo::detail::HostLatch::Awaiter waiter{latch};
        co_await waiter;
        co_return answer;
    }

    /// A holder's prompt that asks this one.
    auto asker()
    {
        return
            [this](QWidget*, IncomingConnectionRequest request) { return ask(std::move(request)); };
    }
};

class HostRelayFixture : public ::testing::Test {
protected:
    static constexpr const char* kRegister = "/api/preview/register";

    /// `replyWaitMs`: how long each clock step of advanceUntil() lets
    /// replies in; `channelName`: the native channel's name.
    HostRelayFixture(int replyWaitMs, const QString& channelName)
        : channel(channelName), m_replyWaitMs(replyWaitMs)
    {
        EXPECT_TRUE(server.listen()) << server.errorString().toStdString();
        relay = std::make_unique<FakeRelayService>(server);
        relay->setPollHold(std::chrono::milliseconds(100));
        prefs.setString(bridge_keys::signalingServer, relay->baseAddress());
    }

    void makeBridge(const TessivoBridgeService::Limits& limits = testLimits())
    {
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, secure, clock, random, http, names},
            testBuildSettings(), limits);
    }

    /// Lets the host calls still in flight (a command poll the relay holds)
    /// end while the bridge and the relay are here. A call left waiting keeps
    /// its HTTP client, and with it Qt's network thread, alive into the
    /// process exit, where that thread can crash the run.
    void drainHostCalls()
    {
        relay->setPollHold(std::chrono::milliseconds(0));
        (void)QTest::qWaitFor([this] { return relay->waitingPolls() == 0; }, 2000);
        QTest::qWait(200);
    }

    /// Runs the event loop until `done` holds (at most 5 s).
    static bool waitUntil(const std::function<bool()>& done, int ms = 5000)
    {
        return QTest::qWaitFor(done, ms);
    }

    /// Moves the holder's clock in `step` ms steps, letting replies in
    /// between, until `done` holds; at most `maxMs` of clock time.
    bool advanceUntil(const std::function<bool()>& done, qint64 step, qint64 maxMs)
    {
        for (qint64 moved = 0; moved <= maxMs; moved += step) {
            if (QTest::qWaitFor(done, m_replyWaitMs)) {
                return true;
            }
            clock.advance(step);
        }
        // What the last step started may still be on its way.
        return QTest::qWaitFor(done, 1000);
    }

    int callsOf(const char* method) const
    {
        return int(channel.callsOf(QString::fromLatin1(method)).size());
    }

    FakePreferences prefs;
    FakeSecureStore secure;
    FakeClock clock;
    FakeRandomSource random;
    QtHttpClientFactory http;
    FakeDeviceNameSource names;
    LoopbackServer server;
    std::unique_ptr<FakeRelayService> relay;
    std::unique_ptr<TessivoBridgeService> bridge;
    FakeMethodChannel channel;

private:
    int m_replyWaitMs;
};

} // namespace tessivo::test
