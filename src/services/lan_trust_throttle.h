#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tessivo {

/// How access-password checks are spaced, per address and across all.
struct LanTrustThrottleLimits {
    /// The wait after an address's first failure, doubled for every further
    /// one up to the maximum.
    std::chrono::milliseconds base{500};
    std::chrono::milliseconds max{30000};
    /// An address's failures are forgotten this long after the last one;
    /// so is a right password given from it.
    std::chrono::milliseconds forget{std::chrono::minutes(15)};
    /// An attempt waits at most this long for its check, and every refused
    /// attempt, checked or not, is answered exactly this long after it
    /// came, so the answer tells nothing but "refused". Well under what a
    /// viewer waits for its answer (15 s).
    std::chrono::milliseconds hold{2000};
    /// Checks of all addresses together: at most `ceilingBurst` in a row,
    /// refilled at `ceilingPerSecond`. A right password gives its unit back.
    double ceilingPerSecond = 4.0;
    int ceilingBurst = 4;
    /// Attempts an address had refused unchecked are remembered this long
    /// (they put it behind addresses that asked less often).
    std::chrono::milliseconds refusalForget{std::chrono::minutes(1)};
    /// Addresses remembered at once. A failure needs a check, so failures
    /// come no faster than the ceiling and each is forgotten after `forget`:
    /// this is well above what that leaves. A live penalty is never dropped
    /// to make room, only what merely orders the queue; an address that
    /// still finds the table full waits unchecked.
    qsizetype maxTracked = 8192;
};

/// Password checking that protects without locking out. Attempts queue for
/// a check; an address has at most one check at a time and, after wrong
/// passwords, waits between checks; all addresses together stay under a
/// ceiling. When more wait than the ceiling lets through, the addresses
/// with the fewest failures go first, then those that gave the right
/// password lately, then those that had the fewest attempts refused
/// unchecked lately: so a guesser, from however many addresses, soon queues
/// behind the owner. An attempt not checked within the hold is
/// refused unchecked. Pure bookkeeping on the caller's monotonic ms.
class LanTrustThrottle {
public:
    using Limits = LanTrustThrottleLimits;
    using AttemptId = quint64;

    explicit LanTrustThrottle(Limits limits = {});

    const Limits& limits() const { return m_limits; }

    /// A new attempt from `address`, waiting for its check.
    AttemptId enqueue(const QString& address, qint64 nowMs);
    /// The waiting attempts whose check may run now, best first; each holds
    /// its address's place and a unit of the ceiling until it is settled.
    QList<AttemptId> grant(qint64 nowMs);
    /// When grant() may next give an attempt, or none while nothing can
    /// come before a running check settles.
    std::optional<qint64> nextGrantMs(qint64 nowMs) const;
    bool granted(AttemptId id) const;

    /// The attempt ends without a check (its time ran out: `refused`; its
    /// peer left, hosting stopped): no failure is held against its address
    /// and a granted unit is given back. A refusal only puts the address
    /// behind others of its rank for a while.
    void withdraw(AttemptId id, qint64 nowMs, bool refused);
    /// The checked password was wrong: the address waits longer next time.
    void failed(AttemptId id, qint64 nowMs);
    /// The checked password was right: the address starts afresh, first in line.
    void succeeded(AttemptId id, qint64 nowMs);

    /// The wait after `failures` wrong passwords.
    qint64 delayAfter(int failures) const;
    /// Addresses remembered now.
    qsizetype trackedCount() const { return m_entries.size(); }

private:
    struct Entry {
        int failures = 0;
        qint64 nextCheckMs = 0;
        qint64 lastFailureMs = 0;
        std::optional<qint64> lastSuccessMs;
        int refusals = 0;
        qint64 lastRefusalMs = 0;
        bool checking = false;
        int waiting = 0;
    };
    struct Attempt {
        AttemptId id = 0;
        QString address;
        qint64 arrivedMs = 0;
        bool granted = false;
        /// False when the table was full: it is never checked.
        bool tracked = true;
    };

    /// The ceiling's units at `nowMs`, refilled since the last grant.
    double unitsAt(qint64 nowMs) const;
    void refill(qint64 nowMs);
    /// Nothing about the address is left to remember.
    static bool forgettable(const Entry& entry);
    void forgetOld(qint64 nowMs);
    /// Drops the address's entry when nothing about it is left to remember.
    void settle(const QString& address);
    /// Makes room for one entry by dropping the stalest that holds no
    /// penalty and nothing in flight; false when there is none.
    bool dropSoftEntry();
    qsizetype indexOf(AttemptId id) const;
    /// Takes a granted attempt out after its check; its address's entry,
    /// or none when the attempt is unknown.
    Entry* endCheck(AttemptId id);
    bool eligible(const Attempt& attempt, qint64 nowMs) const;

    Limits m_limits;
    QHash<QString, Entry> m_entries;
    QList<Attempt> m_attempts;
    AttemptId m_nextId = 1;
    double m_units = 0;
    qint64 m_refilledMs = 0;
    bool m_started = false;
};

} // namespace tessivo
