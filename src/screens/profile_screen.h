#pragma once

#include "models/account_session.h"
#include "models/wake_agent_status.h"
#include "models/wake_target.h"
#include "ui/ts_dialog.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace tessivo {

class AuthProvider;
class TsLabel;
class TsPage;
class TsProgressRing;
class WakeProvider;

/// The first character as the user sees it (one grapheme), upper-cased.
QString profileAvatarText(const QString& name);

/// What the account header shows.
struct ProfileHeader {
    /// None when signed out ("未登录").
    std::optional<QString> name;
    /// "@" and the user name, when it differs from the name.
    std::optional<QString> handle;
    QString subtitle;
    bool operator==(const ProfileHeader&) const = default;
};
ProfileHeader profileHeader(const std::optional<AccountSession>& session, int devices, int online);

/// The tile titles of the page, group by group.
QList<QStringList> profileTileTitles(bool desktop, bool signedIn, const QString& biometricLabel);

/// The phone-only wake tile's line.
QString wakeSubtitle(bool signedIn, const WakeAgentStatus& helper, const QList<WakeTarget>& targets);

/// The password confirmation before the account goes. While the deletion
/// runs it cannot be closed in any way.
class DeleteAccountDialog : public TsDialog {
    Q_OBJECT
public:
    static inline const QColor kDanger{0xDC, 0x35, 0x45};
    DeleteAccountDialog(AuthProvider& auth, QWidget* parent = nullptr);

    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> error() const { return m_error; }
    QLineEdit* passwordField() const { return m_password; }
    QCoro::Task<> submit();

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setSubmitting(bool on);
    void setError(std::optional<QString> error);

    QPointer<AuthProvider> m_auth;
    bool m_submitting = false;
    std::optional<QString> m_error;
    QLineEdit* m_password;
    TsLabel* m_errorLabel;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    TsProgressRing* m_ring;
};

/// The account page at "/me": who is signed in, links, the biometric switch,
/// sign-out and account deletion; signed out, sign-in and registration.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(QWidget* parent = nullptr,
                           const PlatformCapabilities& platform = PlatformCapabilities::current());
    ~ProfileScreen() override;

    /// Shows the deletion dialog; "账号已注销" after a deletion.
    void confirmDeleteAccount();

protected:
    bool event(QEvent* event) override;

private:
    void bind();
    void scheduleRebuild();
    void rebuild();
    QWidget* buildHeader(const ProfileHeader& header);
    void push(const QString& location);
    void snack(const QString& text);
    void toggleBiometric(bool on);
    void signOut();

    bool m_desktop;
    bool m_bound = false;
    bool m_rebuildPending = false;
    bool m_biometricPending = false;
    QPointer<AuthProvider> m_auth;
    QPointer<WakeProvider> m_wake;
    TsPage* m_page;
};

} // namespace tessivo
