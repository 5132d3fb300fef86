/*
 * Creates, checks and uses the private state directory. Directories are made with 0700 and must be
 * real directories with no group or other bits, owned by the effective user. StateDir then holds
 * the directory open, so reads, writes and the lock go through openat on that descriptor. Private
 * files are read only after fstat on the opened descriptor confirms type, mode, owner and size.
 * JSON is written to a randomly named temporary file, which is fsynced and renamed over the target
 * before the directory is fsynced; any failure removes the temporary. The lock is an exclusive
 * non-blocking flock on "process.lock".
 */
#include "state_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {

namespace {

// The group and other permission bits; any of them set makes a file or directory unsafe.
constexpr mode_t kPrivateBits = 0077;

/// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership without closing, as when the descriptor moves into a LockFile.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    /// Closes now and reports whether closing succeeded.
    bool close()
    {
        // Releasing first means the destructor never closes the descriptor a second time, even
        // when this close fails.
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

Status makeDirs(const std::string& path)
{
    // Parents first, each created with 0700; an existing one keeps its mode.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        // Worked example for "/a/b": directories are made at pos 2 ("/a") and pos 4 ("/a/b"). pos
        // starts at 1, so "/" itself is never made.
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        const std::string part = path.substr(0, pos);
        // EEXIST is accepted for any existing entry, which is why the final stat checks the type.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return fault("storage_failed");
        }
    }
    // Something that is not a directory (even through a link) cannot be made one.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fault("storage_failed");
    }
    return std::nullopt;
}

// Shared by privateDir (on lstat) and StateDir::open (on the descriptor's fstat), so both stages
// apply the same rules.
Status checkDirStat(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode) || (st.st_mode & kPrivateBits) != 0) {
        return fault("unsafe_state_directory");
    }
    if (st.st_uid != ::geteuid()) {
        return fault("unsafe_state_owner");
    }
    return std::nullopt;
}

Result<int> openDir(const std::string& path)
{
    // O_NOFOLLOW makes a symlink at the path fail the open, which is reported as an unsafe
    // directory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fault("unsafe_state_directory");
    }
    return fd;
}

Result<std::string> readPrivateAt(int dirfd, const std::string& name, std::size_t cap)
{
    // O_NONBLOCK: a FIFO planted at the name must not stall the open; it fails the type check.
    Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // ELOOP is what O_NOFOLLOW gives for a symlink at the name; other errors, ENOENT included,
        // keep their errno.
        if (errno == ELOOP) {
            return fault("unsafe_private_file");
        }
        return SystemError{errno};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return SystemError{errno};
    }
    // Checked on the descriptor, so the file examined is the same file that is read.
    if (!S_ISREG(st.st_mode) || (st.st_mode & kPrivateBits) != 0 || st.st_uid != ::geteuid() ||
        static_cast<std::size_t>(st.st_size) > cap) {
        return fault("unsafe_private_file");
    }
    std::string out;
    char buffer[8192];
    // One byte past the cap tells a file that grew after the check.
    while (out.size() <= cap) {
        // Worked example with cap 10: at most 11 bytes are requested in total, so an 11th byte
        // pushes out past the cap and fails below.
        const size_t want = std::min(sizeof buffer, cap + 1 - out.size());
        const ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            // An interrupted read is retried.
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    if (out.size() > cap) {
        return fault("unsafe_private_file");
    }
    return out;
}

std::string randomPart()
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out += digits[device() % 36];
    }
    return out;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

