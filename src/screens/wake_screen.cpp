#include "screens/wake_screen.h"

#include "app/holder_context.h"
#include "models/wake_state_error.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "services/desktop_wake_agent.h"
#include "services/desktop_wake_network.h"
#include "services/wake_agent_channel.h"
#include "ui/device_actions.h"
#include "ui/ts_back_button.h"
#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_dialog.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_status_dot.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_type_scale.h"
#include "utils/app_error.h"
#include "utils/endpoint_scope.h"
#include "utils/hand_off.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "utils/wake_target_grouping.h"
#include "widgets/launch_at_login_controller.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

WakeHelperLine wakeHelperLine(const WakeAgentStatus& status, const PlatformCapabilities& platform)
{
    if (status.error) {
        return {describeHelperError(*status.error), &TsPalette::warning};
    }
    if (status.running) {
        return {platform.isMacOS() ? u"运行中 · 家里的电脑可以通过这台 Mac开机"_s
                                   : u"运行中 · 家里的电脑可以通过这台电脑开机"_s,
                &TsPalette::online};
    }
    return {platform.isMacOS() ? u"让这台 Mac帮家里的电脑开机，需要一直留在家中联网"_s
                               : u"让这台电脑帮家里的电脑开机，需要一直留在家中联网"_s,
            &TsPalette::textSecondary};
}

WakeTargetState wakeTargetState(bool online, bool waking, bool unconfirmed)
{
    if (online) {
        return {u"在线"_s, TsTone::online};
    }
    if (waking) {
        return {u"正在开机"_s, TsTone::power};
    }
    if (unconfirmed) {
        return {u"已发送，未等到上线"_s, TsTone::warning};
    }
    return {u"离线"_s, TsTone::neutral};
}

bool wakeShowsHelperOffline(bool online, bool helperOnline)
{
    return !online && !helperOnline;
}

WakePowerButton wakePowerButton(bool waking, bool busy)
{
    return {waking ? u"开机中"_s : u"开机"_s, !waking && !busy};
}

QStringList wakeTargetMenu(int usableHelpers)
{
    QStringList items;
    if (usableHelpers > 1) {
        items << u"更换家中助手"_s;
    }
    items << u"移除这台电脑"_s;
    return items;
}

QString wakeRemoveTitle(const QString& name, int members)
{
    return members > 1 ? u"移除「%1」的全部开机配置？"_s.arg(name) : u"移除「%1」？"_s.arg(name);
}

QString wakeHelperListText(const QList<WakeAgent>& helpers)
{
    QStringList parts;
    for (const WakeAgent& helper : helpers) {
        parts << helper.name + u"（"_s + (helper.online ? u"在线"_s : u"离线"_s) + u"）"_s;
    }
    return u"家中助手："_s + parts.join(u"、"_s);
}

WakeLoginRow wakeLoginRow(const std::optional<LoginItemState>& state,
                          const PlatformCapabilities& platform)
{
    if (!state || !state->supported) {
        return {};
    }
    const QString restores = platform.isMacOS() ? u"Mac 重启或更新后，助手会在同一家庭网络自动恢复"_s
                                                : u"电脑重启或更新后，助手会在同一家庭网络自动恢复"_s;
    return {true, state->enabled || state->requiresApproval,
            state->requiresApproval ? u"需要在系统设置的「登录项」中允许Tessivo"_s : restores};
}

namespace {

constexpr auto snackDuration = std::chrono::seconds(4);

void showSnack(QWidget* view, const QString& text)
{
    HolderContext* context = HolderContext::of(view);
    SnackBarHost* host = context != nullptr && context->snackBars() != nullptr
                             ? context->snackBars()
                             : SnackBarHost::of(view);
    if (host != nullptr) {
        host->show(text, snackDuration);
    }
}

/// Shows the dialog and answers its result; -1 when it went without one.
QCoro::Task<int> runDialog(TsDialog* dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const auto handoff = std::make_shared<HandOff<int>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [handoff](int r) { handoff->give(r); });
    QObject::connect(dialog, &QObject::destroyed, [handoff] { handoff->give(-1); });
    dialog->open();
    HandOff<int>::Awaiter next{handoff};
    co_return co_await next;
}

QWidget* column(QWidget* parent, int spacing = 8)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

