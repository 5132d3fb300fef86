/*
 * Pure functions turn the session, device counts, platform form and wake state into view data for
 * the header card, link groups and phone wake row. ProfileScreen reads AuthProvider and
 * WakeProvider from its HolderContext once one is found, and subscribes to directory changes that
 * schedule a coalesced rebuild. Each rebuild discards the page's children and regenerates them
 * from those views. Coroutines handle the biometric toggle, sign-out and account deletion. Across
 * each await they guard the screen and provider with QPointer, and they report failures in a snack
 * bar.
 */
#include "screens/profile_screen.h"

#include "flows/device_actions.h"
#include "models/app_error.h"
#include "providers/auth_provider.h"
#include "providers/holder_context.h"
#include "providers/wake_provider.h"
#include "services/wake_agent_channel.h"
#include "ui/ts_card.h"
#include "ui/ts_group.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "utils/wake_target_grouping.h"
#include "widgets/delete_account_dialog.h"
#include "widgets/main_shell_rules.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// Signed out gives fixed texts and an empty initial, so the avatar paints the person icon. The
// name falls back to the user name when the display name is empty. A display name "Ann" with user
// name "ann" yields handle "@ann", while an empty display name yields no handle.
ProfileHeaderView profileHeaderView(const std::optional<AccountSession>& session, int devices,
                                    int online)
{
    if (!session) {
        return {false, u"未登录"_s, std::nullopt, u"登录后，同一账号下的设备会自动同步"_s, {}};
    }
    ProfileHeaderView view;
    view.signedIn = true;
    view.name = session->displayName.isEmpty() ? session->username : session->displayName;
    if (session->username != view.name) {
        view.handle = u"@"_s + session->username;
    }
    view.subtitle = QString::number(devices) + u" 台设备 · "_s + QString::number(online) +
                    u" 台在线"_s;
    view.initial = firstGraphemeUpper(view.name);
    return view;
}

// Phone links are wake, logs, saved and gesture guide, plus four settings tiles; a desktop gets
// only logs and saved and no settings.
ProfileView profileView(bool desktop, bool signedIn, const QString& wakeSubtitleText)
{
    ProfileView view;
    view.title = desktop ? u"账号"_s : u"我的"_s;
    if (!desktop) {
        view.links << ProfileTileSpec{u"远程开机"_s, wakeSubtitleText, TsIcon::power, TsTone::power,
                                      u"/wake"_s};
    }
    view.links << ProfileTileSpec{u"连接记录"_s, std::nullopt, TsIcon::history, TsTone::brand,
                                  u"/logs"_s}
               << ProfileTileSpec{u"收藏与分组"_s, std::nullopt, TsIcon::star, TsTone::warning,
                                  u"/saved"_s};
    if (!desktop) {
        view.links << ProfileTileSpec{u"操作手势"_s, std::nullopt, TsIcon::touch, TsTone::brand,
                                      u"/gesture-guide"_s};
        view.settings = {
            {u"通用"_s, u"外观、画质与操作习惯"_s, TsIcon::tune, TsTone::neutral,
             u"/settings?section=general"_s},
            {u"安全"_s, u"永久验证码与受信任设备"_s, TsIcon::shield, TsTone::online,
             u"/settings?section=security"_s},
            {u"网络"_s, u"服务器地址"_s, TsIcon::globe, TsTone::neutral,
             u"/settings?section=network"_s},
            {u"关于Tessivo"_s, std::nullopt, TsIcon::info, TsTone::neutral,
             u"/settings?section=about"_s},
        };
    }
    view.accountGroup = signedIn;
    return view;
}

// Precedence: signed out, then a running helper (its error text wins), then no targets, then the
// number of groups from groupWakeTargets rather than the raw target count.
QString wakeSubtitle(bool signedIn, const WakeAgentStatus& helper, const QList<WakeTarget>& targets)
{
    if (!signedIn) {
        return u"登录后使用"_s;
    }
    if (helper.running) {
        return helper.error ? describeHelperError(*helper.error) : u"本机正在作为家中开机助手"_s;
    }
    if (targets.isEmpty()) {
        return u"电脑关机也能用手机开机"_s;
    }
    return QString::number(groupWakeTargets(targets).size()) + u" 台电脑可远程开机"_s;
}

