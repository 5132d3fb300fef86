#pragma once

#include "models/json_read.h"

#include <QString>

namespace tessivo {

/// One device of the signed-in account, from the server's device list.
struct AccountDevice {
    /// Empty when the reply had none; lists drop such entries.
    QString deviceId;
    QString hostname;
    QString platform;
    /// Epoch milliseconds; 0 when unknown.
    qint64 updatedAtMs = 0;

    /// One item of the reply's "devices" list; an item that is not an
    /// object throws.
    static AccountDevice fromJson(const Json& item);

    bool operator==(const AccountDevice&) const = default;
};

} // namespace tessivo
