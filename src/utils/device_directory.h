#pragma once

#include "models/account_device.h"
#include "models/address_book_entry.h"
#include "models/connection_record.h"
#include "models/device_directory_entry.h"
#include "models/wake_target.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessivo {

/// Ties the app's device lists into one directory: the connection log, the
/// wake targets (one row per group of targets of one computer), the
/// account's devices and the saved devices, in that order, each merged into
/// the row of its scope and device id. Under the server's scope, ids of one
/// wake group share their primary's row. Sorted: online, then favourites,
/// then the latest contact, then key. Pure.
QList<DeviceDirectoryEntry> mergeDeviceDirectory(const QList<AccountDevice>& accountDevices,
                                                 const std::optional<QString>& serverAddress,
                                                 const QList<ConnectionRecord>& connectionRecords,
                                                 const QList<AddressBookEntry>& savedEntries,
                                                 const QList<WakeTarget>& wakeTargets);

} // namespace tessivo
