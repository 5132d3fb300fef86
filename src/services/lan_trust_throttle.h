#pragma once

#include <QHash>
#include <QString>

#include <chrono>

namespace tessivo {

/// How wrong access passwords from one address are spaced.
struct LanTrustThrottleLimits {
    /// The wait after the first failure, doubled for every further one up
    /// to the maximum.
    std::chrono::milliseconds base{500};
    std::chrono::milliseconds max{30000};
    /// An address's failures are forgotten this long after the last one.
    std::chrono::milliseconds forget{std::chrono::minutes(15)};
    /// An attempt whose address has at most this long left to wait is held
    /// until then and checked; one with longer is refused at once. Well
    /// under what a viewer waits for its answer (15 s).
    std::chrono::milliseconds hold{3000};
    /// Addresses remembered at once; the stalest goes first.
    qsizetype maxTracked = 4096;
};

/// Password spacing per source address that protects without locking out:
/// at most one check per address runs (or waits) at a time, an attempt
/// that comes too early is refused unchecked (so it tells nothing and costs
/// nothing), and the right password is taken on the first attempt after
/// the wait. Pure bookkeeping on the caller's monotonic milliseconds.
class LanTrustThrottle {
public:
    using Limits = LanTrustThrottleLimits;

    enum class Verdict {
        /// Check the password now; the address's place is taken.
        Check,
        /// Wait `holdMs`, then check; the place is taken meanwhile.
        Hold,
        /// Answer as for a wrong password, without checking it.
        Refuse,
    };
    struct Admission {
        Verdict verdict = Verdict::Check;
        qint64 holdMs = 0;
    };

    explicit LanTrustThrottle(Limits limits = {}) : m_limits(limits) {}

    Admission admit(const QString& address, qint64 nowMs);
    /// The attempt that held the place ended unchecked (its peer left, the
    /// server went stale): no failure is counted.
    void release(const QString& address);
    /// The checked password was wrong: the place is freed and the next
    /// check waits longer.
    void failed(const QString& address, qint64 nowMs);
    /// The checked password was right: the address starts afresh.
    void succeeded(const QString& address);

    /// The wait after `failures` wrong passwords.
    qint64 delayAfter(int failures) const;

private:
    struct Entry {
        int failures = 0;
        qint64 nextCheckMs = 0;
        qint64 lastFailureMs = 0;
        bool busy = false;
    };

    void forgetOld(qint64 nowMs);

    Limits m_limits;
    QHash<QString, Entry> m_entries;
};

} // namespace tessivo
