#pragma once

#include "ui/ts_dialog.h"
#include "ui/ts_icons.h"

#include <functional>
#include <memory>

namespace tessivo {

/// A face badge when the reason names face recognition, else a fingerprint.
TsIcon biometricPromptIcon(const QString& reason);

/// The small prompt shown while a fingerprint or face is checked: the reason text
/// and a cancel button. It does not close on its own; its owner removes it.
class BiometricPromptDialog final : public TsDialog {
    Q_OBJECT
public:
    explicit BiometricPromptDialog(const QString& reason, QWidget* parent = nullptr);

Q_SIGNALS:
    /// The user pressed cancel or Escape.
    void cancelled();
};

/// The real biometric prompt: opens the dialog over the root navigator's
/// window (or alone when there is none yet). `onCancel` runs once when the user cancels; destroying the
/// returned object takes the prompt away without running it.
std::unique_ptr<QObject> openBiometricPrompt(const QString& reason, std::function<void()> onCancel);

} // namespace tessivo