QWidget* howItWorks()
{
    auto* body = column(nullptr, 12);
    body->setObjectName(u"wakeHowItWorks"_s);
    auto* caption = new TsLabel(u"工作原理"_s, TsTextRole::titleSmall, body);
    body->layout()->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    struct Step {
        TsIcon icon;
        TsTone tone;
        QString title;
        QString line;
    };
    const Step steps[] = {
        {TsIcon::phoneIphone, TsTone::brand, u"你点开机"_s, u"在外面用手机"_s},
        {TsIcon::home, TsTone::online, u"家中助手"_s, u"收到后在局域网发出唤醒"_s},
        {TsIcon::desktop, TsTone::power, u"电脑启动"_s, u"上线后即可远程连接"_s},
    };
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            row->addWidget(new TsIconView(TsIcon::arrowForward, 18, &TsPalette::textTertiary, body));
        }
        auto* step = column(body, 4);
        step->layout()->addWidget(new TsIconBadge(steps[i].icon, steps[i].tone, 36, step));
        step->layout()->addWidget(new TsLabel(steps[i].title, TsTextRole::titleSmall, step));
        auto* line = new TsLabel(steps[i].line, TsTextRole::bodySmall, step);
        line->setColor(&TsPalette::textSecondary);
        line->setWordWrap(true);
        step->layout()->addWidget(line);
        row->addWidget(step, 1);
    }
    static_cast<QVBoxLayout*>(body->layout())->addLayout(row);
    return new TsCard(body, QMargins(16, 16, 16, 16), {}, std::nullopt, 16);
}

} // namespace

// ---- the helper card --------------------------------------------------------

WakeHelperCard::WakeHelperCard(WakeProvider& wake, LoginItemService& loginItems,
                               const PlatformCapabilities& platform, QWidget* parent)
    : QWidget(parent), m_wake(&wake), m_platform(platform),
      m_login(new LaunchAtLoginController(loginItems, this))
{
    setObjectName(u"wakeHelperCard"_s);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_badge = new TsIconBadge(TsIcon::laptop, TsTone::brand, 40, body);
    m_badge->setObjectName(u"wakeHelperBadge"_s);
    row->addWidget(m_badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new TsLabel(u"作为家中开机助手"_s, TsTextRole::titleSmall, body));
    m_line = new TsLabel(QString(), TsTextRole::bodySmall, body);
    m_line->setObjectName(u"wakeHelperLine"_s);
    m_line->setWordWrap(true);
    texts->addWidget(m_line);
    row->addLayout(texts, 1);
    m_switch = new TsSwitch(false, body);
    m_switch->setObjectName(u"wakeHelperSwitch"_s);
    m_switch->setAccessibleName(u"作为家中开机助手"_s);
    connect(m_switch, &TsSwitch::clicked, this, [this](bool on) {
        m_switch->setChecked(!on); // the holder's state decides the position
        if (on) {
            spawn(enable(), u"wake screen: enable helper"_s);
        } else {
            spawn(disable(), u"wake screen: disable helper"_s);
        }
    });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    m_loginRow = new QWidget;
    m_loginRow->setObjectName(u"wakeLoginRow"_s);
    auto* loginLine = new QHBoxLayout(m_loginRow);
    loginLine->setContentsMargins(52, 0, 0, 0);
    loginLine->setSpacing(12);
    auto* loginTexts = new QVBoxLayout;
    loginTexts->setSpacing(2);
    const QString loginTitle = launchAtLoginTitle(m_platform);
    loginTexts->addWidget(new TsLabel(loginTitle, TsTextRole::bodyMedium, m_loginRow));
    m_loginLine = new TsLabel(QString(), TsTextRole::bodySmall, m_loginRow);
    m_loginLine->setObjectName(u"wakeLoginLine"_s);
    m_loginLine->setColor(&TsPalette::textSecondary);
    m_loginLine->setWordWrap(true);
    loginTexts->addWidget(m_loginLine);
    loginLine->addLayout(loginTexts, 1);
    m_loginSwitch = new TsSwitch(false, m_loginRow);
    m_loginSwitch->setObjectName(u"wakeLoginSwitch"_s);
    m_loginSwitch->setAccessibleName(loginTitle);
    connect(m_loginSwitch, &TsSwitch::clicked, this, [this](bool on) {
        refresh(); // the switch shows the last reported state only
        spawn(m_login->change(on), u"wake screen: launch at login"_s);
    });
    loginLine->addWidget(m_loginSwitch, 0, Qt::AlignVCenter);
    m_loginRow->hide();
    connect(m_login, &LaunchAtLoginController::changed, this, [this] { refresh(); });
    connect(m_login, &LaunchAtLoginController::failed, this,
            [this](const QString& text) { showSnack(this, text); });

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(body);
    stack->addWidget(m_loginRow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TsCard(content, QMargins(16, 16, 16, 16), {}, std::nullopt, 16, this));
    refresh();
    spawn(m_login->load(u"[Tessivo] login item: "_s), u"wake screen: login item"_s);
}

