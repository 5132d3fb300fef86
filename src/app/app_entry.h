#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace tessivo {

/// Where the app looks for the wake helper: the "Helpers" folder in the folder
/// above the runner's own folder.
QString wakeHelperPath(const QString& runnerDir);

/// Builds the main window. The runner shows it and owns it.
std::unique_ptr<QWidget> createMainWindow();

} // namespace tessivo
