/*
 * Assembles a desktop hosting stack for benches against one X display. The X11 target feeds both
 * the native handler and the host input; the handler is installed into the registry that the
 * method channel is built on, and the service, bridge and provider are built from those members.
 * Hosting is not started by construction.
 */
#pragma once

// The real hosting holder as the app runs it, on a given X display: the X11
// channel and input, the desktop host service, a bridge on in-memory stores
// whose relay server is the loopback fake, and the LAN server on 127.0.0.1
// (a free port, no interface advertised).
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

#include "support/fake_preferences.h"
#include "support/fake_relay_service.h"
#include "support/fake_secure_store.h"
#include "support/loopback_server.h"

#include <QHostAddress>
#include <QWidget>

#include <chrono>

namespace tessivo::bench {

// Gives the bridge a fixed computer name; the local host name is its lowercase plus ".local", so
// "Studio" yields "studio.local".
class BenchComputerName final : public BridgeDeviceNameSource {
public:
    explicit BenchComputerName(QString name) : m_name(std::move(name)) {}
    QString computerName() override { return m_name; }
    QString localHostName() override { return m_name.toLower() + QStringLiteral(".local"); }

private:
    QString m_name;
};

/// Not started: call holder.startHosting().
class BenchDesktopHost {
public:
    explicit BenchDesktopHost(const QString& display)
        : target{display}, handler{target}, input{target}, hostName{QStringLiteral("Studio")}
    {
        // The constructor body runs only after every member, the holder included, has been built,
        // so this install and the relay setup come after those objects exist.
        handler.install(registry);
        relayServer.listen();
        relay.setPollHold(std::chrono::milliseconds(300));
        // The bridge's preferences name the loopback fake's address as the signaling server.
        prefs.setString(bridge_keys::signalingServer, relay.baseAddress());
    }

    static DesktopHostProvider::Limits limits()
    {
        DesktopHostProvider::Limits limits;
        limits.lan.bindAddress = QHostAddress(QHostAddress::LocalHost);
        limits.lan.preferredPort = 0;
        limits.lan.interfaces = [] { return QList<LanNetworkInterface>(); };
        return limits;
    }

    // Members are built in declaration order, which the initializers below rely on: channel needs
    // registry, service needs channel and input, relay needs relayServer, bridge needs prefs,
    // secure, http and hostName, holder needs bridge and service.
    X11DisplayTarget target;
    MethodChannelRegistry registry;
    native::DesktopHostHandler handler;
    NativeMethodChannel channel{channels::desktopHost, registry};
    X11HostInput input;
    DesktopHostService service{channel, input};
    test::LoopbackServer relayServer;
    test::FakeRelayService relay{relayServer};
    QtHttpClientFactory http;
    test::FakePreferences prefs;
    test::FakeSecureStore secure;
    BenchComputerName hostName;
    TessivoBridgeService bridge{{prefs, secure, Clock::system(), RandomSource::system(), http,
                                 hostName},
                                {QStringLiteral("https://server.example.invalid"), {}}};
    QWidget view;
    // The last argument hands the provider a pointer to view, which lives exactly as long as this
    // object.
    DesktopHostProvider holder{{bridge, service, Clock::system(), http, RandomSource::system()},
                               limits(), DesktopHostProvider::IncomingPrompt(),
                               [this] { return &view; }};
};

} // namespace tessivo::bench
