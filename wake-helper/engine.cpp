/*
 * Executes wake jobs against a journal so that each request id leads to at most one burst. execute
 * puts the id on disk as reserved before touching the network. It then checks MAC, setup,
 * cancellation and network, and asks the server for a send permit. Up to three packets follow, 200
 * ms apart, within the tighter of the permit and job deadlines. Each end state is saved before its
 * event is logged and its receipt is sent. recover, called before polls, closes leftover reserved
 * entries as execution_uncertain and retries the receipts still owed.
 */
#include "engine.h"

#include "event_sink.h"
#include "id_pattern.h"
#include "journal_store.h"
#include "magic_packet.h"
#include "server_api.h"
#include "waiter.h"

namespace wake {

namespace {

using std::chrono::milliseconds;

// A job whose remaining time is under 1 ms or over 30,000 ms is refused as invalid_job.
constexpr std::int64_t kMaxJobMs = 30'000;
// A permit outside 1 to 2,000 ms is refused as invalid_permit.
constexpr std::int64_t kMaxPermitMs = 2'000;
// Taken off the permit's end, so no send starts in the permit's last 50 ms.
constexpr milliseconds kPermitMargin{50};
// Three sends with this gap span at least 400 ms.
constexpr milliseconds kPacketGap{200};
// 604,800,000 ms is seven days. Acknowledged entries whose deadline passed more than that long ago
// are dropped before a new reservation.
constexpr std::int64_t kPruneAfterMs = 604'800'000;
constexpr int kBurst = 3;

} // namespace

Engine::Engine(ServerApi& api, Journal journal, JournalStore& store, NetworkCheck networkCheck,
               SendPacket sendPacket, EventSink& events, const Clock& clock, Waiter& waiter)
    : m_api(api), m_journal(std::move(journal)), m_store(store),
      m_networkCheck(std::move(networkCheck)), m_sendPacket(std::move(sendPacket)),
      m_eventLog(events), m_clock(clock), m_waiter(waiter)
{
}

// Any store failure becomes storage_failed. The in-memory journal keeps the change, so a later
// save writes it too.
Status Engine::save()
{
    if (m_store.write(journalJson(m_journal))) {
        return fault("storage_failed");
    }
    return std::nullopt;
}

// Overwrites the entry's phase, code and count, saves, logs, then reports. If the save fails,
// storage_failed is returned with nothing logged or reported.
Status Engine::failRequest(const std::string& id, const std::string& code, int packets)
{
    Entry& e = m_journal.requests[id];
    e.phase = "failed";
    e.error = code;
    e.packets = packets;
    if (Status failed = save()) {
        return failed;
    }
    m_eventLog.write("failed", id, code, packets);
    return receipt(id);
}

Status Engine::execute(const std::string& id, const std::string& mac, std::int64_t remainingMs,
                       bool setupComplete, WallTime polledAt)
{
    // The id is checked before the journal lookup, so a malformed id never creates or touches an
    // entry.
    if (!matchesIdPattern(id)) {
        return fault("invalid_job");
    }
    // Handed out again: never a second burst, only the report.
    if (auto it = m_journal.requests.find(id); it != m_journal.requests.end()) {
        // A reserved entry cannot be told apart from one whose burst was cut short, so it is
        // closed as execution_uncertain. Sent or failed entries keep their outcome and only get
        // their receipt.
        if (it->second.phase == "reserved") {
            it->second.phase = "failed";
            it->second.error = "execution_uncertain";
            if (Status failed = save()) {
                return failed;
            }
        }
        return receipt(id);
    }
    // The duplicate check comes before this range check, so a repeated id with a bad remaining
    // time still gets its receipt.
    if (remainingMs < 1 || remainingMs > kMaxJobMs) {
        return fault("invalid_job");
    }
    // The deadline counts from the poll, not from now. Example: polled at t with remainingMs 5000
    // and reaching here at t+6000 ms, the job is refused as request_expired.
    const WallTime jobDeadline = polledAt + milliseconds(remainingMs);
    if (!withinDeadline(m_clock.now(), jobDeadline)) {
        return fault("request_expired");
    }
    const std::int64_t nowMs = unixMillis(m_clock.now());
    // Only acknowledged entries are pruned, so an entry whose receipt is still owed stays
    // regardless of age.
    std::erase_if(m_journal.requests, [nowMs](const auto& item) {
        return item.second.receiptAcknowledged && item.second.expiresMs < nowMs - kPruneAfterMs;
    });
    // The count is taken after pruning. Recent or unacknowledged entries are never evicted, so a
    // full journal refuses new work.
    if (m_journal.requests.size() >= kJournalMaxEntries) {
        return fault("journal_full");
    }

    // expiresMs is the job deadline and the receipt starts unacknowledged. From here on, an
    // interrupted run surfaces as execution_uncertain in recover.
    m_journal.requests[id] = Entry{unixMillis(jobDeadline), "reserved", "", 0, false};
    if (Status failed = save()) {
        return failed;
    }
    m_eventLog.write("claimed", id);

    // These failures come after the reservation, so they are recorded and reported rather than
    // just returned.
    Result<std::vector<std::uint8_t>> packet = magicPacket(mac);
    if (!packet) {
        return failRequest(id, "invalid_mac", 0);
    }
    if (!setupComplete) {
        return failRequest(id, "setup_incomplete", 0);
    }
    // Returning Cancelled leaves the entry reserved on disk; recover later closes it as
    // execution_uncertain.
    if (m_waiter.cancelled()) {
        return Cancelled{};
    }
    if (m_networkCheck()) {
        return failRequest(id, "network_changed", 0);
    }

    // The permit is measured from when it was asked for, not from the reply. Example: a 2,000 ms
    // permit asked at t ends sends at t+1,950 ms, however late the answer came.
    const WallTime permitAsked = m_clock.now();
    Result<std::int64_t> permit = m_api.authorizeSend(id);
    if (!permit) {
        // Whether the server counted the permit is unknown: never try this request again.
        Entry& e = m_journal.requests[id];
        e.phase = "failed";
        e.error = "authorization_uncertain";
        if (Status failed = save()) {
            return failed;
        }
        m_eventLog.write("failed", id, "authorization_uncertain");
        return permit.error();
    }
    if (*permit < 1 || *permit > kMaxPermitMs) {
        return failRequest(id, "invalid_permit", 0);
    }
    const WallTime permitDeadline = permitAsked + milliseconds(*permit) - kPermitMargin;
    // Sends stop at whichever deadline comes first.
    const WallTime sendDeadline = permitDeadline < jobDeadline ? permitDeadline : jobDeadline;
    m_eventLog.write("authorized", id);

    // The count reaches the file only with the final save: while sending, disk says "reserved".
    int sent = 0;
    // Each round re-checks cancellation, network and deadline before writing. failRequest records
    // the packets already sent, e.g. send_failed with 2 when the third write fails.
    for (int i = 0; i < kBurst; ++i) {
        if (m_waiter.cancelled()) {
            return Cancelled{};
        }
        if (m_networkCheck()) {
            return failRequest(id, "network_changed", sent);
        }
        if (!withinDeadline(m_clock.now(), sendDeadline)) {
            return failRequest(id, "permit_expired", sent);
        }
        if (m_sendPacket(*packet)) {
            return failRequest(id, "send_failed", sent);
        }
        ++sent;
        m_eventLog.write("packet_written", id, "", sent);
        // There is no wait after the last packet. A false wait means cancellation, and the entry
        // stays reserved on disk.
        if (i < kBurst - 1 && !m_waiter.wait(kPacketGap)) {
            return Cancelled{};
        }
    }

    Entry& e = m_journal.requests[id];
    e.phase = "sent";
    e.packets = sent;
    // A journal that cannot record the burst stops the run: the caller must not go on.
    if (Status failed = save()) {
        return failed;
    }
    m_eventLog.write("sent", id, "awaiting_app_heartbeat", sent);
    return receipt(id);
}

Status Engine::receipt(const std::string& id)
{
    // An unknown id or a settled receipt returns none without calling the server.
    auto it = m_journal.requests.find(id);
    if (it == m_journal.requests.end() || it->second.receiptAcknowledged) {
        return std::nullopt;
    }
    // The outcome is posted only while the job deadline has not passed.
    if (unixMillis(m_clock.now()) < it->second.expiresMs) {
        const std::string phase = it->second.phase;
        const std::string error = it->second.error;
        Status posted = m_api.postResult(id, phase, error);
        Entry& e = m_journal.requests[id];
        if (!posted) {
            e.receiptAcknowledged = true;
            m_eventLog.write("receipt_accepted", id, e.phase, e.packets);
            return save();
        }
        const int status = httpStatus(*posted);
        // These three statuses are treated as final: the receipt is settled and not retried. Any
        // other error leaves it owed for recover.
        if (status == 404 || status == 409 || status == 410) {
            e.receiptAcknowledged = true;
            m_eventLog.write("receipt_rejected", id, "http_" + std::to_string(status), e.packets);
            return save();
        }
        return posted;
    }
    // Past the deadline nothing is posted; the receipt is settled locally as result_unknown.
    Entry& e = it->second;
    e.receiptAcknowledged = true;
    m_eventLog.write("receipt_expired", id, "result_unknown", e.packets);
    return save();
}

Status Engine::recover()
{
    // Unacknowledged ids are collected first, then walked. A save or receipt error stops the walk,
    // and the remaining ids wait for the next call.
    std::vector<std::string> open;
    for (const auto& [id, e] : m_journal.requests) {
        if (!e.receiptAcknowledged) {
            open.push_back(id);
        }
    }
    for (const std::string& id : open) {
        Entry& e = m_journal.requests[id];
        // Closed as uncertain before its receipt, so the server hears execution_uncertain rather
        // than reserved.
        if (e.phase == "reserved") {
            e.phase = "failed";
            e.error = "execution_uncertain";
            if (Status failed = save()) {
                return failed;
            }
            m_eventLog.write("interrupted", id, "execution_uncertain");
        }
        if (Status failed = receipt(id)) {
            return failed;
        }
    }
    return std::nullopt;
}

} // namespace wake
