#pragma once

#include "clock.h"
#include "journal.h"
#include "result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wake {

class EventSink;
class JournalStore;
class ServerApi;
class Waiter;

/// Turns wake jobs into at most one burst of magic packets per request id, across repeated
/// hand-outs and across crashes: a request is on disk as "reserved" before the network is
/// touched, and one found half done is reported as uncertain, never sent again.
class Engine {
public:
    using NetworkCheck = std::function<Status()>;
    using SendPacket = std::function<Status(const std::vector<std::uint8_t>&)>;

    /// Everything is borrowed and must outlive the engine; `journal` is what loadJournal gave.
    Engine(ServerApi& api, Journal journal, JournalStore& store, NetworkCheck networkCheck,
           SendPacket sendPacket, EventSink& events, const Clock& clock, Waiter& waiter);

    /// Runs one job handed out by the poll made at `polledAt`. None once the request ended
    /// "sent" or "failed" and its receipt is settled; an error is a failed cycle, and what the
    /// journal holds by then is left for `recover`. Blocks for the sends and their spacing.
    Status execute(const std::string& id, const std::string& mac, std::int64_t remainingMs,
                   bool setupComplete, WallTime polledAt);

    /// Reports the outcome of one request unless that is settled already.
    Status receipt(const std::string& id);

    /// Before every poll: marks requests found "reserved" as uncertain and delivers every
    /// receipt still owed; the first failure ends the walk.
    Status recover();

    const Journal& journal() const { return m_journal; }

private:
    Status save();
    /// Ends the request as failed with `code` after `packets` sends, then reports it.
    Status failRequest(const std::string& id, const std::string& code, int packets);

    ServerApi& m_api;
    Journal m_journal;
    JournalStore& m_store;
    NetworkCheck m_networkCheck;
    SendPacket m_sendPacket;
    EventSink& m_eventLog;
    const Clock& m_clock;
    Waiter& m_waiter;
};

} // namespace wake
