/*
 * Runs the agent from start to end. It loads the journal, puts a packet sender into a SenderSlot,
 * and builds an Engine that re-checks the network and sends through that slot. It then loops,
 * polling the server and having the engine execute each job, until the waiter is cancelled or a
 * final failure ends it. Each turn first checks the network. On a change it closes the sender and
 * hands the slot to resumeOnSameNetwork. Failures back off exponentially with jitter, while
 * successes pause briefly. StopGuard logs "stopped" and closes the slot on every exit once
 * "started" is written.
 */
#include "run_loop.h"

#include "engine.h"
#include "event_log.h"
#include "http_server_api.h"
#include "journal_store.h"
#include "network_check.h"
#include "network_wait.h"
#include "sender_slot.h"
#include "state_dir.h"
#include "waiter.h"

#include <algorithm>
#include <optional>
#include <random>

namespace wake {

namespace {

// At most one "poll_healthy" event per five minutes of continued success.
constexpr auto kHealthyMark = std::chrono::seconds(300);
// Pause between successful turns, so an idle server is polled at most four times a second.
constexpr auto kGoodPause = std::chrono::milliseconds(250);

// Failures no retry can mend: the agent is gone or refused, or the journal cannot be trusted.
bool isFinal(const Error& error)
{
    const int status = httpStatus(error);
    if (status == 401 || status == 403 || status == 404) {
        return true;
    }
    const std::string code = safeError(error);
    return code == "storage_failed" || code == "journal_full" || code == "unsafe_private_file";
}

int randomJitter()
{
    // Seeded once per process from random_device and shared by every later call.
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 999)(engine);
}

/// "stopped" on every way out once "started" was written, and the sender closed.
class StopGuard {
public:
    // Built only after "started" is written, so "stopped" never appears without it.
    StopGuard(EventSink& events, SenderSlot& slot) : m_events(events), m_slot(slot) {}
    // Runs on every return, the final-failure return included. The event log and slot are declared
    // earlier, so they are still alive, because locals are destroyed in reverse order.
    ~StopGuard()
    {
        m_events.write("stopped");
        m_slot.close();
    }
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;

private:
    EventSink& m_events;
    SenderSlot& m_slot;
};

} // namespace

Status run(const StateDir& dir, const Config& config, RunEnv& env)
{
    // A journal that cannot be loaded ends the run before anything is sent or logged.
    StateJournalStore store(dir);
    Result<Journal> journal = loadJournal(store);
    if (!journal) {
        return journal.error();
    }
    Result<std::unique_ptr<PacketSender>> sender = packetSender(config, env.network);
    if (!sender) {
        return sender.error();
    }
    SenderSlot slot;
    // The slot owns the sender, so the engine's send lambda keeps working after the loop swaps
    // senders during a network pause.
    slot.install(std::move(*sender));

    EventLog events(dir, env.clock);
    std::optional<HttpServerApi> https;
    // A caller may supply its own ServerApi. Otherwise an HTTPS client is built here and lives in
    // https for the whole run.
    if (!env.server) {
        https.emplace(newAPI(config.server, config.token, env.http));
    }
    ServerApi& server = env.server ? *env.server : *https;
    // The engine sends through the slot, so it always uses whichever sender is installed at that
    // moment.
    Engine engine(
        server, std::move(*journal), store,
        [&config, &env] { return checkNetwork(config, env.network); },
        [&slot](const std::vector<std::uint8_t>& packet) { return slot.send(packet); }, events,
        env.clock, env.waiter);

    events.write("started");
    StopGuard guard(events, slot);
    // Written only after "started" and flushed at once, so a reader of env.out sees it without
    // buffering delay.
    std::fprintf(env.out, "%s\n", kReadyLine);
    std::fflush(env.out);

    int failures = 0;
    MonoTime mark = env.clock.monotonic();
    Waiter& waiter = env.waiter;
    while (!waiter.cancelled()) {
        // A reported network change closes the sender before waiting, so nothing is sent while the
        // network differs.
        if (checkNetwork(config, env.network)) {
            events.write("network_paused", {}, "network_changed");
            slot.close();
            if (!resumeOnSameNetwork(config, env.network, slot, waiter)) {
                break;
            }
            events.write("network_restored");
            // continue re-checks the network from the top instead of going straight to a poll.
            continue;
        }

        // recover runs before every poll; a failure there skips the poll and is handled like a
        // poll failure.
        Status failure = engine.recover();
        if (!failure) {
            // The wall time just before the request is passed to execute along with the job's
            // remainingMs.
            const WallTime polledAt = env.clock.now();
            Result<std::optional<Job>> job = server.poll(config.agentId);
            if (!job) {
                failure = job.error();
            } else if (job->has_value()) {
                const Job& j = **job;
                failure = engine.execute(j.id, j.mac, j.remainingMs, j.setupComplete, polledAt);
            }
        }
        // A cancellation during recover, poll or execute leaves without logging the failure or
        // backing off.
        if (waiter.cancelled()) {
            break;
        }

        if (!failure) {
            if (failures > 0) {
                events.write("connection_restored");
            }
            const MonoTime now = env.clock.monotonic();
            if (now - mark > kHealthyMark) {
                events.write("poll_healthy");
                mark = now;
            }
            // A cancelled wait returns false and ends the loop; failures is cleared only after the
            // pause.
            if (!waiter.wait(kGoodPause)) {
                break;
            }
            failures = 0;
            continue;
        }

        events.write("poll_or_result_failed", {}, safeError(*failure));
        if (isFinal(*failure)) {
            return failure;
        }
        // Worked example: with failures at 0 the wait is 2 s, at 1 it is 4 s, at 2 it is 8 s, and
        // at 3 or more it is 16 s, each plus 0 to 999 ms of jitter.
        const int exponent = std::min(failures + 1, 4);
        const int jitter = env.jitterMs ? env.jitterMs() : randomJitter();
        if (!waiter.wait(std::chrono::seconds(1 << exponent) + std::chrono::milliseconds(jitter))) {
            break;
        }
        ++failures;
    }
    // Cancellation, seen by the loop or by a wait, is a normal end and returns no failure.
    return std::nullopt;
}

} // namespace wake
