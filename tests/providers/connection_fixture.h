#pragma once

// A real bridge against the fake server (resolve and files) and one fake
// session endpoint that serves both a relay-resolved and a LAN session.
#include "models/qt_printers.h"
#include "services/peer_connect_fixture.h"

namespace tessivo::test {

inline const QString kPeerId = QStringLiteral("123456789");
/// SHA-256 of "123456".
inline const QString kHash123456 =
    QStringLiteral("8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92");
/// What the LAN endpoint wants when it asks for a password.
inline const QString kLanCode = QStringLiteral("246810");

class ConnectTest : public PeerConnectTest {
protected:
    void SetUp() override
    {
        startPeerServices(std::chrono::milliseconds(2000));
        if (HasFatalFailure()) {
            return;
        }
        resolve->setFileCredentials(kPeerId, relayToken);
        endpoint.setRelayCredentials(kPeerId, relayToken);
    }

    /// A peer that takes "123456" and, when `open`, a request without one;
    /// admitted peers get the relay endpoint with file credentials.
    FakeResolveService::Peer peer(bool open = true) const
    {
        FakeResolveService::Peer p;
        p.passwordHash = kHash123456;
        p.acceptsWithoutPassword = open;
        p.endpoint = endpoint.relayEndpoint(kPeerId, relayToken).toString(QUrl::FullyEncoded);
        return p;
    }
    /// The endpoint's address as typed for a direct connect.
    QString lanAddress() const
    {
        return QStringLiteral("127.0.0.1:") + QString::number(peerServer.port());
    }

    QString relayToken = QStringLiteral("relay-token-1");
};

} // namespace tessivo::test
