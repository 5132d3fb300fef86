#include "screens/profile_screen.h"

#include "app/holder_context.h"
#include "providers/auth_provider.h"
#include "providers/wake_provider.h"
#include "screens/account_auth_screen.h"
#include "services/wake_agent_channel.h"
#include "ui/device_actions.h"
#include "ui/ts_card.h"
#include "ui/ts_group.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_section_header.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "utils/app_error.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "utils/wake_target_grouping.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

QString profileAvatarText(const QString& name)
{
    if (name.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

ProfileHeader profileHeader(const std::optional<AccountSession>& session, int devices, int online)
{
    if (!session) {
        return {std::nullopt, std::nullopt, u"登录后，同一账号下的设备会自动同步"_s};
    }
    const QString name = session->displayName.isEmpty() ? session->username : session->displayName;
    ProfileHeader header{name, std::nullopt,
                         u"%1 台设备 · %2 台在线"_s.arg(devices).arg(online)};
    if (session->username != name) {
        header.handle = u"@"_s + session->username;
    }
    return header;
}

QList<QStringList> profileTileTitles(bool desktop, bool signedIn, const QString& biometricLabel)
{
    QList<QStringList> groups;
    if (desktop) {
        groups << QStringList{u"连接记录"_s, u"收藏与分组"_s};
    } else {
        groups << QStringList{u"远程开机"_s, u"连接记录"_s, u"收藏与分组"_s, u"操作手势"_s};
        groups << QStringList{u"通用"_s, u"安全"_s, u"网络"_s, u"关于Tessivo"_s};
    }
    if (signedIn) {
        groups << QStringList{biometricLabel + u"登录"_s, u"退出登录"_s, u"注销账号"_s};
    }
    return groups;
}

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
    return u"%1 台电脑可远程开机"_s.arg(groupWakeTargets(targets).size());
}

namespace {

/// The header's round avatar: a letter on the brand blue, or a person.
class ProfileAvatar final : public QWidget {
public:
    ProfileAvatar(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
    {
        setObjectName(u"profileAvatar"_s);
        setAccessibleName(m_text);
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_text.isEmpty() ? p.tint : p.brand);
        painter.drawEllipse(rect());
        if (m_text.isEmpty()) {
            TsIcons::paint(&painter, TsIcon::person, QRect(14, 14, 28, 28), p.textTertiary);
            return;
        }
        QFont font = painter.font();
        font.setPixelSize(24);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

/// A filled button in the danger red.
void makeDanger(QPushButton* button, const QColor& red)
{
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    TsPalette palette = TsPalette::of(button->parentWidget());
    palette.brand = red;
    TsPalette::install(button, palette);
}

} // namespace

DeleteAccountDialog::DeleteAccountDialog(AuthProvider& auth, QWidget* parent)
    : TsDialog(u"注销账号"_s, std::nullopt, parent), m_auth(&auth)
{
    setObjectName(u"deleteAccountDialog"_s);
    auto* content = new QWidget;
    content->setFixedWidth(340);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (auth.session()) {
        auto* who = new TsLabel(u"账号："_s + auth.session()->username, TsTextRole::bodyMedium, content);
        who->setObjectName(u"deleteAccountUser"_s);
        who->setFontOverride(0, 600);
        column->addWidget(who);
        column->addSpacing(4);
    }
    for (const QString& line : {u"注销后将永久删除："_s, u"· 你的账号与登录凭据"_s,
                                u"· 云端保存的设备列表与在线状态"_s, u"· 全部已登录设备的登录状态"_s}) {
        auto* label = new TsLabel(line, TsTextRole::bodySmall, content);
        label->setColor(&TsPalette::textSecondary);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addSpacing(4);
    auto* warning = new TsLabel(u"此操作不可撤销，账号无法恢复。本机的连接历史需另行清除。"_s,
                                TsTextRole::bodySmall, content);
    warning->setObjectName(u"deleteAccountWarning"_s);
    warning->setColor(kDanger);
    warning->setWordWrap(true);
    column->addWidget(warning);
    column->addSpacing(8);
    m_password = new QLineEdit(content);
    m_password->setObjectName(u"deleteAccountPassword"_s);
    m_password->setPlaceholderText(u"请输入密码确认"_s);
    m_password->setAccessibleName(u"请输入密码确认"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMinimumHeight(42);
    QAction* eye = m_password->addAction(TsIcons::icon(TsIcon::eyeOff, &TsPalette::textSecondary),
                                         QLineEdit::TrailingPosition);
    eye->setText(u"显示密码"_s);
    connect(eye, &QAction::triggered, this, [this, eye] {
        const bool hidden = m_password->echoMode() == QLineEdit::Password;
        m_password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        eye->setIcon(TsIcons::icon(hidden ? TsIcon::eye : TsIcon::eyeOff, &TsPalette::textSecondary));
        eye->setText(hidden ? u"隐藏密码"_s : u"显示密码"_s);
    });
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (!m_submitting) {
            spawn(submit(), u"delete account"_s);
        }
    });
    column->addWidget(m_password);
    m_errorLabel = new TsLabel(QString(), TsTextRole::bodySmall, content);
    m_errorLabel->setObjectName(u"deleteAccountError"_s);
    m_errorLabel->setColor(kDanger);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);
    setContent(content);

    m_cancel = addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    m_cancel->setAccessibleName(u"取消"_s);
    m_confirm = addButton(u"确认注销"_s, TsButtonKind::filled, QDialog::Accepted);
    m_confirm->setAccessibleName(u"确认注销"_s);
    makeDanger(m_confirm, kDanger);
    QObject::disconnect(m_confirm, &QPushButton::clicked, this, nullptr);
    connect(m_confirm, &QPushButton::clicked, this, [this] { spawn(submit(), u"delete account"_s); });
    // Return in the field submits; it must not also press a dialog button.
    for (QPushButton* b : {m_cancel, m_confirm}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    m_ring = new TsProgressRing(20, 2.5, m_confirm);
    m_ring->hide();
    m_password->setFocus();
}

void DeleteAccountDialog::reject()
{
    // "Cancelled" must never answer for an account that is being deleted.
    if (!m_submitting) {
        TsDialog::reject();
    }
}

void DeleteAccountDialog::keyPressEvent(QKeyEvent* event)
{
    if (m_submitting && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    TsDialog::keyPressEvent(event);
}

void DeleteAccountDialog::closeEvent(QCloseEvent* event)
{
    if (m_submitting) {
        event->ignore();
        return;
    }
    TsDialog::closeEvent(event);
}

void DeleteAccountDialog::setSubmitting(bool on)
{
    m_submitting = on;
    m_password->setEnabled(!on);
    m_cancel->setEnabled(!on);
    m_confirm->setEnabled(!on);
    m_confirm->setText(on ? QString() : u"确认注销"_s);
    m_ring->setVisible(on);
    m_ring->move((m_confirm->width() - m_ring->width()) / 2,
                 (m_confirm->height() - m_ring->height()) / 2);
}

void DeleteAccountDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    TsStyle::setFieldError(m_password, m_error.has_value());
    m_password->update();
}

QCoro::Task<> DeleteAccountDialog::submit()
{
    if (m_submitting || !m_auth) {
        co_return;
    }
    const QString password = m_password->text();
    if (password.trimmed().isEmpty()) {
        setError(u"请输入密码以确认身份"_s);
        co_return;
    }
    QPointer<DeleteAccountDialog> self(this);
    QPointer<AuthProvider> auth = m_auth;
    setSubmitting(true);
    setError(std::nullopt);
    QCoro::Task<bool> run = auth->deleteAccount(password);
    const bool ok = co_await std::move(run);
    if (!self) {
        co_return;
    }
    setSubmitting(false);
    if (ok) {
        accept();
        co_return;
    }
    setError(auth && auth->error() ? *auth->error() : u"注销失败，请稍后重试"_s);
}

ProfileScreen::ProfileScreen(QWidget* parent, const PlatformCapabilities& platform)
    : QWidget(parent), m_desktop(platform.isDesktop())
{
    setObjectName(u"profileScreen"_s);
    m_page = new TsPage(m_desktop ? u"账号"_s : u"我的"_s, std::nullopt, {}, {}, nullptr, 760, {},
                        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    bind();
}

ProfileScreen::~ProfileScreen() = default;

bool ProfileScreen::event(QEvent* event)
{
    if (!m_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        bind();
    }
    return QWidget::event(event);
}

void ProfileScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (m_bound || context == nullptr) {
        return;
    }
    m_bound = true;
    m_auth = context->read<AuthProvider>();
    m_wake = context->read<WakeProvider>();
    rebuild();
}

void ProfileScreen::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending) {
            rebuild();
        }
    });
}

