/*
 * Shows one settings section at a time (general, security, network or about) inside
 * SettingsSections, chosen by route or by selection. Each build function returns a new body and
 * sets m_update, a closure that pushes current SettingsProvider values into that body's widgets.
 * rebuild() reruns m_update when the section is unchanged; otherwise it detaches the kept widgets
 * (login tile, host card, theme row, update card), builds a new body and hands it to the frame.
 * Settings changes only schedule m_refresh, and rebuild() cancels any pending one. The two dialogs
 * share one field layout and a save button that closes the dialog only after the save succeeds.
 */
#include "screens/settings_screen.h"

#include "models/app_error.h"
#include "models/app_version.h"
#include "platform/secure_store.h"
#include "providers/app_update_provider.h"
#include "providers/desktop_host_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "ui/ts_dialog.h"
#include "ui/ts_group.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_section_header.h"
#include "ui/ts_segmented_button.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "ui/ts_type_scale.h"
#include "utils/build_settings.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/desktop_host_card.h"
#include "widgets/launch_at_login_controller.h"
#include "widgets/launch_at_login_tile.h"
#include "widgets/settings_sections.h"
#include "widgets/settings_sections_theme.h"
#include "widgets/settings_sections_trusted.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/update_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Fallback snack text used when a theme, switch or trusted-list save fails.
const QString kSaveFailed = u"设置保存失败"_s;

// Selectable text in the secondary colour of the current theme, read when it
// paints (like the kit's labels), so a theme switch needs no rebuild.
class SecondaryTextLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Comparing first means setPalette runs only when the theme's colour differs, not on every
        // paint.
        const QColor wanted = TsPalette::of(this).textSecondary;
        if (palette().color(QPalette::WindowText) != wanted) {
            QPalette own; // only this role: the others follow the theme
            own.setColor(QPalette::WindowText, wanted);
            setPalette(own);
        }
        QLabel::paintEvent(event);
    }
};

// The trailing stretch packs the parts at the top; spacing defaults to 20.
QWidget* column(const QList<QWidget*>& parts, int spacing = 20)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* part : parts) {
        layout->addWidget(part);
    }
    layout->addStretch(1);
    return box;
}

/// A heading with its icon above a card of rows.
QWidget* headed(TsIcon icon, const QString& title, QWidget* card)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TsSectionHeader(icon, title));
    layout->addWidget(card);
    return box;
}

/// A dialog's one field and the line below it that says why a save failed.
struct DialogField {
    // The text the caller's value function converts before saving.
    QLineEdit* field;
    // Hidden while a save runs; shown with the error text when it fails.
    TsLabel* reason;
};

// Fills the dialog with caption, prefilled field and failure line, then adds only the cancel
// button; addSaveButton supplies the other one.
DialogField dialogField(TsDialog* dialog, const QString& label, const QString& hint,
                        const QString& text)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* caption = new TsLabel(label, TsTextRole::labelMedium);
    caption->setColor(&TsPalette::textSecondary);
    layout->addWidget(caption);
    auto* field = new QLineEdit(text);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    layout->addWidget(field);
    TsLabel* reason = TsDialog::failureLine(u"saveFailure"_s);
    layout->addWidget(reason);
    dialog->setContent(content);
    // Enter in the field saves: 取消, added first, must not become the default.
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected)->setAutoDefault(false);
    // The dialog frees itself on close, which is why addSaveButton guards it with a QPointer
    // across the await.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return {field, reason};
}

/// "保存": saves what `value` makes of the field's text; the dialog closes
/// once it is stored and otherwise stays open, the reason under the field.
template <typename T>
void addSaveButton(TsDialog* dialog, DialogField parts, std::function<T(const QString&)> value,
                   std::function<QCoro::Task<>(T)> save, const QString& fallback)
{
    // The button closes the dialog only through the save below.
    QPushButton* button = dialog->addActionButton(u"保存"_s, TsButtonKind::filled);
    // Default, so Enter in the field triggers the save rather than cancel.
    button->setDefault(true);
    QPointer<TsDialog> alive(dialog);
    QObject::connect(button, &QPushButton::clicked, dialog, [=] {
        // Disabled so a second click cannot start another save; it is re-enabled when the save
        // ends, if the dialog still exists.
        button->setEnabled(false);
        parts.reason->hide();
        // The value is taken from the field and the save task started at click time; the coroutine
        // only awaits that task.
        QCoro::Task<> saving = save(value(parts.field->text()));
        spawn(
            [alive, button, parts, saving = std::move(saving),
             fallback]() mutable -> QCoro::Task<> {
                std::optional<QString> failure;
                try {
                    co_await std::move(saving);
                } catch (...) {
                    // Any exception becomes a failure message through errorText, with the given
                    // fallback when it yields nothing better.
                    failure = errorText(std::current_exception(), fallback);
                }
                // The dialog can be closed and deleted during the await; then neither the button
                // nor the failure line is touched.
                if (!alive) {
                    co_return;
                }
                button->setEnabled(true);
                if (!failure) {
                    // Closes the dialog on success; with delete-on-close it is destroyed
                    // afterwards.
                    alive->accept();
                    co_return;
                }
                parts.reason->setText(*failure);
                parts.reason->show();
            },
            u"settings dialog save"_s);
    });
}

} // namespace

