#pragma once

#include "json_text.h"
#include "lock_file.h"
#include "result.h"

#include <cstddef>
#include <string>

namespace wake {

/// Creates the state directory (and missing parents) with 0700 when missing and checks it:
/// a real directory, no group or other bits, owned by the effective user.
/// "storage_failed", "unsafe_state_directory" or "unsafe_state_owner".
Status privateDir(const std::string& path);

/// Takes the directory's process lock; "unsafe_lock" or "already_running".
Result<LockFile> lockDir(const std::string& path);

/// Reads a private file: opened without following a link, then checked on the open descriptor
/// (regular, no group or other bits, our own, at most `cap` bytes). A file that cannot be opened
/// (a missing one included) gives the SystemError; a link or an unsafe file
/// "unsafe_private_file".
Result<std::string> readPrivate(const std::string& path, std::size_t cap);

/// Writes `value` as indented JSON through a ".write-" temporary file at 0600, flushed, renamed
/// over `name` and the directory flushed. "storage_failed"; no temporary file is left.
Status atomicJSON(const std::string& directory, const std::string& name, const Json& value);

/// The checked state directory, held open: every state file is reached relative to this
/// descriptor, so a directory swapped after the check cannot redirect a read or a write.
class StateDir {
public:
    /// privateDir, then the directory opened without following a link and checked again on
    /// the descriptor.
    static Result<StateDir> open(const std::string& path);

    StateDir(StateDir&& other) noexcept;
    StateDir& operator=(StateDir&& other) noexcept;
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;
    ~StateDir();

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd; }

    Result<LockFile> lock() const;
    Result<std::string> readPrivate(const std::string& name, std::size_t cap) const;
    Status atomicJSON(const std::string& name, const Json& value) const;

private:
    StateDir(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    std::string m_path;
    int m_fd = -1;
};

} // namespace wake
