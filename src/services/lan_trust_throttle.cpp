#include "services/lan_trust_throttle.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tessivo {

LanTrustThrottle::LanTrustThrottle(Limits limits) : m_limits(limits) {}

qint64 LanTrustThrottle::delayAfter(int failures) const
{
    if (failures <= 0) {
        return 0;
    }
    const qint64 max = m_limits.max.count();
    qint64 delay = m_limits.base.count();
    for (int i = 1; i < failures && delay < max; ++i) {
        delay *= 2;
    }
    return std::min(delay, max);
}

double LanTrustThrottle::unitsAt(qint64 nowMs) const
{
    if (!m_started) {
        return m_limits.ceilingBurst;
    }
    if (nowMs <= m_refilledMs) {
        return m_units;
    }
    const double refilled = double(nowMs - m_refilledMs) * m_limits.ceilingPerSecond / 1000.0;
    return std::min<double>(m_limits.ceilingBurst, m_units + refilled);
}

void LanTrustThrottle::refill(qint64 nowMs)
{
    m_units = unitsAt(nowMs);
    m_started = true;
    m_refilledMs = std::max(m_refilledMs, nowMs);
}

bool LanTrustThrottle::forgettable(const Entry& entry)
{
    return entry.failures == 0 && !entry.lastSuccessMs && entry.refusals == 0 && !entry.checking &&
           entry.waiting == 0;
}

void LanTrustThrottle::forgetOld(qint64 nowMs)
{
    const qint64 forget = m_limits.forget.count();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& entry = it.value();
        if (entry.failures > 0 && nowMs - entry.lastFailureMs > forget) {
            entry.failures = 0;
            entry.nextCheckMs = 0;
        }
        if (entry.lastSuccessMs && nowMs - *entry.lastSuccessMs > forget) {
            entry.lastSuccessMs.reset();
        }
        if (entry.refusals > 0 && nowMs - entry.lastRefusalMs > m_limits.refusalForget.count()) {
            entry.refusals = 0;
        }
        if (forgettable(entry)) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void LanTrustThrottle::settle(const QString& address)
{
    const auto it = m_entries.find(address);
    if (it != m_entries.end() && forgettable(*it)) {
        m_entries.erase(it);
    }
}

bool LanTrustThrottle::dropSoftEntry()
{
    auto stalest = m_entries.end();
    auto lastSeen = [](const Entry& entry) {
        return std::max(entry.lastRefusalMs, entry.lastSuccessMs.value_or(0));
    };
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->failures == 0 && !it->checking && it->waiting == 0 &&
            (stalest == m_entries.end() || lastSeen(*it) < lastSeen(*stalest))) {
            stalest = it;
        }
    }
    if (stalest == m_entries.end()) {
        return false;
    }
    m_entries.erase(stalest);
    return true;
}

qsizetype LanTrustThrottle::indexOf(AttemptId id) const
{
    for (qsizetype i = 0; i < m_attempts.size(); ++i) {
        if (m_attempts[i].id == id) {
            return i;
        }
    }
    return -1;
}

bool LanTrustThrottle::eligible(const Attempt& attempt, qint64 nowMs) const
{
    if (attempt.granted || !attempt.tracked || nowMs >= attempt.arrivedMs + m_limits.hold.count()) {
        return false;
    }
    const auto it = m_entries.constFind(attempt.address);
    return it != m_entries.cend() && !it->checking && it->nextCheckMs <= nowMs;
}

LanTrustThrottle::AttemptId LanTrustThrottle::enqueue(const QString& address, qint64 nowMs)
{
    forgetOld(nowMs);
    Attempt attempt{m_nextId++, address, nowMs};
    auto it = m_entries.find(address);
    if (it == m_entries.end() && m_entries.size() >= m_limits.maxTracked && !dropSoftEntry()) {
        attempt.tracked = false;
    } else {
        if (it == m_entries.end()) {
            it = m_entries.insert(address, Entry{});
        }
        it->waiting += 1;
    }
    m_attempts.append(attempt);
    return attempt.id;
}

