#pragma once

namespace wake {

/// The open process.lock carrying the directory's exclusive lock. Closing it (destruction)
/// releases the lock. Move-only.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(int fd) : m_fd(fd) {}
    LockFile(LockFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace wake
