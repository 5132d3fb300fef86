#include "services/lan_trust_throttle.h"

#include <algorithm>

namespace tessivo {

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

void LanTrustThrottle::forgetOld(qint64 nowMs)
{
    const qint64 forget = m_limits.forget.count();
    m_entries.removeIf([nowMs, forget](const auto& entry) {
        return !entry.value().busy && nowMs - entry.value().lastFailureMs > forget;
    });
}

LanTrustThrottle::Admission LanTrustThrottle::admit(const QString& address, qint64 nowMs)
{
    forgetOld(nowMs);
    auto it = m_entries.find(address);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_limits.maxTracked) {
            const auto stalest = std::min_element(
                m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
                    return !a.busy && (b.busy || a.lastFailureMs < b.lastFailureMs);
                });
            if (stalest != m_entries.end() && !stalest->busy) {
                m_entries.erase(stalest);
            }
        }
        it = m_entries.insert(address, Entry{});
    }
    Entry& entry = it.value();
    if (entry.busy) {
        return {Verdict::Refuse, 0};
    }
    const qint64 wait = entry.nextCheckMs - nowMs;
    if (wait > m_limits.hold.count()) {
        return {Verdict::Refuse, 0};
    }
    entry.busy = true;
    return wait > 0 ? Admission{Verdict::Hold, wait} : Admission{Verdict::Check, 0};
}

void LanTrustThrottle::release(const QString& address)
{
    const auto it = m_entries.find(address);
    if (it == m_entries.end()) {
        return;
    }
    it->busy = false;
    if (it->failures == 0) {
        m_entries.erase(it);
    }
}

void LanTrustThrottle::failed(const QString& address, qint64 nowMs)
{
    Entry& entry = m_entries[address];
    entry.busy = false;
    entry.failures += 1;
    entry.lastFailureMs = nowMs;
    entry.nextCheckMs = nowMs + delayAfter(entry.failures);
}

void LanTrustThrottle::succeeded(const QString& address)
{
    m_entries.remove(address);
}

} // namespace tessivo