void WakeHelperCard::refresh()
{
    if (!m_wake) {
        return;
    }
    const WakeAgentStatus& status = m_wake->helperStatus();
    m_badge->setIcon(TsIcon::laptop, status.running ? TsTone::online : TsTone::brand);
    const WakeHelperLine line = wakeHelperLine(status, m_platform);
    m_line->setText(line.text);
    m_line->setColor(line.color);
    m_switch->setChecked(status.running);
    m_switch->setEnabled(!m_starting && !m_wake->busy());
    const WakeLoginRow login = wakeLoginRow(m_login->state(), m_platform);
    m_loginRow->setVisible(login.shown);
    m_loginLine->setText(login.line);
    m_loginSwitch->setChecked(login.on);
    m_loginSwitch->setEnabled(!m_login->busy());
}

QCoro::Task<> WakeHelperCard::enable()
{
    QPointer<WakeHelperCard> self(this);
    QPointer<WakeProvider> wake = m_wake;
    if (!wake) {
        co_return;
    }
    const int generation = wake->generation();
    // Only a card that is gone or a holder re-bound ends the flow: a page
    // merely hidden (another page pushed, signed out and kept) goes on.
    auto stale = [&] { return !self || !wake || wake->generation() != generation; };
    m_starting = true;
    refresh();
    // Every way out, a throw included, lets the switch be used again.
    const auto done = qScopeGuard([self] {
        if (self) {
            self->m_starting = false;
            self->refresh();
        }
    });
    try {
        const QList<DesktopWakeNetwork> networks = co_await wake->channel().agent().networks();
        if (stale()) {
            co_return;
        }
        std::optional<DesktopWakeNetwork> chosen = pickHomeNetwork(networks);
        if (!chosen && !networks.isEmpty()) {
            auto* dialog = new TsDialog(u"选择电脑所在的家庭网络"_s, std::nullopt, window());
            auto* options = column(nullptr);
            for (int i = 0; i < networks.size(); ++i) {
                const QString text = networks[i].interface + u" · "_s + networks[i].ipv4Cidr;
                auto* option = new QPushButton(text, options);
                option->setObjectName(u"wakeNetworkOption"_s);
                option->setAccessibleName(text);
                TsStyle::setButtonKind(option, TsButtonKind::outlined);
                connect(option, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(100 + i); });
                options->layout()->addWidget(option);
            }
            dialog->setContent(options);
            const int result = co_await runDialog(dialog);
            // A sign-out or another account during the dialog enables nothing.
            if (stale() || result < 100 || result - 100 >= networks.size()) {
                co_return;
            }
            chosen = networks[result - 100];
        }
        if (chosen) {
            wake->channel().agent().setSelectedNetwork(*chosen);
            co_await wake->enableHelper(m_platform.isMacOS() ? u"家中 Mac"_s : u"家中电脑"_s);
        } else {
            showSnack(this, u"没有找到家庭局域网，请连接电脑所在的 Wi-Fi 或网线"_s);
        }
    } catch (const WakeStateError& error) {
        if (self) {
            showSnack(this, error.message());
        }
    } catch (...) {
        // A listing the helper printed wrongly, or any other failure, is told too.
        if (self) {
            showSnack(this, errorText(std::current_exception(), u"无法读取家庭网络，请检查网络连接"_s));
        }
    }
}

QCoro::Task<> WakeHelperCard::disable()
{
    if (m_wake) {
        co_await m_wake->disableHelper();
    }
}

// ---- the page ---------------------------------------------------------------

