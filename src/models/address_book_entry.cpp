/*
 * Copies, reads and writes address book entries. copyWith replaces only the chosen fields on a
 * copy, and fromJson and toJson map an entry to and from a JSON object that stores times as epoch
 * milliseconds.
 */
#include "models/address_book_entry.h"

namespace tessivo {

AddressBookEntry AddressBookEntry::copyWith(std::optional<QString> newAlias,
                                            std::optional<QString> newGroup,
                                            std::optional<QDateTime> newLastConnectedAt) const
{
    AddressBookEntry copy = *this;
    if (newAlias) {
        copy.alias = *newAlias;
    }
    if (newGroup) {
        copy.group = *newGroup;
    }
    // nullopt only means "keep", so a time that is already set cannot be cleared through this
    // method.
    if (newLastConnectedAt) {
        copy.lastConnectedAt = newLastConnectedAt;
    }
    return copy;
}

AddressBookEntry AddressBookEntry::fromJson(const Json& object)
{
    json::requireObject(object, "常用设备");
    AddressBookEntry entry;
    entry.deviceId = json::requiredString(object, "deviceId");
    entry.endpointScope = json::optionalString(object, "endpointScope");
    entry.alias = json::stringOr(object, "alias", {});
    // A missing group falls back to the default group rather than to empty text, unlike alias and
    // platform.
    entry.group = json::stringOr(object, "group", kDefaultGroup);
    entry.platform = json::stringOr(object, "platform", {});
    // createdAt is required, so an entry without it fails to read as a whole.
    entry.createdAt = json::fromEpochMs(json::requiredInt(object, "createdAt"));
    // Without lastConnectedAt the field stays unset.
    if (const auto last = json::optionalInt(object, "lastConnectedAt")) {
        entry.lastConnectedAt = json::fromEpochMs(*last);
    }
    return entry;
}

Json AddressBookEntry::toJson() const
{
    Json object = Json::object();
    object["deviceId"] = json::toStd(deviceId);
    // endpointScope is written only when set, so an absent scope stays absent on the next read.
    if (endpointScope) {
        object["endpointScope"] = json::toStd(*endpointScope);
    }
    object["alias"] = json::toStd(alias);
    object["group"] = json::toStd(group);
    object["platform"] = json::toStd(platform);
    object["createdAt"] = createdAt.toMSecsSinceEpoch();
    // lastConnectedAt is always written, as null when unset, so the key is present in every
    // object.
    object["lastConnectedAt"] =
        lastConnectedAt ? Json(lastConnectedAt->toMSecsSinceEpoch()) : Json(nullptr);
    return object;
}

} // namespace tessivo
