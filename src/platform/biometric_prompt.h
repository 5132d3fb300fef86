#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessivo {

/// Shows the person what a running biometric check is for, with a way to
/// cancel it. The app root fills it with the real dialog, tests with a fake;
/// none shows nothing. The prompt stays until the returned object is
/// destroyed; `cancel` runs at most once, when the person cancels.
using BiometricPrompt =
    std::function<std::unique_ptr<QObject>(const QString& reason, std::function<void()> cancel)>;

} // namespace tessivo