Status atomicJSONAt(int dirfd, const std::string& name, const Json& value)
{
    const Status failed = fault("storage_failed");
    const std::string text = jsonText(value, 2);
    std::string tempName;
    int raw = -1;
    // Up to eight names are tried. Only EEXIST, a name clash, moves on to another name; any other
    // error ends the write.
    for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
        tempName = ".write-" + randomPart();
        raw = ::openat(dirfd, tempName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST) {
            return failed;
        }
    }
    if (raw < 0) {
        return failed;
    }
    Fd fd(raw);
    // The temporary file goes on every way out; after the rename there is nothing to remove.
    struct TempGuard {
        int dirfd;
        // Refers to tempName, which is declared before the guard and so outlives it.
        const std::string& name;
        bool armed = true;
        ~TempGuard()
        {
            if (armed) {
                ::unlinkat(dirfd, name.c_str(), 0);
            }
        }
    } guard{dirfd, tempName};

    // fchmod sets 0600 whatever the umask was. fsync makes the data durable before the rename, and
    // the close result is checked as well.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        !fd.close()) {
        return failed;
    }
    // renameat replaces name in one step, so a reader sees either the old content or the new.
    if (::renameat(dirfd, tempName.c_str(), dirfd, name.c_str()) != 0) {
        return failed;
    }
    guard.armed = false;
    // Flushing the directory makes the rename durable; a failure here still leaves the new file in
    // place.
    if (::fsync(dirfd) != 0) {
        return failed;
    }
    return std::nullopt;
}

Result<LockFile> lockAt(int dirfd)
{
    // O_NONBLOCK keeps a FIFO at the name from stalling the open; the regular-file check then
    // rejects it. A missing file is created at 0600.
    Fd fd(::openat(dirfd, "process.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   0600));
    if (fd.get() < 0) {
        return fault("unsafe_lock");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fault("unsafe_lock");
    }
    // With LOCK_NB, a second process gets EWOULDBLOCK at once and reports "already_running"
    // instead of waiting.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return fault(errno == EWOULDBLOCK ? "already_running" : "unsafe_lock");
    }
    // The lock is held as long as the LockFile keeps this descriptor open.
    return LockFile(fd.release());
}

} // namespace

// Closes any descriptor already held before taking the other's; self-assignment changes nothing.
LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

LockFile::~LockFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Status privateDir(const std::string& path)
{
    if (path.empty()) {
        return fault("storage_failed");
    }
    // makeDirs checks with stat, which follows links. The lstat below sees a symlink at the path
    // itself, and checkDirStat rejects it as not a directory.
    if (Status failed = makeDirs(path)) {
        return failed;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return fault("unsafe_state_directory");
    }
    return checkDirStat(st);
}

Result<StateDir> StateDir::open(const std::string& path)
{
    if (Status failed = privateDir(path)) {
        return *failed;
    }
    Result<int> fd = openDir(path);
    if (!fd) {
        return fd.error();
    }
    // Built before the checks, so its destructor closes the descriptor if a check fails.
    StateDir dir(path, *fd);
    struct stat st {};
    // Checked again on the opened descriptor, so a swap between privateDir and the open is caught.
    if (::fstat(dir.m_fd, &st) != 0) {
        return fault("unsafe_state_directory");
    }
    if (Status failed = checkDirStat(st)) {
        return *failed;
    }
    return dir;
}

StateDir::StateDir(StateDir&& other) noexcept : m_path(std::move(other.m_path)), m_fd(other.m_fd)
{
    other.m_fd = -1;
}

StateDir& StateDir::operator=(StateDir&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_path = std::move(other.m_path);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

StateDir::~StateDir()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<LockFile> StateDir::lock() const
{
    return lockAt(m_fd);
}

Result<std::string> StateDir::readPrivate(const std::string& name, std::size_t cap) const
{
    return readPrivateAt(m_fd, name, cap);
}

Status StateDir::atomicJSON(const std::string& name, const Json& value) const
{
    return atomicJSONAt(m_fd, name, value);
}

Result<LockFile> lockDir(const std::string& path)
{
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        return fault("unsafe_lock");
    }
    return lockAt(dir.get());
}

// Worked example: "state.json" is read from ".", "/x" from "/", and "/a/b" from "/a". Only the
// final name is opened without following a link.
Result<std::string> readPrivate(const std::string& path, std::size_t cap)
{
    const size_t slash = path.rfind('/');
    const std::string dirPath =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Fd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return SystemError{errno};
    }
    return readPrivateAt(dir.get(), name, cap);
}

Status atomicJSON(const std::string& directory, const std::string& name, const Json& value)
{
    // The directory is opened only to anchor openat, renameat and the directory fsync.
    Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return fault("storage_failed");
    }
    return atomicJSONAt(dir.get(), name, value);
}

} // namespace wake
