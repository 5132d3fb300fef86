#pragma once

// A mobile host holder over the real bridge and mobile host service: the
// bridge talks to a fake relay on loopback, the service to a fake native
// side; the holder's timers run on a fake clock. The native side answers
// from the fields below and writes every input call, and every
// notification of the holder, into one list of events.
#include "providers/android_host_provider.h"
#include "providers/desktop_host_provider_latch.h"
#include "providers/host_relay_fixture.h"
#include "services/android_host_service.h"
#include "services/bridge_keys.h"
#include "services/bridge_test_fixture.h"
#include "services/tessivo_bridge_service.h"
#include "utils/debug_log.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"
#include "support/fake_preferences.h"
#include "support/fake_random_source.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include "platform/http_client.h"
#include "platform/http_request.h"
#include "platform/http_response.h"
#include "platform/qt_http_client_factory.h"

#include <QHostAddress>
#include <QStringList>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace tessivo::test {

class AndroidHostFixture : public HostRelayFixture {
protected:
    static constexpr const char* kFrame = "/api/preview/host/frame";

    AndroidHostFixture() : HostRelayFixture(20, channels::androidHost)
    {
        bridge = makeBridge(http);
        scriptNativeSide();
        service = std::make_unique<AndroidHostService>(channel);
        makeHolder();
    }

    ~AndroidHostFixture() override
    {
        if (holder) {
            holder->dispose();
            // The LAN relay closes after its delay on the holder's clock.
            clock.advance(1'000);
        }
        holder.reset();
        drainHostCalls();
    }

    /// The LAN relay on loopback only, on a free port, without throttling.
    static AndroidHostProvider::Limits hostLimits()
    {
        AndroidHostProvider::Limits limits;
        limits.lan = loopbackLanOptions();
        // The shipped close delay: teardown steps past it on the clock.
        limits.lan.closeDelay = LanRelayOptions().closeDelay;
        limits.lan.trust.base = std::chrono::milliseconds(0);
        return limits;
    }

    void makeHolder(AndroidHostProvider::Limits limits = hostLimits())
    {
        if (holder) {
            holder->dispose();
            clock.advance(1'000);
            holder.reset();
        }
        holder = std::make_unique<AndroidHostProvider>(
            AndroidHostProvider::Dependencies{*bridge, *service, clock, prefs, random}, limits,
            prompt.asker(), [this] { return viewAvailable ? &view : nullptr; });
        QObject::connect(holder.get(), &AndroidHostProvider::changed, holder.get(),
                         [this] { events << QStringLiteral("notify"); });
    }

    /// The native side: a capture service that runs, input that succeeds,
    /// and the frame of `frameTimestamp` (none: no frame yet).
    void scriptNativeSide()
    {
        const auto state = [this](const QVariant&) -> QCoro::Task<QVariant> {
            co_return stateMap();
        };
        channel.handle(QStringLiteral("getScreenCaptureState"), state);
        channel.handle(QStringLiteral("startScreenCaptureService"),
                       [this](const QVariant&) -> QCoro::Task<QVariant> {
                           running = startRuns;
                           co_return stateMap();
                       });
        for (const char* method :
             {"setHostKeepScreenAwake", "setKeepScreenOn", "wakeScreen", "showRemoteTapIndicator",
              "performRemoteLongPress", "performRemoteDrag", "performRemoteDragPath",
              "performRemoteAction", "performRemoteTextInput", "setClipboardText"}) {
            const QString name = QString::fromLatin1(method);
            channel.handle(name, [this, name](const QVariant&) -> QCoro::Task<QVariant> {
                events << name;
                co_return inputResult;
            });
        }
        channel.handle(QStringLiteral("getClipboardText"),
                       [this](const QVariant&) -> QCoro::Task<QVariant> {
                           events << QStringLiteral("getClipboardText");
                           co_return QStringLiteral("clip");
                       });
        channel.handle(QStringLiteral("setCaptureQuality"),
                       [this](const QVariant&) -> QCoro::Task<QVariant> {
                           co_return qualityAccepted;
                       });
        channel.handle(QStringLiteral("getLatestCapturedFrame"),
                       [this](const QVariant&) -> QCoro::Task<QVariant> {
                           if (frameHold) {
                               const auto latch = frameHold;
                               tessivo::detail::HostLatch::Awaiter waiter{latch};
                               co_await waiter;
                           }
                           if (!frameTimestamp) {
                               co_return QVariant();
                           }
                           co_return QVariantMap{
                               {QStringLiteral("bytes"), frameBytes},
                               {QStringLiteral("width"), 720},
                               {QStringLiteral("height"), 1280},
                               {QStringLiteral("timestampMs"), *frameTimestamp}};
                       });
    }

    QVariantMap stateMap() const
    {
        return {{QStringLiteral("state"), running ? QStringLiteral("running") : QStringLiteral("idle")},
                {QStringLiteral("hasPermission"), permission},
                {QStringLiteral("isRunning"), running},
                {QStringLiteral("accessibilityEnabled"), true},
                {QStringLiteral("overlayEnabled"), false},
                {QStringLiteral("notificationsEnabled"), true},
                {QStringLiteral("batteryOptimizationIgnored"), false},
                {QStringLiteral("manufacturer"), QStringLiteral("Acme")}};
    }

    /// The whole start-up with a running capture service; registered after it.
    void startHosting()
    {
        runTask(holder->initialize(true));
        ASSERT_FALSE(holder->busy());
        ASSERT_EQ(holder->error(), std::nullopt);
        ASSERT_TRUE(holder->endpoint().has_value());
        ASSERT_FALSE(relay->tokensIssued().isEmpty());
    }

    QUrl lanUrl(const QString& path, const QString& token = {}) const
    {
        QUrl url(QStringLiteral("http://") + holder->endpoint().value_or(QString()) + path);
        if (!token.isEmpty()) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("session_token"), token);
            url.setQuery(query);
        }
        return url;
    }