// A keychain problem outranks the set state: set true with unavailable true still gives the advice
// text.
QString permanentPasswordSubtitle(bool set, bool keychainUnavailable)
{
    if (keychainUnavailable) {
        return u"系统钥匙串不可用，"_s + kSecureStoreAdvice;
    }
    return set ? u"已设置"_s : u"未设置"_s;
}

TsDialog* showServerDialog(QWidget* parent, const QString& title, const QString& current,
                           std::function<QCoro::Task<>(QString)> save)
{
    auto* dialog = new TsDialog(title, std::nullopt, parent);
    const DialogField parts = dialogField(dialog, u"服务器地址"_s, u"host:port"_s, current);
    addSaveButton<QString>(
        dialog, parts, [](const QString& text) { return text.trimmed(); }, std::move(save),
        u"服务器地址保存失败"_s);
    dialog->open();
    return dialog;
}

TsDialog* showPasswordDialog(QWidget* parent, SettingsProvider& settings)
{
    auto* dialog = new TsDialog(u"设置永久密码"_s, std::nullopt, parent);
    const DialogField parts = dialogField(dialog, u"密码"_s, u"留空表示清除"_s, {});
    parts.field->setEchoMode(QLineEdit::Password);
    // Guarded so a save after the settings provider is destroyed does nothing.
    QPointer<SettingsProvider> store(&settings);
    addSaveButton<std::optional<QString>>(
        dialog, parts,
        [](const QString& typed) {
            const QString text = typed.trimmed();
            // Trimmed empty text becomes nullopt, the value that clears the password; e.g. "  ab "
            // is saved as "ab".
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        },
        [store](std::optional<QString> password) -> QCoro::Task<> {
            if (store) {
                co_await store->setPermanentPassword(std::move(password));
            }
        },
        u"永久密码保存失败"_s);
    dialog->open();
    return dialog;
}

