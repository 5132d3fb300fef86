/*
 * Turns journal text into a Journal and back. decodeJournal parses with parseJson and reads each
 * entry through JsonReader. The first bad entry rejects the whole text, so a partial journal is
 * never kept. journalJson walks the std::map, so ids are written in ascending order.
 */
#include "journal.h"

#include "id_pattern.h"
#include "json_reader.h"

namespace wake {

Result<Journal> decodeJournal(std::string_view text)
{
    const Error corrupt = fault("journal_corrupt");
    std::optional<Json> value = parseJson(text);
    // Only an object is a journal; null or any other value is damage, not an empty journal.
    if (!value || !value->is_object()) {
        return corrupt;
    }
    Journal journal;
    const Json* requests = JsonReader(*value).member("requests");
    if (!requests) {
        return journal;
    }
    if (!requests->is_object() || requests->size() > kJournalMaxEntries) {
        return corrupt;
    }
    for (auto it = requests->begin(); it != requests->end(); ++it) {
        if (!matchesIdPattern(it.key()) || !it.value().is_object()) {
            return corrupt;
        }
        Entry e;
        std::int64_t packets = 0;
        // Missing or null members keep the Entry defaults, so {"phase":"sent"} decodes with
        // packets 0 and receiptAcknowledged false. A missing phase stays empty, matches none of
        // the three phases and is refused.
        if (!JsonReader(it.value())
                 .integer("expires_ms", e.expiresMs)
                 .text("phase", e.phase)
                 .text("error", e.error)
                 .integer("packets", packets)
                 .boolean("receipt_acknowledged", e.receiptAcknowledged)
                 .ok() ||
            (e.phase != "reserved" && e.phase != "sent" && e.phase != "failed") ||
            packets < INT32_MIN || packets > INT32_MAX) {
            return corrupt;
        }
        // The range check above keeps this narrowing exact; for example, 3000000000 is refused
        // instead of wrapping.
        e.packets = static_cast<int>(packets);
        journal.requests[it.key()] = std::move(e);
    }
    return journal;
}

Json journalJson(const Journal& journal)
{
    Json requests = Json::object();
    for (const auto& [id, e] : journal.requests) {
        Json entry;
        entry["expires_ms"] = e.expiresMs;
        entry["phase"] = e.phase;
        // An empty error is left out, and on reading a missing member keeps the empty default, so
        // the entry decodes back the same.
        if (!e.error.empty()) {
            entry["error"] = e.error;
        }
        entry["packets"] = e.packets;
        entry["receipt_acknowledged"] = e.receiptAcknowledged;
        requests[id] = std::move(entry);
    }
    Json out;
    out["requests"] = std::move(requests);
    return out;
}

} // namespace wake
