#pragma once

#include "models/json_read.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessivo {

/// One saved device of the address book.
struct AddressBookEntry {
    static inline const QString kDefaultGroup = QStringLiteral("默认");

    QString deviceId;
    std::optional<QString> endpointScope;
    QString alias;
    QString group = kDefaultGroup;
    QString platform;
    QDateTime createdAt;
    std::optional<QDateTime> lastConnectedAt;

    /// The alias, or the device id when the alias is empty.
    QString displayName() const { return alias.isEmpty() ? deviceId : alias; }

    /// Replaces only what is given; an absent `lastConnectedAt` keeps the old
    /// value (it cannot be cleared this way).
    AddressBookEntry copyWith(std::optional<QString> newAlias,
                              std::optional<QString> newGroup = std::nullopt,
                              std::optional<QDateTime> newLastConnectedAt = std::nullopt) const;

    /// "deviceId" (text) and "createdAt" (epoch milliseconds) are required;
    /// "alias" and "platform" default to empty, "group" to "默认".
    static AddressBookEntry fromJson(const Json& object);
    /// Keys in the order of the fields; "endpointScope" only when present,
    /// "lastConnectedAt" as null when absent; times as epoch milliseconds.
    Json toJson() const;

    bool operator==(const AddressBookEntry&) const = default;
};

} // namespace tessivo