SettingsScreen::SettingsScreen(const QString& section, QWidget* parent,
                               const PlatformCapabilities& platform, LoginItemService* loginItems)
    : QWidget(parent), m_platform(platform),
      m_loginItems(loginItems ? loginItems : &LaunchAtLoginController::defaultService()),
      m_routeSection(section), m_shown(settingsShownSection(section))
{
    HolderContext* context = HolderContext::of(this);
    // Watched only if a context exists at construction. Without one m_settings stays null and
    // rebuild() never builds a body; changes schedule m_refresh instead of rebuilding at once.
    m_settings =
        context ? context->watch<SettingsProvider>(this, [this] { m_refresh.schedule(); }) : nullptr;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new SettingsSections(m_shown, !m_platform.isDesktop(), this);
    layout->addWidget(m_frame);
    connect(m_frame, &SettingsSections::selectRequested, this, &SettingsScreen::select);
    // Back always goes to "/me".
    connect(m_frame, &SettingsSections::backRequested, this, [this] {
        if (HolderContext* context = HolderContext::of(this); context && context->navigator()) {
            context->navigator()->go(u"/me"_s);
        }
    });

    QPointer<SettingsScreen> self(this);
    // The package version is read asynchronously. Only the about section shows it, and there
    // rebuild() just reruns m_update, refreshing the version row in place.
    spawn(
        [self]() -> QCoro::Task<> {
            const AppVersion version = co_await AppUpdateProvider::readPackageVersion();
            if (self) {
                self->m_version = version.toString();
                self->m_buildNumber = version.buildNumber();
                if (self->m_shown == u"about"_s) {
                    self->rebuild();
                }
            }
        },
        u"package information"_s);
    // The first build runs before the version is known, so the version row starts from empty
    // values.
    rebuild();
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::setSection(const QString& section)
{
    // settingsSectionAfterRoute decides from the shown section, the previous route section and the
    // new one; a switch happens only when the shown section would change.
    const QString next = settingsSectionAfterRoute(m_shown, m_routeSection, section);
    m_routeSection = section;
    if (settingsShownSection(next) != m_shown) {
        select(next);
    }
}

void SettingsScreen::select(const QString& id)
{
    // The id is normalised first, so the frame and rebuild() see the same section.
    m_shown = settingsShownSection(id);
    m_frame->setSelected(m_shown);
    rebuild();
}

LaunchAtLoginTile* SettingsScreen::launchTile() const
{
    return m_tile;
}

DesktopHostCard* SettingsScreen::hostCard() const
{
    return m_hostCard;
}

UpdateCard* SettingsScreen::updateCard() const
{
    return m_updateCard;
}

QString SettingsScreen::versionText() const
{
    return settingsVersionText(m_version, m_buildNumber);
}

// Kept widgets are taken out of the current body and parked on the screen, hidden, so a new body
// can replace the old one without them.
void SettingsScreen::detachKept()
{
    for (QWidget* kept : std::initializer_list<QWidget*>{m_tile, m_hostCard, m_themeRow,
                                                          m_updateCard}) {
        if (kept != nullptr) {
            kept->hide();
            kept->setParent(this);
        }
    }
}

void SettingsScreen::rebuild()
{
    if (m_settings == nullptr) {
        return;
    }
    // This call brings everything up to date, so a scheduled refresh would be redundant.
    m_refresh.cancel();
    // Same section and an update closure: values change in place instead of a rebuild.
    if (m_built == m_shown && m_update) {
        // The same section: its rows take the new values where they are, so
        // the scroll position, focus and an open dialog stay.
        m_update();
        return;
    }
    detachKept();
    // Leaving the general section drops the login tile (deleting null is harmless), so the next
    // visit creates a new one.
    if (m_shown != u"general"_s) {
        // Each visit of the general section reads the login state anew.
        delete m_tile;
    }
    // Each build function installs its own closure; an unknown section falls through to general.
    m_update = nullptr;
    QWidget* body = nullptr;
    if (m_shown == u"security"_s) {
        body = buildSecurity();
    } else if (m_shown == u"network"_s) {
        body = buildNetwork();
    } else if (m_shown == u"about"_s) {
        body = buildAbout();
    } else {
        body = buildGeneral();
    }
    m_built = m_shown;
    m_frame->setBody(body);
    // Kept widgets the new body took over are shown; those still parked on the screen stay hidden.
    // E.g. switching to about keeps the theme row and host card parked, while the update card goes
    // into the body.
    for (QWidget* kept : std::initializer_list<QWidget*>{m_tile, m_hostCard, m_themeRow,
                                                          m_updateCard}) {
        if (kept != nullptr && kept->parentWidget() != this) {
            kept->show();
        }
    }
}

QWidget* SettingsScreen::buildGeneral()
{
    SettingsProvider* settings = m_settings;
    // The theme row is created once and reused on every visit; choosing a theme saves it and
    // reports a failure in a snack.
    if (m_themeRow == nullptr) {
        m_themeRow = new SettingsThemeRow(settings->theme());
        connect(
            m_themeRow, &SettingsThemeRow::chosen, this, [this, settings](const QString& value) {
                spawn(settings->setTheme(value), u"theme"_s, snackBarFailure(this, kSaveFailed));
            });
    }
    QPointer<SettingsThemeRow> themeRow = m_themeRow;
    // This closure refreshes only the theme row; the tile and host card are left as they are.
    m_update = [themeRow, settings] {
        if (themeRow) {
            themeRow->setTheme(settings->theme());
        }
    };
    // Run at once so a reused row shows the current theme.
    m_update();
    if (m_tile == nullptr) {
        m_tile = new LaunchAtLoginTile(*m_loginItems, nullptr, m_platform);
    }
    QList<QWidget*> parts{headed(TsIcon::brightness, u"外观"_s, new TsCard(m_themeRow, QMargins())),
                          headed(TsIcon::power, u"启动"_s, new TsCard(m_tile, QMargins()))};
    HolderContext* context = HolderContext::of(this);
    DesktopHostProvider* host = context ? context->read<DesktopHostProvider>() : nullptr;
    // The host section appears only when the context provides a DesktopHostProvider; the card is
    // created once and kept.
    if (host != nullptr) {
        if (m_hostCard == nullptr) {
            m_hostCard = new DesktopHostCard(*host, *settings, nullptr, m_platform);
        }
        // The kept card sits in a throwaway holder, so detachKept can pull it out before the
        // holder goes with the old body.
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_hostCard);
        parts << headed(TsIcon::desktop, u"桌面被控端"_s, holder);
    }
    return column(parts);
}

