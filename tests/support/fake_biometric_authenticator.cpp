/*
 * Answers the support queries from public fields, throwing while failQueries is set, and records
 * each authenticate() reason before calling onPrompt. A prompt that is held and has no answer yet
 * waits on the answered signal. answer() lifts the hold and stores its result, so the waiting
 * prompt, or the next one, returns that result.
 */
#include "support/fake_biometric_authenticator.h"

#include <QCoro/QCoroSignal>

#include <stdexcept>

namespace tessivo::test {

void FakeBiometricAuthenticator::checkQueries() const
{
    if (failQueries) {
        throw std::runtime_error("biometric query failed");
    }
}

QCoro::Task<bool> FakeBiometricAuthenticator::isDeviceSupported()
{
    checkQueries();
    co_return supported;
}

QCoro::Task<bool> FakeBiometricAuthenticator::canCheckBiometrics()
{
    checkQueries();
    co_return checkable;
}

QCoro::Task<QList<BiometricKind>> FakeBiometricAuthenticator::enrolledKinds()
{
    checkQueries();
    // A copy: QCoro's return_value moves from a non-const lvalue.
    co_return QList<BiometricKind>(kinds);
}

QCoro::Task<bool> FakeBiometricAuthenticator::authenticate(QString reason)
{
    m_reasons.append(reason);
    m_prompting = true;
    if (onPrompt) {
        onPrompt();
    }
    // An answer given from inside onPrompt is already stored, so the prompt returns without
    // waiting.
    if (m_held && !m_answer) {
        co_await qCoro(this, &FakeBiometricAuthenticator::answered);
    }
    const bool result = m_answer.value_or(confirm);
    // Clearing the stored answer makes the next prompt fall back to confirm unless it is answered
    // again.
    m_answer.reset();
    m_prompting = false;
    co_return result;
}

void FakeBiometricAuthenticator::answer(bool result)
{
    m_held = false;
    m_answer = result;
    Q_EMIT answered(result);
}

} // namespace tessivo::test
