#pragma once

// A real bridge against the fake account and resolve services, and one fake
// session endpoint on its own loopback server.
#include "services/bridge_test_fixture.h"

#include "support/fake_resolve_service.h"
#include "support/fake_session_endpoint.h"

#include <chrono>
#include <memory>

namespace tessivo::test {

class PeerConnectTest : public BridgeTest {
protected:
    /// Starts the services and the endpoint; a resolve that carries a
    /// password may take `resolveWithPassword`.
    void startPeerServices(std::chrono::milliseconds resolveWithPassword)
    {
        startAccounts();
        resolve = std::make_unique<FakeResolveService>(*server);
        ASSERT_TRUE(peerServer.listen()) << peerServer.errorString().toStdString();
        TessivoBridgeService::Limits limits = testLimits();
        limits.resolveWithPassword = resolveWithPassword;
        limits.resolveWithoutPassword = std::chrono::milliseconds(5000);
        limits.directProbe = std::chrono::milliseconds(1000);
        limits.viewerEndNotice = std::chrono::milliseconds(500);
        limits.trustReply = std::chrono::milliseconds(2000);
        limits.controlReply = std::chrono::milliseconds(2000);
        bridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{prefs, secure, clock, random, http, names},
            testBuildSettings(), limits);
    }

    std::unique_ptr<FakeResolveService> resolve;
    LoopbackServer peerServer;
    FakeSessionEndpoint endpoint{peerServer};
};

} // namespace tessivo::test
