#pragma once

#include <QString>

namespace tessivo {

/// The state of a wake request. The wire text of each is its name; keep the
/// order, views and tests list phases in it.
enum class WakePhase {
    queued,
    claimed,
    sent,
    online,
    unconfirmed,
    expired,
    failed,
    cancelled,
    interrupted,
    unknown,
};

/// The wire text of `phase`.
QString wakePhaseName(WakePhase phase);
/// The phase whose name is `text`; `unknown` for any other text.
WakePhase wakePhaseFromName(const QString& text);
/// `queued`, `claimed` and `sent`: the request is still on its way.
bool isWakeInFlight(WakePhase phase);

} // namespace tessivo
