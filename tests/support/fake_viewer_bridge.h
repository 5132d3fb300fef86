#pragma once

#include "models/preview_resolve_result.h"
#include "models/remote_frame_data.h"
#include "providers/session_provider.h"
#include "services/frame_stream.h"
#include "services/viewer_session_bridge.h"

#include <QList>
#include <QPointer>
#include <QVariantList>

#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tessivo::test {

/// A frame stream the test plays by hand. push() delivers even after
/// cancel(), so a test can check that the viewer drops what a careless
/// stream still sends.
class FakeFrameStream : public FrameStream {
public:
    FakeFrameStream(QString sessionId, QString peerDeviceId);

    void start() override { m_started = true; }
    void cancel() override { m_cancelled = true; }
    void pause() override { m_paused = true; }
    void resume() override { m_paused = false; }

    void push(const std::optional<RemoteFrameData>& item) { Q_EMIT frameReceived(item); }
    /// The host's word that the picture pushed last is still its newest.
    void keepAlive() { Q_EMIT live(); }
    void end() { Q_EMIT ended(); }

    const QString& sessionId() const { return m_sessionId; }
    const QString& peerDeviceId() const { return m_peerDeviceId; }
    bool started() const { return m_started; }
    bool cancelled() const { return m_cancelled; }

private:
    QString m_sessionId;
    QString m_peerDeviceId;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_paused = false;
};

/// A viewer bridge that records every call in order and answers from a
/// script. Endpoint refreshes and viewing stops can be held: a held call
/// waits until the test releases it, and resumes inside the release call.
class FakeViewerBridge : public ViewerSessionBridge {
public:
    struct Call {
        QString method;
        QVariantList arguments;
    };
    /// An endpoint answer, or a failure (AppError) when empty.
    using RefreshOutcome = std::optional<PreviewResolveResult>;

    FakeViewerBridge();
    ~FakeViewerBridge() override;

    std::unique_ptr<FrameStream> watchSessionFrames(QString sessionId,
                                                    QString peerDeviceId) override;
    QCoro::Task<> stopScreenViewing(QString sessionId) override;
    QCoro::Task<PreviewResolveResult>
    refreshSessionEndpoint(QString sessionId, QString peerDeviceId, QString password) override;
    bool isSessionTerminated(const QString& sessionId) const override;
    QCoro::Task<bool> sendRemoteTap(QString sessionId, double x, double y) override;
    QCoro::Task<bool> sendRemoteLongPress(QString sessionId, double x, double y) override;
    QCoro::Task<bool> sendRemoteDrag(QString sessionId, double startX, double startY, double endX,
                                     double endY) override;
    QCoro::Task<bool> sendRemoteTextInput(QString sessionId, QString text) override;
    QCoro::Task<bool> sendRemoteAction(QString sessionId, QString action) override;
    QCoro::Task<bool> sendRemoteQuality(QString sessionId, int fps, double quality) override;
    QCoro::Task<bool> sendRemoteClipboard(QString sessionId, QString text) override;
    QCoro::Task<std::optional<QString>> fetchRemoteClipboard(QString sessionId) override;
    QCoro::Task<QStringList> fetchRemoteDisplays(QString sessionId) override;

    const QList<Call>& calls() const { return m_calls; }
    QList<Call> callsOf(const QString& method) const;
    /// The recorded method names in call order.
    QStringList methods() const;
    void clearCalls() { m_calls.clear(); }

    /// Streams handed out, oldest first; null once the viewer deleted one.
    FakeFrameStream* stream(int index) const;
    FakeFrameStream* lastStream() const;
    int streamCount() const { return static_cast<int>(m_streams.size()); }

    /// Answers for the next unheld refreshes, in order; then `defaultRefresh`.
    void queueRefresh(RefreshOutcome outcome) { m_refreshQueue.push_back(std::move(outcome)); }
    RefreshOutcome defaultRefresh = PreviewResolveResult::negative();
    /// While on, refreshes wait for releaseRefresh().
    bool holdRefreshes = false;
    int heldRefreshCount() const { return static_cast<int>(m_heldRefreshes.size()); }
    /// Completes the oldest held refresh with `outcome`.
    void releaseRefresh(RefreshOutcome outcome);

    /// While on, stopScreenViewing waits for releaseStop().
    bool holdStops = false;
    int heldStopCount() const { return static_cast<int>(m_heldStops.size()); }
    void releaseStop();

    bool terminated = false;
    /// The display answer; a failure when empty.
    std::optional<QStringList> displays = QStringList{QStringLiteral("主显示器")};
    /// The peer's clipboard; fetches fail while `clipboardFails`.
    std::optional<QString> remoteClipboard;
    bool clipboardFails = false;
    /// While on, clipboard fetches wait for releaseClipboardFetch(); they
    /// answer `remoteClipboard` as it is at the release.
    bool holdClipboardFetches = false;
    int heldClipboardFetchCount() const { return static_cast<int>(m_heldFetches.size()); }
    void releaseClipboardFetch();
    /// What sendRemoteClipboard answers.
    bool clipboardSendAnswer = true;
    /// What the input calls answer.
    bool inputAnswer = true;

    struct Gate;

private:
    void record(const QString& method, QVariantList arguments);

    QList<Call> m_calls;
    std::vector<QPointer<FakeFrameStream>> m_streams;
    std::deque<RefreshOutcome> m_refreshQueue;
    std::deque<std::shared_ptr<Gate>> m_heldRefreshes;
    std::deque<std::shared_ptr<Gate>> m_heldStops;
    std::deque<std::shared_ptr<Gate>> m_heldFetches;
};

/// This computer's clipboard, in memory; reads fail while `fails`.
class FakeLocalClipboard : public SessionProvider::LocalClipboard {
public:
    std::optional<QString> readText() override;
    void writeText(const QString& text) override;

    std::optional<QString> text;
    bool fails = false;
    QStringList writes;
};

} // namespace tessivo::test