WakeScreen::WakeScreen(QWidget* parent, const PlatformCapabilities& platform,
                       LoginItemService* loginItems)
    : QWidget(parent), m_platform(platform),
      m_loginItems(loginItems ? loginItems : &LaunchAtLoginController::defaultService())
{
    setObjectName(u"wakeScreen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &WakeScreen::applicationStateChanged);
    bind();
}

void WakeScreen::applicationStateChanged(Qt::ApplicationState state)
{
    if (m_shownOnce) {
        tellVisible(state == Qt::ApplicationActive && isVisible());
    }
}

WakeScreen::~WakeScreen()
{
    tellVisible(false);
}

bool WakeScreen::event(QEvent* event)
{
    if (!m_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        bind();
    }
    return QWidget::event(event);
}

void WakeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shownOnce = true;
    tellVisible(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

void WakeScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    tellVisible(false);
}

void WakeScreen::tellVisible(bool visible)
{
    if (m_wake && m_wake->visible() != visible) {
        m_wake->setVisible(visible);
    }
}

void WakeScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (!m_bound && context != nullptr) {
        m_bound = true;
        m_wake = context->watch<WakeProvider>(this, [this] { rebuild(); });
        m_auth = context->watch<AuthProvider>(this, [this] { rebuild(); });
        m_settings = context->watch<SettingsProvider>(this, [this] { rebuild(); });
    }
    rebuild();
}

void WakeScreen::makePage(bool signedIn)
{
    if (m_signedIn == signedIn && m_page != nullptr) {
        return;
    }
    m_signedIn = signedIn;
    if (m_helper != nullptr) {
        m_helper->setParent(this);
        m_helper->hide();
    }
    delete m_page;
    QAbstractButton* back = nullptr;
    if (!m_platform.isDesktop()) {
        QPushButton* button = tsBackButton();
        connect(button, &QPushButton::clicked, this, [this] {
            HolderContext* context = HolderContext::of(this);
            if (context != nullptr && context->navigator() != nullptr) {
                context->navigator()->go(u"/me"_s);
            }
        });
        back = button;
    }
    if (!signedIn) {
        m_page = new TsPage(u"远程开机"_s, std::nullopt, {}, {}, back, 960, {}, this);
    } else {
        auto* refresh = new QToolButton;
        refresh->setObjectName(u"wakeRefresh"_s);
        refresh->setIcon(TsIcons::icon(TsIcon::refresh, &TsPalette::textSecondary));
        refresh->setToolTip(u"刷新"_s);
        refresh->setAccessibleName(u"刷新"_s);
        refresh->setAutoRaise(true);
        QPointer<WakeProvider> wake = m_wake;
        m_page = new TsPage(u"远程开机"_s, u"电脑关机或睡眠时，用手机一键开机"_s, {refresh}, {},
                            back, 960,
                            [wake]() -> QCoro::Task<void> {
                                if (wake) {
                                    co_await wake->refresh();
                                }
                            },
                            this);
        TsPage* page = m_page;
        connect(refresh, &QToolButton::clicked, page, [page] { page->refresh(); });
    }
    layout()->addWidget(m_page);
}

void WakeScreen::rebuild()
{
    const bool signedIn = m_wake && m_wake->userId().has_value();
    makePage(signedIn);
    QList<QWidget*> children;
    if (!signedIn) {
        auto* login = new QPushButton(u"登录"_s);
        login->setObjectName(u"wakeLogin"_s);
        login->setAccessibleName(u"登录"_s);
        TsStyle::setButtonKind(login, TsButtonKind::filled);
        connect(login, &QPushButton::clicked, this, [this] {
            HolderContext* context = HolderContext::of(this);
            if (context != nullptr && context->navigator() != nullptr) {
                context->navigator()->push(u"/login"_s);
            }
        });
        children << new TsEmptyState(TsIcon::power, u"登录后使用远程开机"_s,
                                     u"电脑和手机登录同一账号，就能在外面一键开机家里的电脑。"_s,
                                     login);
        m_page->setChildren(children);
        return;
    }
    if (m_wake->error()) {
        auto* text = new TsLabel(*m_wake->error(), TsTextRole::bodyMedium);
        text->setObjectName(u"wakeError"_s);
        text->setColor(&TsPalette::danger);
        text->setWordWrap(true);
        auto* card = new TsCard(text, QMargins(16, 12, 16, 12), {}, &TsPalette::dangerSoft, 12);
        card->setObjectName(u"wakeErrorCard"_s);
        children << card;
    }
    if (m_helper == nullptr) {
        m_helper = new WakeHelperCard(*m_wake, *m_loginItems, m_platform, this);
    }
    m_helper->setParent(this);
    children << new TsSectionHeader(u"开机助手"_s);
    children << m_helper;
    children << new TsSectionHeader(u"可开机的电脑"_s);
    children << buildTargets();
    children << howItWorks();
    m_page->setChildren(children);
    m_helper->show();
    m_helper->refresh();
}

