#pragma once

#include "widgets/account_auth_form.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tessivo {

class AuthProvider;

/// The trimmed text when it is an in-app path ("/…", not "//…") other than
/// the sign-in pages themselves; none otherwise.
std::optional<QString> safeRedirectPath(const std::optional<QString>& redirect);
/// "/login" or "/register", with the safe redirect percent-encoded ("/" as %2F).
QString accountAuthRoute(AccountAuthMode mode, const std::optional<QString>& redirect);

/// The sign-in and registration page at "/login" and "/register": the form
/// while signed out, a panel to continue or sign out while signed in.
class AccountAuthScreen : public QWidget {
    Q_OBJECT
public:
    AccountAuthScreen(AccountAuthMode mode, std::optional<QString> redirect,
                      QWidget* parent = nullptr);

    AccountAuthMode mode() const { return m_mode; }
    /// Where a success leads.
    QString target() const;

protected:
    bool event(QEvent* event) override;

private:
    void bind();
    void rebuild();
    void go(const QString& location);
    QWidget* buildHeader();
    QWidget* buildSignedInPanel();
    QWidget* buildModeSwitch();
    void signOut();

    AccountAuthMode m_mode;
    std::optional<QString> m_redirect;
    QPointer<AuthProvider> m_auth;
    bool m_bound = false;
    /// Whether the body shows the signed-in panel; none before the first build.
    std::optional<bool> m_shownSignedIn;
    QPointer<AccountAuthForm> m_form;
    QWidget* m_body;
    QVBoxLayout* m_bodyColumn;
};

} // namespace tessivo
