#pragma once

#include "json_text.h"
#include "result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace wake {

/// One request as the journal keeps it.
struct Entry {
    std::int64_t expiresMs = 0;
    /// "reserved", "sent" or "failed".
    std::string phase;
    std::string error;
    int packets = 0;
    bool receiptAcknowledged = false;
};

/// Every request this agent has taken on, by request id (kept in ascending order, as written).
struct Journal {
    std::map<std::string, Entry> requests;
};

inline constexpr std::size_t kJournalMaxEntries = 2048;
inline constexpr std::size_t kJournalFileCap = 1'048'576;

/// Decodes journal.json; "journal_corrupt" for anything but an object whose "requests" (absent
/// means empty) maps at most 2048 valid ids to entries with a known phase.
Result<Journal> decodeJournal(std::string_view text);

/// The journal as it is written: "requests" by ascending id, entry members in fixed order,
/// "error" left out when empty.
Json journalJson(const Journal& journal);

} // namespace wake
