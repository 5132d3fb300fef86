#pragma once

// A desktop host holder over the real bridge and host service: the bridge
// talks to a fake relay on loopback, the host service to a fake channel and
// a recording input; the holder's timers run on a fake clock, and frames
// are stamped by a second fake clock so a test decides when a frame is new.
#include "platform/host_input.h"
#include "platform/qt_http_client_factory.h"
#include "providers/desktop_host_provider.h"
#include "providers/desktop_host_provider_latch.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "services/desktop_host_service.h"
#include "services/tessivo_bridge_service.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/fake_preferences.h"
#include "support/fake_random_source.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include <QHostAddress>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo::test {

/// Input on a 1000×500 display that records what it was asked to do.
class RecordingHostInput final : public HostInput {
public:
    QStringList calls;
    bool result = true;
    std::optional<QString> clipboard = QStringLiteral("clip");

protected:
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int>) override
    {
        co_return QRectF(0, 0, 1000, 500);
    }
    QCoro::Task<bool> doClick(QPointF p) override { co_return record(u"click", p); }
    QCoro::Task<bool> doRightClick(QPointF p) override { co_return record(u"right", p); }
    QCoro::Task<bool> doDrag(QPointF from, QPointF to) override
    {
        calls << QStringLiteral("drag %1,%2 %3,%4")
                     .arg(from.x())
                     .arg(from.y())
                     .arg(to.x())
                     .arg(to.y());
        co_return result;
    }
    QCoro::Task<bool> doScroll(int lines) override
    {
        calls << QStringLiteral("scroll %1").arg(lines);
        co_return result;
    }
    QCoro::Task<bool> doTypeText(const QString& text) override
    {
        calls << QStringLiteral("type ") + text;
        co_return result;
    }
    QCoro::Task<std::optional<QString>> readClipboardText() override { co_return clipboard; }
    QCoro::Task<bool> writeClipboardText(const QString& text) override
    {
        calls << QStringLiteral("clipboard ") + text;
        co_return result;
    }
    QCoro::Task<bool> doWakeDisplay() override { co_return true; }

private:
    bool record(const char16_t* what, QPointF p)
    {
        calls << QStringLiteral("%1 %2,%3").arg(QString::fromUtf16(what)).arg(p.x()).arg(p.y());
        return result;
    }
};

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
};

class DesktopHostFixture : public ::testing::Test {
protected:
    static constexpr const char* kRegister = "/api/preview/register";
    static constexpr const char* kViewers = "/api/preview/host/viewers";

    DesktopHostFixture()
    {
        EXPECT_TRUE(server.listen()) << server.errorString().toStdString();
        relay = std::make_unique<FakeRelayService>(server);
        relay->setPollHold(std::chrono::milliseconds(100));
        prefs.setString(bridge_keys::signalingServer, relay->baseAddress());

        TessivoBridgeService::Limits limits = testLimits();
        // Long enough that an upload cut by its slot is told from one that ran out.
        limits.hostReply = std::chrono::milliseconds(20000);
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, secure, clock, random, http, names},
            testBuildSettings(), limits);

        channel.answer(QStringLiteral("getPermissionState"),
                       QVariantMap{{QStringLiteral("screenRecordingGranted"), true},
                                   {QStringLiteral("accessibilityGranted"), true}});
        channel.answer(QStringLiteral("setCaptureEnabled"), QVariant());
        channel.answer(QStringLiteral("activateApp"), QVariant());
        channel.answer(QStringLiteral("listDisplays"),
                       QVariantList{QVariantMap{{QStringLiteral("name"), QStringLiteral("Main")}}});
        channel.handle(
            QStringLiteral("captureScreen"), [this](const QVariant&) -> QCoro::Task<QVariant> {
                bool frame = defaultFrame;
                if (!frameScript.empty()) {
                    frame = frameScript.front();
                    frameScript.pop_front();
                }
                if (!frame) {
                    co_return QVariant();
                }
                co_return QVariantMap{{QStringLiteral("bytes"), QByteArray("\xff\xd8jpeg\xff\xd9")},
                                      {QStringLiteral("width"), 640},
                                      {QStringLiteral("height"), 360}};
            });
        service = std::make_unique<DesktopHostService>(channel, input, DesktopHostService::Limits(),
                                                       frameClock);
        makeHolder();
    }

    ~DesktopHostFixture() override
    {
        if (holder) {
            holder->dispose();
        }
        holder.reset();
        drainHostCalls();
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

    /// The LAN relay on loopback only, on a free port, with no delays.
    static DesktopHostProvider::Limits hostLimits()
    {
        DesktopHostProvider::Limits limits;
        limits.lan.bindAddress = QHostAddress(QHostAddress::LocalHost);
        limits.lan.preferredPort = 0;
        limits.lan.closeDelay = std::chrono::milliseconds(0);
        limits.lan.throttleBase = std::chrono::milliseconds(0);
        limits.lan.interfaces = [] { return QList<LanNetworkInterface>(); };
        return limits;
    }

    /// `realPrompt`: the holder's own desktop prompt instead of the fake.
    void makeHolder(DesktopHostProvider::Limits limits = hostLimits(), bool realPrompt = false)
    {
        if (holder) {
            holder->dispose();
            holder.reset();
        }
        DesktopHostProvider::IncomingPrompt ask =
            [this](QWidget*, IncomingConnectionRequest request) -> QCoro::Task<bool> {
            prompt.asked << request;
            auto latch = std::make_shared<tessivo::detail::HostLatch>();
            prompt.open = latch;
            tessivo::detail::HostLatch::Awaiter waiter{latch};
            co_await waiter;
            co_return prompt.answer;
        };
        holder = std::make_unique<DesktopHostProvider>(
            DesktopHostProvider::Dependencies{*bridge, *service, clock, http, random}, limits,
            realPrompt ? DesktopHostProvider::IncomingPrompt() : std::move(ask),
            [this] { return viewAvailable ? &view : nullptr; });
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
            if (QTest::qWaitFor(done, 50)) {
                return true;
            }
            clock.advance(step);
        }
        // What the last step started may still be on its way.
        return QTest::qWaitFor(done, 1000);
    }

    /// Hosting on and registered (the first token handed out).
    void startRegistered()
    {
        runTask(holder->startHosting());
        ASSERT_TRUE(holder->hostRegistered());
    }

    int callsOf(const char* method) const
    {
        return int(channel.callsOf(QString::fromLatin1(method)).size());
    }

    FakePreferences prefs;
    FakeSecureStore secure;
    FakeClock clock;
    FakeClock frameClock;
    FakeRandomSource random;
    QtHttpClientFactory http;
    FakeDeviceNameSource names;
    LoopbackServer server;
    std::unique_ptr<FakeRelayService> relay;
    std::unique_ptr<TessivoBridgeService> bridge;
    FakeMethodChannel channel;
    RecordingHostInput input;
    std::unique_ptr<DesktopHostService> service;
    std::deque<bool> frameScript;
    bool defaultFrame = true;
    FakePrompt prompt;
    QWidget view;
    bool viewAvailable = true;
    std::unique_ptr<DesktopHostProvider> holder;
};

} // namespace tessivo::test
