#pragma once

#include "models/app_error.h"
#include "platform/host_input.h"
#include "platform/secure_store.h"
#include "platform/method_channel.h"
#include "platform/random_source.h"
#include "services/desktop_host_service.h"
#include "services/lan_relay_host.h"
#include "services/lan_relay_server.h"
#include "support/fake_clock.h"
#include "support/fake_method_channel.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tessivo::test {

/// Host input on a 1000×500 main display that records what it is asked to do.
class RecordingHostInput final : public HostInput {
public:
    QStringList calls;
    std::optional<QString> clipboard = QStringLiteral("clip");
    /// When set, reading the clipboard waits this long on the clock.
    const Clock* slowClipboardClock = nullptr;
    qint64 slowClipboardMs = 0;

protected:
    QCoro::Task<std::optional<QRectF>> readDisplayBounds(std::optional<int>) override;
    QCoro::Task<bool> doClick(QPointF point) override;
    QCoro::Task<bool> doRightClick(QPointF point) override;
    QCoro::Task<bool> doDrag(QPointF from, QPointF to) override;
    QCoro::Task<bool> doScroll(int lines) override;
    QCoro::Task<bool> doTypeText(const QString& text) override;
    QCoro::Task<std::optional<QString>> readClipboardText() override;
    QCoro::Task<bool> writeClipboardText(const QString& text) override;
    QCoro::Task<bool> doWakeDisplay() override;
};

/// The hosting holder as the LAN server sees it, with its state in the open.
class FakeLanRelayHost final : public LanRelayHost {
public:
    FakeLanRelayHost(DesktopHostService& desktop, const Clock& clock)
        : m_desktop(desktop), m_clock(clock)
    {
    }

    bool enabled = true;
    int generation = 1;
    std::optional<AndroidHostFrame> frame;
    QString password = QStringLiteral("Secret-42");
    /// When above 0, each registration waits this long on the clock.
    qint64 registerDelayMs = 0;
    int registrations = 0;
    int demandSyncs = 0;
    /// Times the access password was read (a password check).
    int passwordReads = 0;
    /// Reading the password fails as it does when no keyring answers.
    bool passwordUnreadable = false;
    QStringList trusted;

    bool hostCurrent(int g) const override { return enabled && generation == g; }
    int hostGeneration() const override { return generation; }
    bool hostingEnabled() const override { return enabled; }
    QString hostStateText() const override { return QStringLiteral("running"); }
    int activeViewerCount() const override { return 3; }
    int uploadedFrames() const override { return 7; }
    bool hasPermission() const override { return true; }
    std::optional<AndroidHostFrame> latestFrame() const override { return frame; }
    void syncCaptureDemand() override { ++demandSyncs; }
    QCoro::Task<> registerPreviewHost() override;
    QCoro::Task<QString> getActiveAccessPassword() override
    {
        ++passwordReads;
        if (passwordUnreadable) {
            throw AppError(QStringLiteral("系统钥匙串不可用"),
                           QString::fromLatin1(kSecureStoreUnavailable));
        }
        co_return QString(password);
    }
    QCoro::Task<> trustIncomingViewer(QString deviceId, QString hostname, QString peerOs) override;
    DesktopHostService& desktopHost() override { return m_desktop; }

    /// Hosting switched off and on again.
    void restart() { ++generation; }

private:
    DesktopHostService& m_desktop;
    const Clock& m_clock;
};

/// One HTTP answer as a raw client read it.
struct RawReply {
    int status = 0;
    /// Names lower-cased.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

/// A blocking-in-test HTTP client on one loopback connection.
class RawClient {
public:
    /// From `source` (any 127.x.y.z acts as another machine), default 127.0.0.1.
    bool connectTo(quint16 port, const QHostAddress& source = {});
    void send(const QByteArray& bytes);
    /// The next whole answer, or none when the connection closed or 5 s passed.
    std::optional<RawReply> read(int timeoutMs = 5000);
    /// True when the server closed the connection within the time.
    bool waitClosed(int timeoutMs = 5000);
    /// Takes at most `bytes` off the connection until read() drains them,
    /// so the rest of an answer stays on the server's side meanwhile; 0
    /// lifts the limit.
    void limitReadBuffer(qint64 bytes) { m_socket.setReadBufferSize(bytes); }
    /// True once some bytes of an answer arrived within the time.
    bool waitArriving(int timeoutMs = 5000);
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    /// Hangs up at once.
    void close() { m_socket.abort(); }

private:
    std::optional<RawReply> takeReply();

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

/// A request as a viewer would write it (Host, length, and a JSON type for a body).
QByteArray rawRequest(const QByteArray& method, const QByteArray& target,
                      const QByteArray& body = {}, const QByteArray& extraHeaders = {});

/// A LAN server on 127.0.0.1 with a fake holder, a desktop service on a fake
/// channel, a recording input and a fake clock.
class LanRelayServerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LanRelayOptions testOptions() const;
    void startServer(LanRelayOptions options);
    void startServer() { startServer(testOptions()); }
    /// One request on a fresh connection.
    RawReply call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                  const QByteArray& extraHeaders = {});
    /// A session token from a successful trust.
    QString trust();

    struct HeldReply {
        std::optional<RawReply> reply;
        /// Clock time the server held the answer.
        qint64 heldMs = 0;
    };
    /// The answer to what `client` sent, moving the clock from one of the
    /// server's deadlines to the next until it comes.
    HeldReply readAdvancing(RawClient& client);
    /// One request on a fresh connection from `source`, read that way.
    HeldReply callAdvancing(const QByteArray& request, const QHostAddress& source = {});

    FakeClock clock;
    FakeMethodChannel channel{channels::desktopHost};
    RecordingHostInput input;
    std::unique_ptr<DesktopHostService> desktop;
    std::unique_ptr<FakeLanRelayHost> host;
    std::unique_ptr<LanRelayServer> server;
    RandomSource* random = &RandomSource::system();
};

} // namespace tessivo::test