void ProfileScreen::push(const QString& location)
{
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->navigator() != nullptr) {
        context->navigator()->push(location);
    }
}

void ProfileScreen::snack(const QString& text)
{
    HolderContext* context = HolderContext::of(this);
    if (context != nullptr && context->snackBars() != nullptr) {
        context->snackBars()->show(text);
    }
}

QWidget* ProfileScreen::buildHeader(const ProfileHeader& header)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new ProfileAvatar(header.name ? profileAvatarText(*header.name) : QString(),
                                     content),
                   0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = new TsLabel(header.name.value_or(u"未登录"_s), TsTextRole::titleLarge, content);
    name->setObjectName(u"profileName"_s);
    column->addWidget(name);
    if (header.handle) {
        auto* handle = new TsLabel(*header.handle, TsTextRole::bodySmall, content);
        handle->setObjectName(u"profileHandle"_s);
        handle->setColor(&TsPalette::textSecondary);
        column->addWidget(handle);
    }
    auto* subtitle = new TsLabel(header.subtitle, TsTextRole::bodySmall, content);
    subtitle->setObjectName(u"profileSubtitle"_s);
    subtitle->setColor(&TsPalette::textTertiary);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    if (!header.name) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* login = new QPushButton(u"登录"_s, content);
        login->setAccessibleName(u"登录"_s);
        TsStyle::setButtonKind(login, TsButtonKind::filled);
        connect(login, &QPushButton::clicked, this,
                [this] { push(accountAuthRoute(AccountAuthMode::login, u"/me"_s)); });
        auto* reg = new QPushButton(u"注册"_s, content);
        reg->setAccessibleName(u"注册"_s);
        TsStyle::setButtonKind(reg, TsButtonKind::outlined);
        connect(reg, &QPushButton::clicked, this, [this] { push(u"/register?redirect=%2Fme"_s); });
        buttons->addWidget(login);
        buttons->addWidget(reg);
        buttons->addStretch(1);
        column->addSpacing(6);
        column->addLayout(buttons);
    }
    row->addLayout(column, 1);
    auto* card = new TsCard(content, QMargins(20, 20, 20, 20));
    card->setObjectName(u"profileHeader"_s);
    return card;
}

