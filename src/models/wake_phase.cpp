/*
 * Maps wake phases to their wire names through one array indexed by the enum value, so the array
 * order must match the enum declaration. Name lookup is a linear search, and any text not in the
 * array yields unknown.
 */
#include "models/wake_phase.h"

#include <array>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const std::array<QString, 10> phaseNames{
    u"queued"_s,  u"claimed"_s,   u"sent"_s,      u"online"_s,      u"unconfirmed"_s,
    u"expired"_s, u"failed"_s,    u"cancelled"_s, u"interrupted"_s, u"unknown"_s,
};

} // namespace

QString wakePhaseName(WakePhase phase)
{
    return phaseNames[static_cast<std::size_t>(phase)];
}

WakePhase wakePhaseFromName(const QString& text)
{
    for (std::size_t i = 0; i < phaseNames.size(); ++i) {
        if (phaseNames[i] == text) {
            return static_cast<WakePhase>(i);
        }
    }
    return WakePhase::unknown;
}

bool isWakeInFlight(WakePhase phase)
{
    return phase == WakePhase::queued || phase == WakePhase::claimed || phase == WakePhase::sent;
}

} // namespace tessivo
