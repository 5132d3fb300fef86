#pragma once

#include <QString>

namespace tessivo {

/// Where the app looks for the wake helper: the "Helpers" folder in the folder
/// above the runner's own folder.
QString wakeHelperPath(const QString& runnerDir);

} // namespace tessivo