QList<LanTrustThrottle::AttemptId> LanTrustThrottle::grant(qint64 nowMs)
{
    refill(nowMs);
    QList<AttemptId> granted;
    while (m_units >= 1.0) {
        qsizetype best = -1;
        auto rank = [this](const Attempt& attempt) {
            const Entry entry = m_entries.value(attempt.address);
            return std::tuple(entry.failures, entry.lastSuccessMs ? 0 : 1, entry.refusals,
                              attempt.arrivedMs, attempt.id);
        };
        for (qsizetype i = 0; i < m_attempts.size(); ++i) {
            const Attempt& attempt = m_attempts.at(i);
            if (eligible(attempt, nowMs) &&
                (best < 0 || rank(attempt) < rank(m_attempts.at(best)))) {
                best = i;
            }
        }
        if (best < 0) {
            break;
        }
        Attempt& chosen = m_attempts[best];
        chosen.granted = true;
        m_entries[chosen.address].checking = true;
        m_units -= 1.0;
        granted.append(chosen.id);
    }
    return granted;
}

std::optional<qint64> LanTrustThrottle::nextGrantMs(qint64 nowMs) const
{
    const double units = unitsAt(nowMs);
    const qint64 unitAt =
        units >= 1.0
            ? nowMs
            : nowMs + qint64(std::ceil((1.0 - units) * 1000.0 / m_limits.ceilingPerSecond));
    std::optional<qint64> next;
    for (const Attempt& attempt : m_attempts) {
        const auto it = m_entries.constFind(attempt.address);
        if (attempt.granted || !attempt.tracked || it == m_entries.cend() || it->checking) {
            continue;
        }
        const qint64 at = std::max({nowMs, it->nextCheckMs, unitAt});
        if (at < attempt.arrivedMs + m_limits.hold.count()) {
            next = std::min(next.value_or(at), at);
        }
    }
    return next;
}

bool LanTrustThrottle::granted(AttemptId id) const
{
    const qsizetype index = indexOf(id);
    return index >= 0 && m_attempts[index].granted;
}

void LanTrustThrottle::withdraw(AttemptId id, qint64 nowMs, bool refused)
{
    const qsizetype index = indexOf(id);
    if (index < 0) {
        return;
    }
    const Attempt attempt = m_attempts.takeAt(index);
    if (!attempt.tracked) {
        return;
    }
    Entry& entry = m_entries[attempt.address];
    entry.waiting -= 1;
    if (attempt.granted) {
        entry.checking = false;
        m_units = std::min<double>(m_limits.ceilingBurst, m_units + 1.0);
    } else if (refused) {
        entry.refusals += 1;
        entry.lastRefusalMs = nowMs;
    }
    settle(attempt.address);
}

LanTrustThrottle::Entry* LanTrustThrottle::endCheck(AttemptId id)
{
    const qsizetype index = indexOf(id);
    if (index < 0) {
        return nullptr;
    }
    const Attempt attempt = m_attempts.takeAt(index);
    Entry& entry = m_entries[attempt.address];
    entry.waiting -= 1;
    entry.checking = false;
    entry.refusals = 0;
    return &entry;
}

void LanTrustThrottle::failed(AttemptId id, qint64 nowMs)
{
    if (Entry* entry = endCheck(id)) {
        entry->failures += 1;
        entry->lastFailureMs = nowMs;
        entry->nextCheckMs = nowMs + delayAfter(entry->failures);
    }
}

void LanTrustThrottle::succeeded(AttemptId id, qint64 nowMs)
{
    if (Entry* entry = endCheck(id)) {
        entry->failures = 0;
        entry->nextCheckMs = 0;
        entry->lastSuccessMs = nowMs;
        m_units = std::min<double>(m_limits.ceilingBurst, m_units + 1.0);
    }
}

} // namespace tessivo