QWidget* SettingsScreen::buildSecurity()
{
    SettingsProvider* s = m_settings;
    QList<QWidget*> rows;
    TsTile* password = nullptr;
    // The permanent password row exists only where this device can host; tapping it opens the
    // password dialog.
    if (m_platform.canHost()) {
        password = new TsTile(TsIcon::lock, u"永久密码"_s, QString(), nullptr,
                              [this, s] { showPasswordDialog(this, *s); });
        rows << password;
    }
    // Pairs each switch with the getter it mirrors, so m_update can resync every switch.
    struct Toggle {
        TsSwitch* control;
        bool (SettingsProvider::*value)() const;
    };
    QList<Toggle> toggles;
    auto toggle = [this, s, &toggles](TsIcon icon, const QString& title, const QString& subtitle,
                                      bool (SettingsProvider::*value)() const,
                                      QCoro::Task<> (SettingsProvider::*setter)(bool),
                                      TsTone tone) {
        // Starts unchecked; the m_update call below sets the real state.
        auto* sw = new TsSwitch(false);
        sw->setAccessibleName(title);
        // A click passes the new state to the setter; a failed save shows a snack.
        QObject::connect(sw, &TsSwitch::clicked, sw, [this, s, setter](bool on) {
            spawn((s->*setter)(on), u"settings switch"_s, snackBarFailure(this, kSaveFailed));
        });
        toggles << Toggle{sw, value};
        return new TsTile(icon, title, subtitle, sw, {}, tone, false);
    };
    rows << toggle(TsIcon::verifiedUser, u"自动接受连接"_s, u"自动处理受信查看端的连接请求"_s,
                   &SettingsProvider::autoAccept, &SettingsProvider::setAutoAccept, TsTone::online)
         << toggle(TsIcon::clipboard, u"自动同步剪贴板"_s, u"远控会话中同步文本"_s,
                   &SettingsProvider::autoClipboardSync, &SettingsProvider::setAutoClipboardSync,
                   TsTone::brand)
         << toggle(TsIcon::devices, u"记住受信设备"_s, u"保存成功连接的设备密码，方便再次连接"_s,
                   &SettingsProvider::rememberTrustedPeers,
                   &SettingsProvider::setRememberTrustedPeers, TsTone::brand)
         << toggle(TsIcon::lock, u"断开后自动锁屏"_s, u"结束远控后锁定这台被控设备"_s,
                   &SettingsProvider::lockAfterDisconnect,
                   &SettingsProvider::setLockAfterDisconnect, TsTone::brand)
         << toggle(TsIcon::shield, u"无人值守模式"_s, u"通过永久密码连接这台设备"_s,
                   &SettingsProvider::unattendedMode, &SettingsProvider::setUnattendedMode,
                   TsTone::brand);

    QList<QWidget*> parts{new TsGroup(rows)};
    // The trusted peer list always appears: removing one or clearing all goes to the provider.
    auto* peers = new SettingsTrustedList(
        {u"清空受信设备"_s, u"移除所有本地缓存的设备密码"_s, TsIcon::devicesOther,
         u"暂无受信设备"_s, u"成功连接后会自动加入这里"_s, TsIcon::computer, &TsPalette::brand},
        [this, s](const QString& id) {
            spawn(s->removeTrustedPeer(id), u"trusted remove"_s,
                  snackBarFailure(this, kSaveFailed));
        },
        [this, s] {
            spawn(s->clearTrustedPeers(), u"trusted clear"_s, snackBarFailure(this, kSaveFailed));
        });
    peers->setObjectName(u"trustedPeers"_s);
    parts << headed(TsIcon::devices, u"受信设备"_s, peers);
    SettingsTrustedList* viewers = nullptr;
    // The trusted viewer list appears only where this device can host.
    if (m_platform.canHost()) {
        viewers = new SettingsTrustedList(
            {u"清空受信查看端"_s, u"关闭密码免输的自动接受列表"_s, TsIcon::personSearch,
             u"暂无受信查看端"_s, u"首次成功连接后会自动加入"_s, TsIcon::verifiedUser,
             &TsPalette::online},
            [this, s](const QString& id) {
                spawn(s->removeTrustedIncomingViewer(id), u"viewer remove"_s,
                      snackBarFailure(this, kSaveFailed));
            },
            [this, s] {
                spawn(s->clearTrustedIncomingViewers(), u"viewer clear"_s,
                      snackBarFailure(this, kSaveFailed));
            });
        viewers->setObjectName(u"trustedViewers"_s);
        parts << headed(TsIcon::verifiedUser, u"受信查看端"_s, viewers);
    }
    QWidget* body = column(parts);
    // Every widget here lives in `body`: the update goes with it.
    QPointer<QWidget> alive(body);
    m_update = [alive, s, password, toggles, peers, viewers] {
        if (!alive) {
            return;
        }
        if (password != nullptr) {
            password->subtitleLabel()->setText(permanentPasswordSubtitle(
                s->permanentPassword().has_value(), s->permanentPasswordProblem().has_value()));
        }
        for (const Toggle& t : toggles) {
            const bool on = (s->*t.value)();
            // Checked state is set only when it differs from the provider's value.
            if (t.control->isChecked() != on) {
                t.control->setChecked(on);
            }
        }
        peers->setPeers(s->trustedPeers());
        if (viewers != nullptr) {
            viewers->setPeers(s->trustedIncomingViewers());
        }
    };
    m_update();
    return body;
}

