#pragma once

#include "utils/coalesced_call.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessivo {

class DesktopHostCard;
class LaunchAtLoginTile;
class LoginItemService;
class SettingsProvider;
class SettingsSections;
class SettingsThemeRow;
class TsDialog;
class UpdateCard;

/// The permanent password row's subtitle.
QString permanentPasswordSubtitle(bool set, bool keychainUnavailable);

/// The dialog that edits a server address: "保存" trims and saves; the text
/// is not checked, an empty one is saved as it is. It closes once the save
/// is stored; a failed save keeps it open with the reason.
TsDialog* showServerDialog(QWidget* parent, const QString& title, const QString& current,
                           std::function<QCoro::Task<>(QString)> save);
/// The permanent password dialog: empty after trimming removes the password.
/// Closes as the server dialog does.
TsDialog* showPasswordDialog(QWidget* parent, SettingsProvider& settings);

/// The settings page: one of four sections, chosen by the route's "section"
/// or by the switcher. A section is built when it is chosen; a settings
/// change (a burst of them: once, on the next turn) updates its rows in
/// place. The launch-at-login tile, the hosting card and the update card are
/// kept across sections.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    /// `loginItems`: defaults to the app's service over the runner's channel.
    explicit SettingsScreen(const QString& section, QWidget* parent = nullptr,
                            const PlatformCapabilities& platform = PlatformCapabilities::current(),
                            LoginItemService* loginItems = nullptr);
    ~SettingsScreen() override;

    /// The route gave the page a section.
    void setSection(const QString& section);
    QString shownSection() const { return m_shown; }
    SettingsSections* frame() const { return m_frame; }
    LaunchAtLoginTile* launchTile() const;
    DesktopHostCard* hostCard() const;
    UpdateCard* updateCard() const;
    /// The version row's text as shown.
    QString versionText() const;

private:
    void select(const QString& id);
    /// Builds the shown section, or brings the built one up to date.
    void rebuild();
    QWidget* buildGeneral();
    QWidget* buildSecurity();
    QWidget* buildNetwork();
    QWidget* buildAbout();
    /// Takes the kept widgets out of the body that is about to go.
    void detachKept();

    PlatformCapabilities m_platform;
    LoginItemService* m_loginItems;
    SettingsProvider* m_settings = nullptr;
    SettingsSections* m_frame = nullptr;
    QString m_routeSection;
    QString m_shown;
    /// The section in the body and how to bring it up to date.
    QString m_built;
    std::function<void()> m_update;
    CoalescedCall m_refresh{this, [this] { rebuild(); }};
    std::optional<QString> m_version;
    std::optional<qint64> m_buildNumber;
    QPointer<LaunchAtLoginTile> m_tile;
    QPointer<DesktopHostCard> m_hostCard;
    QPointer<SettingsThemeRow> m_themeRow;
    QPointer<UpdateCard> m_updateCard;
};

} // namespace tessivo
