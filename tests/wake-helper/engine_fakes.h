#pragma once

#include "event_sink.h"
#include "journal_store.h"
#include "server_api.h"

#include <functional>
#include <string>
#include <vector>

namespace wake::test {

/// Thrown by the fakes at a chosen step to stand for the process dying there.
struct Crash {};

/// Counts the steps around every save, packet and server call; throws Crash at `crashAt`.
struct CrashPlan {
    int step = 0;
    int crashAt = -1;
    void point()
    {
        if (++step == crashAt) {
            throw Crash{};
        }
    }
};

/// The journal file as an in-memory "disk" that survives a crash.
class FakeStore : public JournalStore {
public:
    explicit FakeStore(CrashPlan* plan = nullptr) : m_plan(plan) {}
    Result<std::optional<std::string>> read() override { return disk; }
    Status write(const Json& journal) override
    {
        step();
        ++writes;
        if (failWritesFrom >= 0 && writes >= failWritesFrom) {
            return fault("storage_failed");
        }
        disk = jsonText(journal, 2);
        step();
        return std::nullopt;
    }
    /// The entry for `id` as it is on disk; null when none.
    std::optional<Json> onDisk(const std::string& id) const
    {
        if (!disk) {
            return std::nullopt;
        }
        const Json j = Json::parse(*disk);
        if (!j["requests"].contains(id)) {
            return std::nullopt;
        }
        return j["requests"][id];
    }

    std::optional<std::string> disk;
    int writes = 0;
    /// The n-th write (1-based) and all later ones fail; -1 never.
    int failWritesFrom = -1;

private:
    void step()
    {
        if (m_plan) {
            m_plan->point();
        }
    }
    CrashPlan* m_plan;
};

/// A scripted wake service that records every call.
class FakeServer : public ServerApi {
public:
    explicit FakeServer(CrashPlan* plan = nullptr) : m_plan(plan) {}

    struct Call {
        std::string what;
        std::string id;
        std::string phase;
        std::string code;
    };

    Result<AgentCredentials> registerAgent(const std::string&) override { return fault("unused"); }
    Status deleteAgent(const std::string&) override { return fault("unused"); }
    Result<std::optional<Job>> poll(const std::string&) override
    {
        ++polls;
        if (pollReply) {
            return pollReply(polls);
        }
        return std::optional<Job>();
    }
    Result<std::int64_t> authorizeSend(const std::string& id) override
    {
        step();
        calls.push_back({"authorize", id, "", ""});
        Result<std::int64_t> r = authorize ? authorize() : Result<std::int64_t>(std::int64_t(2000));
        step();
        return r;
    }
    Status postResult(const std::string& id, const std::string& phase,
                      const std::string& code) override
    {
        step();
        calls.push_back({"result", id, phase, code});
        Status r = result ? result() : Status();
        step();
        return r;
    }
    Result<std::vector<TargetRecord>> targets() override { return fault("unused"); }
    Result<std::vector<RequestRecord>> requests(const std::string&) override
    {
        return fault("unused");
    }

    int count(const std::string& what) const
    {
        int n = 0;
        for (const Call& c : calls) {
            n += c.what == what;
        }
        return n;
    }

    /// The reply to the n-th poll (1-based); 204 when unset.
    std::function<Result<std::optional<Job>>(int)> pollReply;
    int polls = 0;
    std::function<Result<std::int64_t>()> authorize;
    std::function<Status()> result;
    std::vector<Call> calls;

private:
    void step()
    {
        if (m_plan) {
            m_plan->point();
        }
    }
    CrashPlan* m_plan;
};

/// Keeps every event as "name|request|code|packets".
class RecordingSink : public EventSink {
public:
    void write(std::string_view event, std::string_view requestId, std::string_view code,
               int packets) override
    {
        lines.push_back(std::string(event) + "|" + std::string(requestId) + "|" +
                        std::string(code) + "|" + std::to_string(packets));
    }
    std::vector<std::string> lines;
};

} // namespace wake::test
