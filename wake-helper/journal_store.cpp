/*
 * Keeps the journal in journal.json of the state directory. read caps the file at kJournalFileCap
 * and turns only a missing file into nullopt. loadJournal maps that nullopt to an empty journal
 * and hands any text to decodeJournal.
 */
#include "journal_store.h"

#include "state_dir.h"

#include <cerrno>

namespace wake {

Result<std::optional<std::string>> StateJournalStore::read()
{
    Result<std::string> text = m_dir.readPrivate("journal.json", kJournalFileCap);
    if (!text) {
        if (isSystemError(text.error(), ENOENT)) {
            return std::optional<std::string>();
        }
        return text.error();
    }
    return std::optional<std::string>(std::move(*text));
}

Status StateJournalStore::write(const Json& journal)
{
    return m_dir.atomicJSON("journal.json", journal);
}

Result<Journal> loadJournal(JournalStore& store)
{
    Result<std::optional<std::string>> text = store.read();
    if (!text) {
        return text.error();
    }
    if (!*text) {
        return Journal{};
    }
    return decodeJournal(**text);
}

} // namespace wake