namespace {

/// The round avatar: the initial on brand, or a person icon on the tint.
class Avatar final : public QWidget {
public:
    Avatar(const QString& initial, QWidget* parent) : QWidget(parent), m_initial(initial)
    {
        setObjectName(u"profileAvatar"_s);
        setFixedSize(56, 56);
        setAccessibleName(initial.isEmpty() ? u"未登录"_s : initial);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The tint and person icon are drawn when there is no initial; otherwise the initial is
        // drawn in white on brand.
        painter.setBrush(m_initial.isEmpty() ? p.tint : p.brand);
        painter.drawEllipse(rect());
        if (m_initial.isEmpty()) {
            TsIcons::paint(&painter, TsIcon::person, QRect(14, 14, 28, 28), p.textTertiary);
            return;
        }
        painter.setPen(Qt::white);
        painter.setFont(tsFont(TsTextRole::titleLarge, 22, 700));
        painter.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
};

// A fixed-height spacer that separates the groups in the page's child list.
QWidget* gap(int height)
{
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QPushButton* textButton(const QString& text, TsButtonKind kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    TsStyle::setButtonKind(button, kind);
    return button;
}

} // namespace

// Binds at once; without a context yet, bind still rebuilds, so the page shows the signed-out
// state until binding succeeds.
ProfileScreen::ProfileScreen(const PlatformCapabilities& platform, QWidget* parent)
    : QWidget(parent), m_platform(platform)
{
    setObjectName(u"profileScreen"_s);
    m_page = new TsPage(m_platform.isDesktop() ? u"账号"_s : u"我的"_s, std::nullopt, {}, {},
                        nullptr, 760, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    bind();
}

ProfileScreen::~ProfileScreen() = default;

bool ProfileScreen::event(QEvent* event)
{
    // HolderContext::of depends on where the widget sits, so binding is retried on parent change
    // or show until it succeeds.
    if (!m_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        bind();
    }
    return QWidget::event(event);
}

void ProfileScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    // m_bound is set before subscribing, so the directory watch is registered only once.
    if (!m_bound && context != nullptr) {
        m_bound = true;
        m_auth = context->read<AuthProvider>();
        m_wake = context->read<WakeProvider>();
        // Subscribes to the account, wake and directory holders once.
        watchDeviceDirectory(this, [this] { m_rebuild.schedule(); });
    }
    rebuild();
}

void ProfileScreen::rebuild()
{
    // A missing auth provider reads as signed out.
    const std::optional<AccountSession> session =
        m_auth ? m_auth->session() : std::optional<AccountSession>();
    int devices = 0;
    int online = 0;
    // Counts only primary devices, and only once bound; online is counted among those primary
    // devices.
    if (m_bound) {
        // Called without a callback, it is used here only to read the current entries.
        for (const DeviceDirectoryEntry& entry : watchDeviceDirectory(this, {})) {
            if (isPrimaryDevice(entry)) {
                ++devices;
                online += entry.online ? 1 : 0;
            }
        }
    }
    const bool desktop = m_platform.isDesktop();
    // A desktop skips the wake line because profileView adds the wake tile only on a phone.
    const QString wakeLine =
        desktop ? QString()
                : wakeSubtitle(session.has_value(),
                               m_wake ? m_wake->helperStatus() : WakeAgentStatus{},
                               m_wake ? m_wake->targets() : QList<WakeTarget>{});
    const ProfileView view = profileView(desktop, session.has_value(), wakeLine);

    QList<QWidget*> children;
    children << buildHeader(profileHeaderView(session, devices, online));
    children << gap(16) << buildLinks(view.links);
    if (!view.settings.isEmpty()) {
        children << gap(24) << new TsSectionHeader(u"设置"_s) << buildLinks(view.settings);
    }
    if (view.accountGroup) {
        children << gap(24) << new TsSectionHeader(u"账号与安全"_s) << buildAccountGroup();
    }
    // Every child is rebuilt fresh, so no widget state carries over between rebuilds.
    m_page->setChildren(children);
}

QWidget* ProfileScreen::buildHeader(const ProfileHeaderView& view)
{
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new Avatar(view.initial, inner), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // Names come from the server: TsLabel shows them as plain text.
    auto* name = new TsLabel(view.name, TsTextRole::titleLarge, inner);
    name->setObjectName(u"profileName"_s);
    name->setFontOverride(0, 700);
    column->addWidget(name);
    if (view.handle) {
        auto* handle = new TsLabel(*view.handle, TsTextRole::bodySmall, inner);
        handle->setObjectName(u"profileHandle"_s);
        handle->setColor(&TsPalette::textSecondary);
        column->addWidget(handle);
    }
    auto* subtitle = new TsLabel(view.subtitle, TsTextRole::bodySmall, inner);
    subtitle->setObjectName(u"profileSubtitle"_s);
    subtitle->setColor(&TsPalette::textSecondary);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    if (!view.signedIn) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* login = textButton(u"登录"_s, TsButtonKind::filled, inner);
        // Both routes carry a redirect back to the account page.
        connect(login, &QPushButton::clicked, this, [this] { push(kProfileLoginRoute); });
        auto* signUp = textButton(u"注册"_s, TsButtonKind::outlined, inner);
        connect(signUp, &QPushButton::clicked, this, [this] { push(kProfileRegisterRoute); });
        buttons->addWidget(login);
        buttons->addWidget(signUp);
        buttons->addStretch(1);
        column->addSpacing(8);
        column->addLayout(buttons);
    }
    row->addLayout(column, 1);
    auto* card = new TsCard(inner, QMargins(20, 20, 20, 20));
    card->setObjectName(u"profileHeader"_s);
    return card;
}

QWidget* ProfileScreen::buildLinks(const QList<ProfileTileSpec>& tiles)
{
    QList<QWidget*> rows;
    for (const ProfileTileSpec& tileSpec : tiles) {
        const QString route = tileSpec.route;
        auto* tile = new TsTile(tileSpec.icon, tileSpec.title, tileSpec.subtitle, nullptr,
                                [this, route] { push(route); }, tileSpec.tone);
        tile->setAccessibleName(tileSpec.title);
        rows << tile;
    }
    return new TsGroup(rows);
}

QWidget* ProfileScreen::buildAccountGroup()
{
    // Dereferencing m_auth is sound here: this group shows only with a session, and a session
    // exists only when m_auth does.
    const bool busy = m_auth->busy();
    const QString biometricTitle = m_auth->biometricLabel() + u"登录"_s;
    auto* toggle = new TsSwitch(m_auth->biometricEnabled());
    toggle->setObjectName(u"profileBiometricSwitch"_s);
    toggle->setAccessibleName(biometricTitle);
    // The switch is recreated from the stored choice on each rebuild and stays disabled while auth
    // is busy or a change is in flight.
    toggle->setEnabled(!busy && !m_biometricChanging);
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) {
        spawn(changeBiometric(on), u"ProfileScreen.biometric"_s);
    });
    auto* biometric = new TsTile(TsIcon::fingerprint, biometricTitle, std::nullopt, toggle, {},
                                 TsTone::brand);
    biometric->setAccessibleName(biometricTitle);

    auto* logout = new TsTile(TsIcon::logout, u"退出登录"_s, std::nullopt, nullptr,
                              [this] { spawn(signOut(), u"ProfileScreen.logout"_s); },
                              TsTone::neutral, false);
    logout->setAccessibleName(u"退出登录"_s);
    logout->setEnabled(!busy);

    auto* remove = new TsTile(TsIcon::personRemove, u"注销账号"_s, u"永久删除账号及云端设备记录"_s,
                              nullptr,
                              [this] {
                                  // The provider may be gone by the time the tile is pressed, so
                                  // it is checked at click time.
                                  if (m_auth) {
                                      spawn(confirmDeleteAccount(this, *m_auth),
                                            u"ProfileScreen.deleteAccount"_s);
                                  }
                              },
                              TsTone::danger);
    remove->setAccessibleName(u"注销账号"_s);
    return new TsGroup({biometric, logout, remove});
}

