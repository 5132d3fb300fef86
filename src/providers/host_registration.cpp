/*
 * Collects everything a host registration needs by awaiting four bridge reads in turn. After each
 * await it asks gone(), so the caller can abandon the work once its owner has gone away. The host
 * token field is left for the caller to fill.
 */
#include "providers/host_registration.h"

#include <utility>

namespace tessivo {

// The parameters are taken by value, so the coroutine frame holds its own copies across the
// suspensions.
QCoro::Task<std::optional<TessivoBridgeService::HostRegistration>> readHostRegistration(
    TessivoBridgeService& bridge, DeviceInfo device, QString endpoint, bool onDemandCapture,
    std::function<bool()> gone)
{
    const QString password = co_await bridge.getActiveAccessPassword();
    if (gone()) {
        co_return std::nullopt;
    }
    const BridgeSettingsData settings = co_await bridge.loadSettings();
    if (gone()) {
        co_return std::nullopt;
    }
    const QStringList trusted = co_await bridge.listTrustedIncomingViewerIds();
    if (gone()) {
        co_return std::nullopt;
    }
    const std::optional<QString> accountToken = co_await bridge.getAccountToken();
    if (gone()) {
        co_return std::nullopt;
    }
    // Fields are filled only after all four reads succeed, so no partial registration is ever
    // returned.
    TessivoBridgeService::HostRegistration registration;
    registration.accountToken = accountToken;
    registration.autoAccept = settings.autoAccept;
    registration.deviceId = device.deviceId;
    registration.endpoint = std::move(endpoint);
    registration.hostname = device.hostname;
    registration.accessPassword = password;
    registration.trustedViewerIds = trusted;
    registration.onDemandCapture = onDemandCapture;
    co_return registration;
}

} // namespace tessivo
