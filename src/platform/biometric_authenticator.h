#pragma once

#include "platform/biometric_prompt.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace tessivo {

/// Biometric kinds the app tells apart.
enum class BiometricKind { face, fingerprint };

/// The three support answers together.
struct BiometricSupport {
    bool supported = false;
    bool checkable = false;
    QList<BiometricKind> kinds;
};

/// The platform's biometric authentication. Every call may wait on the
/// system; a backend bounds each wait, so a missing or hung facility answers
/// false or nothing instead of holding its caller.
class BiometricAuthenticator {
public:
    virtual ~BiometricAuthenticator() = default;

    /// Whether this device offers local authentication at all.
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    /// Whether biometrics can be checked now (a reader is there).
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    /// The kinds enrolled for the current user; empty when none.
    virtual QCoro::Task<QList<BiometricKind>> enrolledKinds() = 0;
    /// The three questions above at once. By default asked in turn; a
    /// backend may bound them together, as one wait of its caller.
    virtual QCoro::Task<BiometricSupport> probe()
    {
        BiometricSupport support;
        support.supported = co_await isDeviceSupported();
        support.checkable = co_await canCheckBiometrics();
        support.kinds = co_await enrolledKinds();
        co_return support;
    }
    /// One prompt showing `reason`, biometrics only. True only for a
    /// confirmed match; false on any failure or cancel (never throws).
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

/// The running platform's backend (on Linux the fingerprint daemon), showing
/// `prompt` while it checks.
std::unique_ptr<BiometricAuthenticator> createPlatformBiometricAuthenticator(BiometricPrompt prompt);

} // namespace tessivo
