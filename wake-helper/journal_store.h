#pragma once

#include "journal.h"
#include "result.h"

#include <optional>
#include <string>

namespace wake {

class StateDir;

/// Where the journal lives between runs. Both calls block on the disk.
class JournalStore {
public:
    virtual ~JournalStore() = default;
    /// The stored text; nullopt when there is none yet. Other failures as they are
    /// ("unsafe_private_file", a SystemError).
    virtual Result<std::optional<std::string>> read() = 0;
    /// Replaces the stored journal durably; "storage_failed".
    virtual Status write(const Json& journal) = 0;
};

/// journal.json of the state directory, through the private reader and the atomic writer.
class StateJournalStore : public JournalStore {
public:
    explicit StateJournalStore(const StateDir& dir) : m_dir(dir) {}
    Result<std::optional<std::string>> read() override;
    Status write(const Json& journal) override;

private:
    const StateDir& m_dir;
};

/// Reads and decodes the journal once at the start of a run: missing gives an empty journal.
Result<Journal> loadJournal(JournalStore& store);

} // namespace wake
