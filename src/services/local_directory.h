#pragma once

#include "models/file_entry.h"

#include <QList>
#include <QString>

namespace tessivo {

/// The folder's direct entries, folders first, then by name in lower case
/// (as `QString::toLower` and `<` order them; equal names keep the order the
/// system lists them in). Links are followed for an entry's status; an entry
/// whose status cannot be read is left out. A folder that does not exist
/// gives an empty list; one that cannot be read fails with "list_failed".
QList<FileEntry> readLocalDirectory(const QString& path);

} // namespace tessivo