QWidget* WakeScreen::buildTargets()
{
    auto* list = column(nullptr, 10);
    list->setObjectName(u"wakeTargetList"_s);
    // The explanation card below is a section of its own: keep the section gap.
    list->layout()->setContentsMargins(0, 0, 0, 12);
    QSet<QString> accountIds;
    if (m_auth && m_settings &&
        normalizedEndpointScope(m_auth->devicesScope()).has_value() &&
        normalizedEndpointScope(m_auth->devicesScope()) ==
            normalizedEndpointScope(m_settings->signalingServer())) {
        for (const auto& device : m_auth->devices()) {
            accountIds.insert(device.deviceId);
        }
    }
    const QList<WakeTarget>& targets = m_wake->targets();
    if (targets.isEmpty()) {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new TsIconBadge(TsIcon::desktop, TsTone::neutral, 40, body), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(new TsLabel(u"还没有可开机的电脑"_s, TsTextRole::titleSmall, body));
        auto* note = new TsLabel(
            u"在需要开机的 Windows 电脑上安装Tessivo，登录同一账号，打开「远程开机」开启即可。"_s,
            TsTextRole::bodySmall, body);
        note->setColor(&TsPalette::textSecondary);
        note->setWordWrap(true);
        texts->addWidget(note);
        row->addLayout(texts, 1);
        auto* card = new TsCard(body, QMargins(16, 16, 16, 16), {}, std::nullopt, 16, list);
        card->setObjectName(u"wakeTargetsEmpty"_s);
        list->layout()->addWidget(card);
    } else {
        for (const WakeTargetGroup& group : groupWakeTargets(targets, accountIds)) {
            bool online = false;
            for (const WakeTarget& member : group.members) {
                online = online || member.online || accountIds.contains(member.deviceId);
            }
            list->layout()->addWidget(buildTargetCard(group, online));
        }
    }
    const QList<WakeAgent> helpers = m_wake->usableHelpers();
    if (!helpers.isEmpty()) {
        auto* row = new QWidget(list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new TsIconView(TsIcon::home, 16, &TsPalette::textSecondary, row));
        auto* text = new TsLabel(wakeHelperListText(helpers), TsTextRole::bodySmall, row);
        text->setObjectName(u"wakeHelperList"_s);
        text->setColor(&TsPalette::textSecondary);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        list->layout()->addWidget(row);
    }
    return list;
}

QWidget* WakeScreen::buildTargetCard(const WakeTargetGroup& group, bool online)
{
    const WakeTarget& primary = group.primary;
    const bool waking = m_wake->isWaking(primary);
    const std::optional<WakeRequest> latest = m_wake->latestRequestForTarget(primary);
    const WakeTargetState state =
        wakeTargetState(online, waking, latest && latest->phase == WakePhase::unconfirmed);
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8); // a phone's width holds glyph, pill, power button and menu
    row->addWidget(new TsDeviceGlyph(u"windows"_s, online, 40, body));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new TsLabel(primary.name, TsTextRole::titleSmall, body);
    name->setObjectName(u"wakeTargetName"_s);
    texts->addWidget(name);
    auto* pill = new TsStatusPill(state.text, state.tone, true, body);
    pill->setObjectName(u"wakeTargetState"_s);
    pill->setAccessibleName(state.text);
    texts->addWidget(pill, 0, Qt::AlignLeft);
    if (wakeShowsHelperOffline(online, primary.agentOnline)) {
        auto* offline = new TsLabel(u"助手离线"_s, TsTextRole::bodySmall, body);
        offline->setObjectName(u"wakeHelperOffline"_s);
        offline->setColor(&TsPalette::warning);
        texts->addWidget(offline);
    }
    row->addLayout(texts, 1);
    if (!online) {
        const WakePowerButton power = wakePowerButton(waking, m_wake->busy());
        auto* button = new QPushButton(TsIcons::icon(TsIcon::power, &TsPalette::power), power.label,
                                       body);
        button->setObjectName(u"wakePower"_s);
        button->setAccessibleName(power.label);
        button->setEnabled(power.enabled);
        TsStyle::setButtonKind(button, TsButtonKind::tonal);
        connect(button, &QPushButton::clicked, this, [this, primary] {
            spawn(wakeDevice(this, primary), u"wake screen: wake"_s);
        });
        row->addWidget(button);
    }
    auto* more = new QToolButton(body);
    more->setObjectName(u"wakeMore"_s);
    more->setIcon(TsIcons::icon(TsIcon::moreVert, &TsPalette::textSecondary));
    more->setToolTip(u"更多"_s);
    more->setAccessibleName(u"更多"_s);
    more->setAutoRaise(true);
    connect(more, &QToolButton::clicked, this,
            [this, more, group] { showTargetMenu(more, group); });
    row->addWidget(more);
    auto* card = new TsCard(body, QMargins(12, 12, 8, 12), {}, std::nullopt, 16);
    card->setObjectName(u"wakeTargetCard"_s);
    card->setAccessibleName(primary.name);
    return card;
}

