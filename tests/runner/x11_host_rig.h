/*
 * Builds the whole hosting chain in one object: a private X screen with a display target, host
 * input and a desktop host service reached over a native method channel, plus a loopback server
 * running a fake relay that two bridge services use. Members are declared in dependency order, so
 * each is built after what it takes and destroyed before it. The constructor body then installs
 * the handler and creates the relay and both bridges. makeHost puts a desktop host provider over
 * the host bridge and the service.
 */
#pragma once

// The whole chain on one machine: a real desktop host over a private X
// screen, and a fake relay on loopback with two bridges pointed at it, the
// host's and a viewer's.
#include "linux/desktop_host_handler.h"
#include "platform/clock.h"
#include "platform/linux/x11_display_target.h"
#include "platform/linux/x11_host_input.h"
#include "platform/method_channel.h"
#include "platform/qt_http_client_factory.h"
#include "platform/random_source.h"
#include "providers/desktop_host_provider.h"
#include "services/bridge_device_name_source.h"
#include "services/bridge_keys.h"
#include "services/desktop_host_service.h"
#include "services/tessivo_bridge_service.h"
#include "widgets/incoming_connection_dialog.h"
#include "x11_test_screen.h"

#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_lan_options.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tessivo::test {

/// A computer that answers to `name`.
class NamedComputer final : public BridgeDeviceNameSource {
public:
    explicit NamedComputer(QString name) : m_name(std::move(name)) {}
    QString computerName() override { return m_name; }
    // Lower-cased with ".local" added, so "Studio" gives "studio.local".
    QString localHostName() override { return m_name.toLower() + QStringLiteral(".local"); }

private:
    QString m_name;
};

struct X11HostRig {
    X11HostRig()
    {
        // Runs only after every member is built, so registry and handler both exist, and before
        // any call can travel over channel.
        handler.install(registry);
        // EXPECT rather than ASSERT: a failed listen records a failure, but construction goes on
        // and still builds the relay and both bridges.
        EXPECT_TRUE(relayServer.listen()) << relayServer.errorString().toStdString();
        // Built only after listen(), so the relay sits over a server that has already tried to
        // bind.
        relay = std::make_unique<FakeRelayService>(relayServer);
        // Short polls so that stopping never waits for a held one.
        relay->setPollHold(std::chrono::milliseconds(300));
        // Both preference stores name the same relay address, so the host's bridge and the
        // viewer's bridge meet on this one fake relay.
        hostPrefs.setString(bridge_keys::signalingServer, relay->baseAddress());
        viewerPrefs.setString(bridge_keys::signalingServer, relay->baseAddress());
        // A server name under the reserved .invalid domain, which never resolves; both bridges
        // share these settings.
        const TessivoBridgeService::BuildSettings build{
            QStringLiteral("https://server.example.invalid"), {}};
        // Each bridge gets its own preferences, secure store and name, but both share the HTTP
        // factory, the system clock and the system random source.
        hostBridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{hostPrefs, hostSecure, Clock::system(),
                                               RandomSource::system(), http, hostName},
            build);
        viewerBridge = std::make_unique<TessivoBridgeService>(
            TessivoBridgeService::Dependencies{viewerPrefs, viewerSecure, Clock::system(),
                                               RandomSource::system(), http, viewerName},
            build);
    }

    /// A host holder over this rig's host, on the system clock, with the
    /// real prompt shown over `view`.
    std::unique_ptr<DesktopHostProvider> makeHost(QWidget& view)
    {
        DesktopHostProvider::Limits limits;
        limits.lan = loopbackLanOptions();
        // The holder keeps references to hostBridge, service and http, and the window lambda keeps
        // one to view, so the holder must be dropped before the rig and before the widget.
        return std::make_unique<DesktopHostProvider>(
            DesktopHostProvider::Dependencies{*hostBridge, service, Clock::system(), http,
                                              RandomSource::system()},
            limits,
            incomingConnectionPrompt(IncomingConnectionPresentation::desktopBottomRight,
                                     &Clock::system()),
            [&view] { return &view; });
    }

    // Declaration order is construction order: target needs the screen's display name, handler and
    // input need target, channel needs registry, and service needs channel and input.
    X11TestScreen screen;
    X11DisplayTarget target{screen.displayName()};
    MethodChannelRegistry registry;
    native::DesktopHostHandler handler{target};
    NativeMethodChannel channel{channels::desktopHost, registry};
    X11HostInput input{target};
    DesktopHostService service{channel, input};

    // Declared ahead of relay and the bridges, so it is destroyed after the relay that runs over
    // it.
    LoopbackServer relayServer;
    std::unique_ptr<FakeRelayService> relay;
    QtHttpClientFactory http;
    FakePreferences hostPrefs;
    FakeSecureStore hostSecure;
    NamedComputer hostName{QStringLiteral("Studio")};
    FakePreferences viewerPrefs;
    FakeSecureStore viewerSecure;
    NamedComputer viewerName{QStringLiteral("Laptop")};
    std::unique_ptr<TessivoBridgeService> hostBridge;
    std::unique_ptr<TessivoBridgeService> viewerBridge;
};

} // namespace tessivo::test
