// The LAN relay server's frames: the latest picture with its entity tag, and
// the frame request that waits for a newer picture than its viewer holds.
#include "services/lan_relay_server.h"

#include "platform/clock.h"
#include "services/lan_relay_bodies.h"
#include "services/lan_relay_host.h"
#include "services/lan_request_hold.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

using lan_relay_bodies::unauthorizedText;

void LanRelayServer::writeFrame(LanHttpExchange& answer,
                                const std::optional<AndroidHostFrame>& frame) const
{
    if (!frame || frame->bytes.isEmpty()) {
        answer.setText(503, u"frame unavailable"_s);
        return;
    }
    answer.setStatus(200);
    answer.setBody(frame->bytes, "image/jpeg");
    answer.setHeader("X-Tessivo-Width", QByteArray::number(frame->width));
    answer.setHeader("X-Tessivo-Height", QByteArray::number(frame->height));
    answer.setHeader("X-Tessivo-Timestamp", QByteArray::number(frame->timestampMs));
    answer.setHeader("X-Tessivo-Captured-At", QByteArray::number(frame->timestampMs));
    if (const QByteArray tag = pictureTag(); !tag.isEmpty()) {
        answer.setHeader("ETag", tag);
    }
}

void LanRelayServer::refreshPicture()
{
    const std::optional<AndroidHostFrame> frame = m_host.latestFrame();
    if (!frame || frame->bytes.isEmpty()) {
        m_pictureBytes.clear();
        m_pictureStamp = 0;
        m_pictureTag.clear();
        return;
    }
    // The same bytes (often the very same buffer, handed back for an
    // unchanged screen) keep the picture's tag.
    if (frame->bytes.size() == m_pictureBytes.size() &&
        (frame->bytes.constData() == m_pictureBytes.constData() ||
         frame->bytes == m_pictureBytes)) {
        return;
    }
    m_pictureBytes = frame->bytes;
    m_pictureStamp = std::max(frame->timestampMs, m_pictureStamp + 1);
    m_pictureTag = '"' + QByteArray::number(m_pictureStamp) + '"';
}

void LanRelayServer::frameChanged()
{
    const qint64 before = m_pictureStamp;
    refreshPicture();
    if (m_pictureStamp != before) {
        releaseHolds(QString(), false);
    }
}

namespace {

/// True when an If-None-Match value names `tag` (or is "*" while there is one).
bool namesTag(const QByteArray& condition, const QByteArray& tag)
{
    if (tag.isEmpty()) {
        return false;
    }
    for (const QByteArray& part : condition.split(',')) {
        const QByteArray item = part.trimmed();
        if (item == "*" || item == tag || item == "W/" + tag) {
            return true;
        }
    }
    return false;
}

} // namespace

QCoro::Task<> LanRelayServer::answerFrame(std::shared_ptr<LanHttpExchange> exchange, QString token,
                                          int generation)
{
    QPointer<LanRelayServer> self(this);
    LanHttpExchange& answer = *exchange;
    m_viewers.insert(token, m_clock.monotonicMs() + m_options.viewerWindowMs);
    m_host.syncCaptureDemand();
    refreshPicture();
    const std::optional<QByteArray> condition = answer.request().header("if-none-match");
    // Only a viewer that names the picture it already shows waits; any other
    // condition (stale, malformed) is answered with the frame at once.
    if (condition && (namesTag(*condition, pictureTag()) || pictureTag().isEmpty())) {
        const QByteArray held = pictureTag();
        const std::shared_ptr<LanRequestHold> hold =
            LanRequestHold::start(m_clock, m_options.frameHold.count(), answer);
        keepHold(hold, token);
        const LanRequestHold::End end = co_await hold->wait();
        if (end == LanRequestHold::End::PeerGone) {
            co_return;
        }
        if (!self || stale(generation)) {
            answer.setStatus(503);
            answer.close();
            co_return;
        }
        if (!m_tokens.contains(token)) {
            answer.setText(401, unauthorizedText);
            answer.close();
            co_return;
        }
        refreshPicture();
        if (!held.isEmpty() && pictureTag() == held) {
            answer.setStatus(304);
            answer.setHeader("ETag", held);
            answer.close();
            co_return;
        }
    }
    writeFrame(answer, m_host.latestFrame());
    answer.close();
}

} // namespace tessivo
