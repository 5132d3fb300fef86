#pragma once

#include "utils/platform_capabilities.h"

#include <QProcessEnvironment>
#include <QString>

namespace tessivo::wake_helper_keys {

/// The preference key that holds this computer's helper agent id for one
/// server (the API base address text) and account.
QString helperKey(const QString& apiBase, const QString& userId);
/// The key of the intent to restart the helper: helperKey + ".resume".
QString resumeKey(const QString& apiBase, const QString& userId);
/// The name of the helper's state folder for one server, account and agent.
QString stateFolderName(const QString& apiBase, const QString& userId, const QString& agentId);

/// The app's per-user support folder: "~/Library/Application Support/Tessivo"
/// on macOS, "$XDG_DATA_HOME/Tessivo" (default "~/.local/share/Tessivo")
/// elsewhere. Empty when no home folder is known.
QString applicationSupportDirectory(TargetPlatform platform, const QProcessEnvironment& environment);
QString applicationSupportDirectory();

} // namespace tessivo::wake_helper_keys
