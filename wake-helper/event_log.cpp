/*
 * Appends JSON event lines to events.jsonl in the state directory. write formats a line with the
 * clock's time and hands it to append. append checks that any existing file is a regular file
 * private to its owner, and renames it onto events.previous.jsonl once it exceeds 262,144 bytes.
 * It then opens the file without following links and checks the descriptor again. Only the first
 * failure in a run of consecutive failures is reported on the notice stream.
 */
#include "event_log.h"

#include "json_text.h"
#include "state_dir.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wake {

namespace {

constexpr off_t kRotateAbove = 262144;
constexpr const char* kCurrent = "events.jsonl";
constexpr const char* kPrevious = "events.previous.jsonl";

} // namespace

// Splits nanoseconds into seconds and a non-negative fraction. Example: -1 ns becomes second -1
// with fraction 999,999,999, printed as the second before the epoch with ".999999999".
std::string rfc3339Nano(WallTime time)
{
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    std::int64_t secs = ns / 1000000000;
    std::int64_t frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = base;
    // A whole second prints no fraction; 1.5 s gives ".5".
    if (frac != 0) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
        std::string f = digits;
        while (!f.empty() && f.back() == '0') {
            f.pop_back();
        }
        out += "." + f;
    }
    return out + "Z";
}

std::string eventLine(WallTime time, std::string_view event, std::string_view requestId,
                      std::string_view code, int packets)
{
    Json e;
    e["time"] = rfc3339Nano(time);
    e["event"] = std::string(event);
    // Empty texts and a zero packet count are left out of the line.
    if (!requestId.empty()) {
        e["request_id"] = std::string(requestId);
    }
    if (!code.empty()) {
        e["code"] = std::string(code);
    }
    if (packets != 0) {
        e["packets"] = packets;
    }
    return jsonText(e);
}

void EventLog::write(std::string_view event, std::string_view requestId, std::string_view code,
                     int packets)
{
    const bool ok = append(eventLine(m_clock.now(), event, requestId, code, packets) + "\n");
    // Only a change from success to failure prints the notice. m_failed is updated on every call,
    // so one success re-arms it.
    if (!ok && !m_failed && m_notice) {
        std::fputs("诊断日志暂不可写（log_write_failed），请检查日志目录权限和空间。\n", m_notice);
        std::fflush(m_notice);
    }
    m_failed = !ok;
}

bool EventLog::append(const std::string& line)
{
    const int dir = m_dir.fd();
    struct stat st {};
    if (::fstatat(dir, kCurrent, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Any group or other permission bit, or a non-regular file, fails the write instead of
        // appending to it.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0077) != 0) {
            return false;
        }
        // The rename replaces any earlier previous file, so only one older generation is kept.
        if (st.st_size > kRotateAbove && ::renameat(dir, kCurrent, dir, kPrevious) != 0) {
            return false;
        }
    }
    // New files get mode 0600. O_NONBLOCK makes opening a FIFO with no reader fail instead of
    // block.
    const int fd = ::openat(
        dir, kCurrent, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return false;
    }
    // Checked again on the descriptor: the name may have been replaced after the status read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) == 0;
    if (ok) {
        ssize_t n;
        // Retries only on EINTR. A short write counts as a failure and is not resumed.
        do {
            n = ::write(fd, line.data(), line.size());
        } while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(line.size());
    }
    // A failed close also fails the write.
    return ::close(fd) == 0 && ok;
}

} // namespace wake
