#pragma once

#include "platform/biometric_authenticator.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessivo::test {

/// Scripted biometrics. `reasons()` lists every prompt's reason text. A
/// prompt answers `confirm` at once, or, while held, waits until answer().
/// `onPrompt` runs while a prompt is open (after it was recorded), so a test
/// can act in the middle of one.
class FakeBiometricAuthenticator final : public QObject, public BiometricAuthenticator {
    Q_OBJECT
public:
    bool supported = true;
    bool checkable = true;
    QList<BiometricKind> kinds{BiometricKind::fingerprint};
    bool confirm = true;
    /// While set, the support queries throw.
    bool failQueries = false;
    std::function<void()> onPrompt;

    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<QList<BiometricKind>> enrolledKinds() override;
    QCoro::Task<bool> authenticate(QString reason) override;

    void hold() { m_held = true; }
    /// Ends a held prompt with `result`.
    void answer(bool result);
    bool prompting() const { return m_prompting; }
    const QStringList& reasons() const { return m_reasons; }

Q_SIGNALS:
    void answered(bool result);

private:
    void checkQueries() const;

    QStringList m_reasons;
    bool m_held = false;
    bool m_prompting = false;
    /// An answer given before the prompt started waiting.
    std::optional<bool> m_answer;
};

} // namespace tessivo::test
