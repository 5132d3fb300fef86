#pragma once

#include "screens/wake_helper_card.h"
#include "screens/wake_screen_rules.h"
#include "utils/platform_capabilities.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tessivo {

class AuthProvider;
class KeyedWidgets;
class LoginItemService;
class SettingsProvider;
class TsPage;
class WakeProvider;
class WakeTargetList;
struct WakeTargetGroup;
struct WakeTargetView;

/// The page at "/wake": this computer's home helper and the account's
/// computers that can be woken. Tells the wake holder while it is on screen.
/// Each holder notification updates the page in place.
class WakeScreen : public QWidget {
    Q_OBJECT
public:
    /// Without `loginItems` the app's login-item service is used.
    explicit WakeScreen(QWidget* parent = nullptr,
                        const PlatformCapabilities& platform = PlatformCapabilities::current(),
                        LoginItemService* loginItems = nullptr);
    ~WakeScreen() override;

    /// The application's lifecycle change (connected to the application):
    /// the polling stops in the background and resumes, with a refresh at
    /// once, on return while the page shows.
    void applicationStateChanged(Qt::ApplicationState state);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void bind();
    /// 4 s, in the context's host or else the window's.
    void showSnack(const QString& text);
    void rebuild();
    void makePage(bool signedIn);
    void tellVisible(bool visible);
    QWidget* buildSignIn();
    static QWidget* buildErrorCard();
    QList<WakeTargetView> targetViews() const;
    void showTargetMenu(QWidget* anchor, const WakeTargetGroup& group);

    PlatformCapabilities m_platform;
    LoginItemService* m_loginItems;
    QPointer<WakeProvider> m_wake;
    QPointer<AuthProvider> m_auth;
    QPointer<SettingsProvider> m_settings;
    bool m_bound = false;
    bool m_shownOnce = false;
    std::optional<bool> m_signedIn;
    TsPage* m_page = nullptr;
    WakeHelperCard* m_helper = nullptr;
    std::unique_ptr<KeyedWidgets> m_items;
    WakeTargetList* m_targets = nullptr;
};

} // namespace tessivo