    HttpResponse lanGet(const QString& path, const QString& token = {})
    {
        return runTask(lanClient->send(HttpRequest::get(lanUrl(path, token))));
    }

    HttpResponse lanPost(const QString& path, const QByteArray& body, const QString& token = {})
    {
        return runTask(
            lanClient->send(HttpRequest::post(lanUrl(path, token), body, "application/json")));
    }

    /// A LAN viewer's trust with the right password; its session token.
    QString trust()
    {
        const QString password = runTask(bridge->getActiveAccessPassword());
        const Json body = {{"deviceId", "222333444"},
                           {"hostname", "Viewer"},
                           {"peerOs", "linux"},
                           {"password", password.toStdString()}};
        const HttpResponse answer =
            lanPost(QStringLiteral("/session/trust"), QByteArray::fromStdString(body.dump()));
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return QString::fromStdString(
            Json::parse(answer.body.toStdString()).value("session_token", ""));
    }

    /// A new frame `timestamp` whose upload the relay answers only after
    /// `ms` of the clock.
    void slowUpload(qint64 timestamp, qint64 ms)
    {
        relay->holdUploads(true);
        frameTimestamp = timestamp;
        ASSERT_TRUE(advanceUntil([&] { return relay->heldUploads() == 1; }, 80, 400));
        clock.advance(ms);
        relay->holdUploads(false);
    }

    std::unique_ptr<AndroidHostService> service;

    // The native side.
    bool running = true;
    bool permission = true;
    bool startRuns = true;
    bool inputResult = true;
    bool qualityAccepted = true;
    std::optional<qint64> frameTimestamp;
    QByteArray frameBytes = QByteArray("\xff\xd8jpeg\xff\xd9");
    /// While set and not done, frame calls wait for it.
    std::shared_ptr<tessivo::detail::HostLatch> frameHold;

    std::unique_ptr<HttpClient> lanClient = http.create();
    QStringList events;
    FakePrompt prompt;
    QWidget view;
    bool viewAvailable = true;
    std::unique_ptr<AndroidHostProvider> holder;
};

} // namespace tessivo::test