void WakeScreen::showTargetMenu(QWidget* anchor, const WakeTargetGroup& group)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(u"wakeTargetMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString& item : wakeTargetMenu(int(m_wake->usableHelpers().size()))) {
        QAction* action = menu->addAction(item);
        if (item == u"更换家中助手"_s) {
            connect(action, &QAction::triggered, this, [this, group] {
                spawn(changeHelper(group.primary), u"wake screen: change helper"_s);
            });
        } else {
            connect(action, &QAction::triggered, this, [this, group] {
                spawn(removeGroup(group), u"wake screen: remove"_s);
            });
        }
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QCoro::Task<> WakeScreen::changeHelper(WakeTarget primary)
{
    QPointer<WakeScreen> self(this);
    QPointer<WakeProvider> wake = m_wake;
    const int generation = wake->generation();
    const QList<WakeAgent> helpers = wake->usableHelpers();
    auto* dialog = new TsDialog(u"选择家中助手"_s, std::nullopt, window());
    auto* options = column(nullptr);
    for (int i = 0; i < helpers.size(); ++i) {
        const WakeAgent& helper = helpers[i];
        auto* option = new QPushButton(options);
        option->setObjectName(u"wakeHelperOption"_s);
        const bool current = helper.id == primary.agentId;
        option->setAccessibleName(current ? helper.name + u" 当前"_s : helper.name);
        TsStyle::setButtonKind(option, TsButtonKind::text);
        auto* line = new QHBoxLayout(option);
        line->setContentsMargins(12, 0, 12, 0);
        line->addWidget(new TsStatusDot(helper.online ? &TsPalette::online : &TsPalette::textTertiary,
                                        8, option));
        line->addWidget(new TsLabel(helper.name, TsTextRole::bodyMedium, option), 1);
        if (current) {
            auto* mark = new TsLabel(u"当前"_s, TsTextRole::labelMedium, option);
            mark->setObjectName(u"wakeHelperCurrent"_s);
            mark->setColor(&TsPalette::brand);
            line->addWidget(mark);
        }
        option->setMinimumHeight(40);
        connect(option, &QPushButton::clicked, dialog, [dialog, i] { dialog->done(100 + i); });
        options->layout()->addWidget(option);
    }
    dialog->setContent(options);
    const int result = co_await runDialog(dialog);
    if (!self || !self->isVisible() || !wake || wake->generation() != generation || result < 100 ||
        result - 100 >= helpers.size()) {
        co_return;
    }
    const QString chosen = helpers[result - 100].id;
    if (chosen != primary.agentId) {
        co_await wake->rebind(primary, chosen);
    }
}

QCoro::Task<> WakeScreen::removeGroup(WakeTargetGroup group)
{
    QPointer<WakeScreen> self(this);
    QPointer<WakeProvider> wake = m_wake;
    const int generation = wake->generation();
    auto* dialog =
        new TsDialog(wakeRemoveTitle(group.primary.name, int(group.members.size())),
                     u"移除后将无法远程开机这台电脑，需要在电脑上重新开启。"_s, window());
    dialog->setObjectName(u"wakeRemoveDialog"_s);
    dialog->addButton(u"取消"_s, TsButtonKind::text, QDialog::Rejected);
    dialog->addButton(u"移除"_s, TsButtonKind::filled, QDialog::Accepted);
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted) {
        co_return;
    }
    for (const WakeTarget& member : group.members) {
        if (!self || !self->isVisible() || !wake || wake->generation() != generation) {
            co_return;
        }
        if (!co_await wake->remove(member)) {
            co_return;
        }
    }
}

} // namespace tessivo