QWidget* SettingsScreen::buildNetwork()
{
    SettingsProvider* s = m_settings;
    // Each tile shows the current address; tapping opens the server dialog prefilled with it and
    // saves through the matching update call.
    auto* signaling =
        new TsTile(TsIcon::globe, u"信令服务器"_s, s->signalingServer(), nullptr, [this, s] {
            showServerDialog(this, u"信令服务器"_s, s->signalingServer(),
                             [s](QString value) { return s->updateSignalingServer(value); });
        });
    auto* relay = new TsTile(TsIcon::cloud, u"中继服务器"_s, s->relayServer(), nullptr, [this, s] {
        showServerDialog(this, u"中继服务器"_s, s->relayServer(),
                         [s](QString value) { return s->updateRelayServer(value); });
    });
    QWidget* body = column({headed(TsIcon::network, u"网络"_s, new TsGroup({signaling, relay}))});
    QPointer<QWidget> alive(body);
    // Not run here, because the tiles were just created with the current addresses.
    m_update = [alive, s, signaling, relay] {
        if (alive) {
            signaling->subtitleLabel()->setText(s->signalingServer());
            relay->subtitleLabel()->setText(s->relayServer());
        }
    };
    return body;
}

QWidget* SettingsScreen::buildAbout()
{
    HolderContext* context = HolderContext::of(this);
    AppUpdateProvider* updates = context ? context->read<AppUpdateProvider>() : nullptr;
    QList<QWidget*> parts;
    if (updates != nullptr) {
        // The update card is created once and kept. Its callback reports whether a session is
        // open, reading SessionProvider only when installed and only while the context exists.
        if (m_updateCard == nullptr) {
            QPointer<HolderContext> holders(context);
            m_updateCard = new UpdateCard(*updates, [holders] {
                SessionProvider* sessions =
                    holders && holders->installed<SessionProvider>() ? holders->read<SessionProvider>()
                                                                     : nullptr;
                return sessions != nullptr && sessions->session().has_value();
            });
        }
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_updateCard);
        parts << new TsCard(holder, QMargins());
    }

    // The address stays selectable, so it takes the place of the row's subtitle.
    auto* website = new TsTile(TsIcon::globe, u"官网"_s, BuildSettings::website(), nullptr, {},
                               TsTone::brand, false);
    auto* address = new SecondaryTextLabel(BuildSettings::website());
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setFont(tsFont(TsTextRole::bodySmall));
    address->setAccessibleName(u"官网"_s);
    address->setObjectName(u"website"_s);
    TsLabel* subtitle = website->subtitleLabel();
    // replaceWidget returns the layout item that held the old label; both the item and the label
    // are deleted.
    delete website->layout()->replaceWidget(subtitle, address);
    delete subtitle;

    auto* version =
        new TsTile(TsIcon::info, u"版本"_s, versionText(), nullptr, {}, TsTone::brand, false);
    parts << new TsGroup({new TsTile(TsIcon::television, u"Tessivo"_s,
                                     u"连接你的设备，随时远程协助"_s, nullptr, {}, TsTone::brand,
                                     false),
                          version, website});
    QWidget* body = column(parts);
    QPointer<QWidget> alive(body);
    // Reads versionText() when run, so the row follows the version once the async read completes.
    m_update = [this, alive, version] {
        if (alive) {
            version->subtitleLabel()->setText(versionText());
        }
    };
    return body;
}

} // namespace tessivo
