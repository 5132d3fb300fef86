#pragma once

#include "ui/ts_icons.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLineEdit;
class QPushButton;
class QPropertyAnimation;

namespace tessivo {

class AuthProvider;
class TsLabel;
class TsProgressRing;

/// "register" is a keyword, hence "registration".
enum class AccountAuthMode { login, registration };

/// The reason the form refuses its input before any call: an empty trimmed
/// name, then a password (as typed) shorter than 6 characters.
std::optional<QString> accountAuthInputError(const QString& username, const QString& password);

/// The biometric sign-in button's look, when it is shown.
struct BiometricButtonLook {
    TsIcon icon;
    QString text;
    bool operator==(const BiometricButtonLook&) const = default;
};
/// Login mode only, and only with biometric sign-in on, available and a
/// stored biometric session.
std::optional<BiometricButtonLook> biometricButtonLook(AccountAuthMode mode, bool enabled,
                                                       bool available, bool hasSession,
                                                       const QString& label);

/// The red box under the fields; it grows and shrinks over 200 ms.
class AuthErrorBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 200;
    static inline const QColor kDanger{0xDC, 0x35, 0x45};
    explicit AuthErrorBox(QWidget* parent = nullptr);
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const { return m_error; }

private:
    std::optional<QString> m_error;
    TsLabel* m_text;
    QPropertyAnimation* m_animation;
};

/// The sign-in or registration form. One submission at a time: while it
/// runs every field and button is disabled.
class AccountAuthForm : public QWidget {
    Q_OBJECT
public:
    AccountAuthForm(AccountAuthMode mode, AuthProvider& auth, std::function<void()> onSuccess,
                    QWidget* parent = nullptr);

    bool isSubmitting() const { return m_submitting; }
    /// A call to the account holder is under way.
    bool isAwaitingResult() const { return m_awaiting; }
    std::optional<QString> formError() const;

    QCoro::Task<> submit();
    QCoro::Task<> submitWithBiometrics();

private:
    void setSubmitting(bool on);
    /// After the answer: success hands over, a failure shows the holder's
    /// message or `fallback`. Nothing shows once the form is off screen.
    void finishSubmit(bool ok, const AuthProvider* auth, const QString& fallback);
    void updateBiometricButton();
    QLineEdit* field(const QString& caption, const QString& hint, TsIcon icon);

    AccountAuthMode m_mode;
    QPointer<AuthProvider> m_auth;
    std::function<void()> m_onSuccess;
    bool m_submitting = false;
    bool m_awaiting = false;
    bool m_hidden = true;
    QLineEdit* m_username;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_password;
    QAction* m_eye;
    AuthErrorBox* m_error;
    QPushButton* m_submit;
    TsProgressRing* m_ring;
    QPushButton* m_biometric;
};

} // namespace tessivo
