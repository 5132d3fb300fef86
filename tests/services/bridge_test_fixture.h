#pragma once

// A bridge service over fake stores, a fake clock and random source, and a
// real HTTP client factory that reaches loopback servers.
#include "utils/platform_capabilities.h"
#include "platform/qt_http_client_factory.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/tessivo_bridge_service.h"

#include "support/async_test_helpers.h"
#include "support/counting_http_client_factory.h"
#include "support/fake_account_service.h"
#include "support/fake_clock.h"
#include "support/fake_preferences.h"
#include "support/fake_random_source.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tessivo::test {

class FakeDeviceNameSource final : public BridgeDeviceNameSource {
public:
    std::optional<QString> computer = QStringLiteral("Studio Mac");
    QString host = QStringLiteral("studio.local");

    QString computerName() override
    {
        if (!computer) {
            throw std::runtime_error("no computer name");
        }
        return *computer;
    }
    QString localHostName() override { return host; }
};

/// The platform text this build sends for itself.
inline std::string thisPlatform()
{
    return PlatformCapabilities::current().platformName().toStdString();
}

inline TessivoBridgeService::BuildSettings testBuildSettings()
{
    return {QStringLiteral("https://server.example.invalid"),
            {QStringLiteral("www.server.example.invalid"), QStringLiteral("192.0.2.10"),
             QStringLiteral("198.51.100.20"), QStringLiteral("old.example.invalid")}};
}

inline TessivoBridgeService::Limits testLimits()
{
    TessivoBridgeService::Limits limits;
    limits.apiConnect = std::chrono::milliseconds(2000);
    limits.apiReply = std::chrono::milliseconds(5000);
    return limits;
}

/// The bridge's seams as fakes, and a real HTTP client factory.
struct BridgeSeams {
    ~BridgeSeams()
    {
        // A call still in flight (a reply that came as the test ended)
        // borrows these seams: it ends while they are alive.
        EXPECT_TRUE(http.waitForNoClients()) << "an HTTP client outlived its test";
    }

    std::unique_ptr<TessivoBridgeService>
    makeBridge(HttpClientFactory& factory,
               const TessivoBridgeService::Limits& limits = testLimits())
    {
        return std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, secure, clock, random, factory, names},
            testBuildSettings(), limits);
    }

    FakePreferences prefs;
    FakeSecureStore secure;
    FakeClock clock;
    FakeRandomSource random;
    CountingHttpClientFactory http;
    FakeDeviceNameSource names;
};

class BridgeTest : public ::testing::Test, protected BridgeSeams {
protected:
    BridgeTest() { bridge = makeBridge(http); }

    /// Starts the fake account service and points the signaling server at it.
    void startAccounts(LoopbackServer::Security security = LoopbackServer::Security::Plain)
    {
        server = std::make_unique<LoopbackServer>(security);
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
        accounts = std::make_unique<FakeAccountService>(*server);
        prefs.setString(bridge_keys::signalingServer, server->url(QString()).toString());
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return runTask(std::move(task));
    }

    /// The message a failing task failed with.
    template <typename T>
    QString failure(QCoro::Task<T> task)
    {
        const auto error = runTaskExpectingError<AppError>(std::move(task));
        return error ? error->message() : QStringLiteral("<no AppError>");
    }

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<FakeAccountService> accounts;
    std::unique_ptr<TessivoBridgeService> bridge;
};

} // namespace tessivo::test
