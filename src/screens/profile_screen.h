#pragma once

#include "models/account_session.h"
#include "models/wake_agent_status.h"
#include "models/wake_target.h"
#include "ui/ts_icons.h"
#include "ui/ts_tone.h"
#include "utils/coalesced_call.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tessivo {

class AuthProvider;
class TsPage;
class WakeProvider;

/// Where the account page sends a visitor to sign in or register.
inline const QString kProfileLoginRoute = QStringLiteral("/login?redirect=%2Fme");
inline const QString kProfileRegisterRoute = QStringLiteral("/register?redirect=%2Fme");

/// What the account card shows; pure.
struct ProfileHeaderView {
    bool signedIn = false;
    QString name;
    /// "@" and the user name, only when it differs from the name.
    std::optional<QString> handle;
    QString subtitle;
    /// Empty when signed out (the person icon shows instead).
    QString initial;
    bool operator==(const ProfileHeaderView&) const = default;
};
ProfileHeaderView profileHeaderView(const std::optional<AccountSession>& session, int devices,
                                    int online);

/// One row of a navigation group on the account page.
struct ProfileTileSpec {
    QString title;
    std::optional<QString> subtitle;
    TsIcon icon;
    TsTone tone;
    QString route;
    bool operator==(const ProfileTileSpec&) const = default;
};

/// The page's title and groups for a form (desktop or phone) and sign-in state.
struct ProfileView {
    QString title;
    QList<ProfileTileSpec> links;
    /// The "设置" group; empty on a desktop.
    QList<ProfileTileSpec> settings;
    /// The "账号与安全" group shows.
    bool accountGroup = false;
};
ProfileView profileView(bool desktop, bool signedIn, const QString& wakeSubtitle);

/// The subtitle of the phone's wake row.
QString wakeSubtitle(bool signedIn, const WakeAgentStatus& helper, const QList<WakeTarget>& targets);

/// The page at "/me": who is signed in, links, biometric sign-in, sign-out
/// and account deletion. Rebuilt from its holders; keeps no state of its
/// own but the one biometric change in flight.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(const PlatformCapabilities& platform = PlatformCapabilities::current(),
                           QWidget* parent = nullptr);
    ~ProfileScreen() override;

    TsPage* page() const { return m_page; }
    bool biometricChanging() const { return m_biometricChanging; }

protected:
    bool event(QEvent* event) override;

private:
    void bind();
    void rebuild();
    QWidget* buildHeader(const ProfileHeaderView& view);
    QWidget* buildLinks(const QList<ProfileTileSpec>& tiles);
    QWidget* buildAccountGroup();
    void push(const QString& location);
    void showSnack(const QString& text);
    QCoro::Task<> changeBiometric(bool on);
    QCoro::Task<> signOut();

    PlatformCapabilities m_platform;
    TsPage* m_page;
    QPointer<AuthProvider> m_auth;
    QPointer<WakeProvider> m_wake;
    bool m_bound = false;
    CoalescedCall m_rebuild{this, [this] { rebuild(); }};
    bool m_biometricChanging = false;
};

/// Shows the deletion dialog over `page`'s window; when it answers that the
/// account is gone and the page is still there, says so in a snack bar.
QCoro::Task<> confirmDeleteAccount(QWidget* page, AuthProvider& auth);

} // namespace tessivo