void ProfileScreen::push(const QString& location)
{
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->push(location);
    }
}

void ProfileScreen::showSnack(const QString& text)
{
    if (SnackBarHost* host = SnackBarHost::ofContext(HolderContext::of(this))) {
        host->show(text);
    }
}

QCoro::Task<> ProfileScreen::changeBiometric(bool on)
{
    // One change at a time: the holder does not mark itself busy for it, so
    // a second toggle would race the first one's stored choice.
    if (m_biometricChanging || !m_auth) {
        // A rebuild runs even when the change is refused, so the switch the click already flipped
        // snaps back to the stored choice.
        m_rebuild.schedule();
        co_return;
    }
    // Local guards, because the screen or the provider may be destroyed while awaiting.
    QPointer<ProfileScreen> self(this);
    QPointer<AuthProvider> auth = m_auth;
    m_biometricChanging = true;
    // Rebuilds now so the switch shows as disabled during the change.
    m_rebuild.schedule();
    const bool ok = co_await auth->setBiometricEnabled(on);
    // If the screen is gone, its members must not be touched.
    if (!self) {
        co_return;
    }
    m_biometricChanging = false;
    m_rebuild.schedule();
    // A snack appears only on failure, and only when the provider survives and has error text.
    if (!ok && auth && auth->error()) {
        showSnack(*auth->error());
    }
}

QCoro::Task<> ProfileScreen::signOut()
{
    QPointer<ProfileScreen> self(this);
    QPointer<AuthProvider> auth = m_auth;
    // Ignores the request while the provider is busy.
    if (!auth || auth->busy()) {
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await auth->logout();
    } catch (...) {
        // Any exception becomes a message, with a retry text as the fallback; success shows
        // nothing here.
        failure = errorText(std::current_exception(), u"退出登录失败，请重试"_s);
    }
    // The failure snack is shown only if the screen survived the await.
    if (failure && self) {
        showSnack(*failure);
    }
}

QCoro::Task<> confirmDeleteAccount(QWidget* page, AuthProvider& auth)
{
    QPointer<QWidget> self(page);
    const bool deleted = co_await DeleteAccountDialog::ask(page, auth);
    // A cancelled or unsuccessful deletion, or a vanished page, ends without a message.
    if (!deleted || !self) {
        co_return;
    }
    if (SnackBarHost* host = SnackBarHost::ofContext(HolderContext::of(self))) {
        // The confirmation stays for four seconds.
        host->show(u"账号已注销"_s, std::chrono::milliseconds(4000));
    }
}

} // namespace tessivo