void ProfileScreen::rebuild()
{
    m_rebuildPending = false;
    QPointer<ProfileScreen> self(this);
    const QList<DeviceDirectoryEntry> directory = watchDeviceDirectory(this, [self] {
        if (self) {
            self->scheduleRebuild();
        }
    });
    int primary = 0;
    int online = 0;
    for (const DeviceDirectoryEntry& entry : directory) {
        if (isPrimaryDevice(entry)) {
            ++primary;
            online += entry.online ? 1 : 0;
        }
    }
    const std::optional<AccountSession> session =
        m_auth ? m_auth->session() : std::optional<AccountSession>();
    const bool signedIn = session.has_value();
    const bool busy = m_auth && m_auth->busy();

    QList<QWidget*> children;
    children << buildHeader(profileHeader(session, primary, online));
    const auto spacer = [] {
        auto* gap = new QWidget;
        gap->setFixedHeight(16);
        return gap;
    };
    const auto tile = [this](TsIcon icon, const QString& title, std::optional<QString> subtitle,
                             TsTone tone, const QString& location) {
        auto* t = new TsTile(icon, title, std::move(subtitle), nullptr,
                             [this, location] { push(location); }, tone);
        t->setAccessibleName(title);
        return t;
    };
    QList<QWidget*> first;
    if (!m_desktop) {
        first << tile(TsIcon::power, u"远程开机"_s,
                      wakeSubtitle(signedIn, m_wake ? m_wake->helperStatus() : WakeAgentStatus{},
                                   m_wake ? m_wake->targets() : QList<WakeTarget>{}),
                      TsTone::power, u"/wake"_s);
    }
    first << tile(TsIcon::history, u"连接记录"_s, std::nullopt, TsTone::brand, u"/logs"_s);
    first << tile(TsIcon::star, u"收藏与分组"_s, std::nullopt, TsTone::warning, u"/saved"_s);
    if (!m_desktop) {
        first << tile(TsIcon::touch, u"操作手势"_s, std::nullopt, TsTone::brand, u"/gesture-guide"_s);
    }
    children << spacer() << new TsGroup(first);
    if (!m_desktop) {
        children << spacer() << new TsSectionHeader(u"设置"_s);
        children << new TsGroup(
            {tile(TsIcon::tune, u"通用"_s, u"外观、画质与操作习惯"_s, TsTone::neutral,
                  u"/settings?section=general"_s),
             tile(TsIcon::shield, u"安全"_s, u"永久验证码与受信任设备"_s, TsTone::online,
                  u"/settings?section=security"_s),
             tile(TsIcon::globe, u"网络"_s, u"服务器地址"_s, TsTone::neutral,
                  u"/settings?section=network"_s),
             tile(TsIcon::info, u"关于Tessivo"_s, std::nullopt, TsTone::neutral,
                  u"/settings?section=about"_s)});
    }
    if (signedIn) {
        children << spacer() << new TsSectionHeader(u"账号与安全"_s);
        auto* toggle = new TsSwitch(m_auth->biometricEnabled());
        toggle->setObjectName(u"profileBiometricSwitch"_s);
        const QString bioTitle = m_auth->biometricLabel() + u"登录"_s;
        toggle->setAccessibleName(bioTitle);
        toggle->setEnabled(!busy && !m_biometricPending);
        connect(toggle, &TsSwitch::clicked, this, [this](bool on) { toggleBiometric(on); });
        auto* bio = new TsTile(TsIcon::fingerprint, bioTitle, std::nullopt, toggle, {},
                               TsTone::brand, false);
        bio->setAccessibleName(bioTitle);
        auto* out = new TsTile(TsIcon::logout, u"退出登录"_s, std::nullopt, nullptr,
                               [this] { signOut(); }, TsTone::neutral, false);
        out->setAccessibleName(u"退出登录"_s);
        out->setEnabled(!busy);
        auto* remove = new TsTile(TsIcon::personRemove, u"注销账号"_s, u"永久删除账号及云端设备记录"_s,
                                  nullptr, [this] { confirmDeleteAccount(); }, TsTone::danger);
        remove->setAccessibleName(u"注销账号"_s);
        children << new TsGroup({bio, out, remove});
    }
    m_page->setChildren(children);
}

