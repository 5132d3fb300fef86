/*
 * Reads a host's status from a method-channel map with the strict host_map readers. Each field
 * takes the map's value when it is present and of the right type, and falls back to the struct's
 * default when it is absent or null. A value of the wrong type throws, with the record named
 * AndroidHostState.
 */
#include "models/android_host_state.h"

#include "models/android_host_map_readers.h"

namespace tessivo {

using namespace Qt::StringLiterals;

AndroidHostState AndroidHostState::fromMap(const QVariantMap& map)
{
    constexpr const char* record = "AndroidHostState";
    using namespace host_map;
    AndroidHostState s;
    // The fallback repeats the member's own default, so an absent state reads as "idle".
    s.state = readText(map, u"state"_s, record).value_or(u"idle"_s);
    s.hasPermission = readBool(map, u"hasPermission"_s, record).value_or(false);
    s.needsReauthorization = readBool(map, u"needsReauthorization"_s, record).value_or(false);
    s.isRunning = readBool(map, u"isRunning"_s, record).value_or(false);
    s.accessibilityEnabled = readBool(map, u"accessibilityEnabled"_s, record).value_or(false);
    s.overlayEnabled = readBool(map, u"overlayEnabled"_s, record).value_or(false);
    s.notificationsEnabled = readBool(map, u"notificationsEnabled"_s, record).value_or(false);
    s.batteryOptimizationIgnored =
        readBool(map, u"batteryOptimizationIgnored"_s, record).value_or(false);
    s.manufacturer = readText(map, u"manufacturer"_s, record).value_or(QString());
    // message stays optional, so an absent message is told apart from an empty one.
    s.message = readText(map, u"message"_s, record);
    return s;
}

} // namespace tessivo
