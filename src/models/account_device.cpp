/*
 * Reads one entry of the server's device list into an AccountDevice, trimming each text field and
 * putting a fallback in place of a missing or blank one.
 */
#include "models/account_device.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// An absent value, or one that trims to nothing, gives the fallback; otherwise the trimmed text is
// returned.
QString trimmedTextOr(const Json& item, const char* key, const QString& fallback)
{
    const QString text = json::optionalText(item, key).value_or(QString()).trimmed();
    return text.isEmpty() ? fallback : text;
}

} // namespace

AccountDevice AccountDevice::fromJson(const Json& item)
{
    json::requireObject(item, "设备");
    AccountDevice device;
    device.deviceId = trimmedTextOr(item, "device_id", {});
    device.hostname = trimmedTextOr(item, "hostname", u"未命名设备"_s);
    device.platform = trimmedTextOr(item, "platform", u"unknown"_s);
    device.updatedAtMs = json::optionalTruncatedNumber(item, "updated_at_ms").value_or(0);
    return device;
}

} // namespace tessivo