void ProfileScreen::toggleBiometric(bool on)
{
    // One change at a time: the holder does not mark itself busy for it.
    if (m_biometricPending || !m_auth) {
        scheduleRebuild();
        return;
    }
    m_biometricPending = true;
    scheduleRebuild();
    QPointer<ProfileScreen> self(this);
    QPointer<AuthProvider> auth = m_auth;
    spawn(
        [self, auth, on]() -> QCoro::Task<> {
            bool ok = false;
            try {
                QCoro::Task<bool> run = auth->setBiometricEnabled(on);
                ok = co_await std::move(run);
            } catch (...) {
                if (self) {
                    self->m_biometricPending = false;
                    self->scheduleRebuild();
                }
                throw;
            }
            if (!self) {
                co_return;
            }
            self->m_biometricPending = false;
            self->scheduleRebuild();
            if (!ok && auth && auth->error() && self->isVisible()) {
                self->snack(*auth->error());
            }
        },
        u"biometric switch"_s);
}

void ProfileScreen::signOut()
{
    QPointer<ProfileScreen> self(this);
    QPointer<AuthProvider> auth = m_auth;
    spawn(
        [self, auth]() -> QCoro::Task<> {
            if (!auth) {
                co_return;
            }
            try {
                co_await auth->logout();
            } catch (...) {
                // A failed sign-out is told, never thrown into Qt.
                if (self) {
                    self->snack(errorText(std::current_exception(), u"退出登录失败"_s));
                }
            }
        },
        u"sign out"_s);
}

void ProfileScreen::confirmDeleteAccount()
{
    if (!m_auth) {
        return;
    }
    auto* dialog = new DeleteAccountDialog(*m_auth, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    QPointer<ProfileScreen> self(this);
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (result == QDialog::Accepted && self && self->isVisible()) {
            HolderContext* context = HolderContext::of(self);
            if (context != nullptr && context->snackBars() != nullptr) {
                context->snackBars()->show(SnackBarRequest{u"账号已注销"_s, std::chrono::milliseconds(4000)});
            }
        }
    });
    dialog->open();
    dialog->passwordField()->setFocus();
}

} // namespace tessivo
