#pragma once

#include "clock.h"
#include "event_sink.h"

#include <cstdio>
#include <string>

namespace wake {

class StateDir;

/// The append-only diagnostic log events.jsonl of a state directory, one JSON line per event,
/// renamed to events.previous.jsonl once it grew past 262,144 bytes. A failed write prints one
/// notice on `notice` per run of consecutive failures and is otherwise swallowed.
class EventLog : public EventSink {
public:
    EventLog(const StateDir& dir, const Clock& clock, std::FILE* notice = stderr)
        : m_dir(dir), m_clock(clock), m_notice(notice)
    {
    }

    void write(std::string_view event, std::string_view requestId = {}, std::string_view code = {},
               int packets = 0) override;

    /// The last write failed.
    bool failed() const { return m_failed; }

private:
    bool append(const std::string& line);

    const StateDir& m_dir;
    const Clock& m_clock;
    std::FILE* m_notice;
    bool m_failed = false;
};

/// One event line without its "\n".
std::string eventLine(WallTime time, std::string_view event, std::string_view requestId,
                      std::string_view code, int packets);

/// UTC RFC 3339 with the second's fraction to nanoseconds, trailing zeros dropped, and "Z".
std::string rfc3339Nano(WallTime time);

} // namespace wake
