#pragma once

#include "platform/biometric_authenticator.h"
#include "platform/biometric_prompt.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

/// The time limits of the fingerprint backend.
struct FprintdLimits {
    /// Each D-Bus call, and a whole support probe.
    std::chrono::milliseconds call{2000};
    /// A whole verification, from its start to the final status.
    std::chrono::milliseconds verify{60000};
};

/// Biometrics on Linux: the fingerprint daemon fprintd over D-Bus
/// ("net.reactivated.Fprint" on the system bus). Every call has a short
/// limit and a verification a longer one, so a missing or hung daemon only
/// answers false or nothing. Faces are not offered.
class FprintdAuthenticator final : public QObject, public BiometricAuthenticator {
    Q_OBJECT
public:
    /// Shown while a verification runs; its cancel ends the verification with false.
    using PromptFactory = BiometricPrompt;

    using Limits = FprintdLimits;

    static const QString service;

    /// The system bus by default; without a prompt a verification shows nothing.
    explicit FprintdAuthenticator(QDBusConnection bus = QDBusConnection::systemBus(),
                                  FprintdLimits limits = {}, PromptFactory prompt = {},
                                  QObject* parent = nullptr);
    ~FprintdAuthenticator() override;

    /// The service answers.
    QCoro::Task<bool> isDeviceSupported() override;
    /// There is a default reader.
    QCoro::Task<bool> canCheckBiometrics() override;
    /// Fingerprint when the calling user has any finger enrolled.
    QCoro::Task<QList<BiometricKind>> enrolledKinds() override;
    /// All three within one call limit; a daemon that did not reply once is
    /// asked nothing more.
    QCoro::Task<BiometricSupport> probe() override;
    /// Claim, verify any finger, and always stop and release after a claim.
    QCoro::Task<bool> authenticate(QString reason) override;

private:
    /// One method call within `limit` (default: the call limit); an error
    /// reply on failure.
    QCoro::Task<QDBusMessage> call(QString path, QString interface, QString method,
                                   QVariantList arguments = {},
                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);
    QCoro::Task<std::optional<QString>> defaultDevice(
        std::optional<std::chrono::milliseconds> limit = std::nullopt);

    QDBusConnection m_bus;
    Limits m_limits;
    PromptFactory m_prompt;
};

} // namespace tessivo
