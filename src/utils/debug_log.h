#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace tessivo {

/// The bracketed tags a diagnostic line starts with.
namespace tags {
inline const QString app = QStringLiteral("[Tessivo]");
inline const QString capture = QStringLiteral("[TessivoCapture]");
inline const QString mobileHost = QStringLiteral("[tessivo-host]");
} // namespace tags

/// Prints one diagnostic line "<tag> <text>" to stderr. Every line passes
/// `redact()`. Throttled so a hot loop cannot flood the console: a line equal
/// to the previous one within the collapse window is counted, not printed,
/// and beyond the per-second budget lines are dropped and counted; both
/// counts are printed with the next line that gets through. A line that
/// comes again later (a failure of a loop that retries) is printed once,
/// then only as a count of its repeats, each count twice as long after the
/// one before; after a long enough silence it prints anew. Safe to call
/// from any thread.
void debugPrint(const QString& tag, const QString& text);

/// The same for a line that carries its own prefix (or none).
void debugPrint(const QString& line);

struct DebugThrottle {
    int maxLinesPerSecond = 200;
    std::chrono::milliseconds collapseWindow{1000};
    /// How long after its first printing a repeated line's count is first
    /// printed; each later count waits twice as long, up to the longest.
    std::chrono::milliseconds repeatFirstCount{10000};
    std::chrono::milliseconds repeatLongestCount{3600000};
    /// A line not seen for this long is printed again when it comes back;
    /// zero prints every repeat (tests that read each line).
    std::chrono::milliseconds repeatForgetAfter{600000};
};

/// Test hook: while alive, lines go to `sink` instead of stderr, with the
/// given throttle and a clock in milliseconds the test controls (monotonic
/// time when none is given). Restores the previous state when destroyed.
/// The sink runs under the printer's lock and must not print itself.
class DebugLogCapture {
public:
    using Sink = std::function<void(const QString& line)>;
    explicit DebugLogCapture(Sink sink, DebugThrottle throttle = {},
                             std::function<qint64()> clock = {});
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;
};

} // namespace tessivo
