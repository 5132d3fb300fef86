/*
 * Builds the remote-wake page and keeps it in step with three holders reached through
 * HolderContext: wake, auth and settings. bind() subscribes once the context is reachable, and
 * every notification runs rebuild(). rebuild() picks a signed-in or signed-out page shell through
 * makePage() and syncs a keyed list of sections into it. The helper card is created once and
 * reparented to the screen whenever the shell is replaced, so its starting flag survives. Show,
 * hide, destruction and application state changes tell the wake holder whether the page is
 * actually on screen.
 */
#include "screens/wake_screen.h"

#include "flows/device_actions.h"
#include "providers/auth_provider.h"
#include "providers/holder_context.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "screens/wake_helper_card.h"
#include "screens/wake_screen_dialogs.h"
#include "screens/wake_target_list.h"
#include "ui/ts_back_button.h"
#include "ui/ts_card.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_style.h"
#include "utils/endpoint_scope.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "utils/wake_target_grouping.h"
#include "widgets/keyed_widgets.h"
#include "widgets/launch_at_login_controller.h"
#include "widgets/sign_in_button.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// A static explainer card: three steps in one row with an arrow between each pair, so the row
// holds 3 steps and 2 arrows.
QWidget* wakeHowItWorks()
{
    auto* body = wakeColumn(nullptr, 12);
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
    // The bound of 3 matches the steps array; an arrow is added before every step except the
    // first.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            row->addWidget(new TsIconView(TsIcon::arrowForward, 18, &TsPalette::textTertiary, body));
        }
        auto* step = wakeColumn(body, 4);
        step->layout()->addWidget(new TsIconBadge(steps[i].icon, steps[i].tone, 36, step));
        step->layout()->addWidget(new TsLabel(steps[i].title, TsTextRole::titleSmall, step));
        auto* line = new TsLabel(steps[i].line, TsTextRole::bodySmall, step);
        line->setColor(&TsPalette::textSecondary);
        line->setWordWrap(true);
        step->layout()->addWidget(line);
        row->addWidget(step, 1);
    }
    // The cast is needed because addLayout lives on QBoxLayout, not QLayout, and wakeColumn always
    // installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(body->layout())->addLayout(row);
    return new TsCard(body, QMargins(16, 16, 16, 16), {}, std::nullopt, 16);
}

/// A section caption 20 below the card above it, as the other pages space
/// theirs; the first thing on the page needs no gap.
QWidget* sectionCaption(const QString& title, const QString& objectName)
{
    auto* box = new QWidget;
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    // Margins start at zero; setGapAbove later sets the top one to 20 or 0.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TsSectionHeader(title));
    return box;
}

void setGapAbove(QWidget* caption, bool gap)
{
    // Only the top margin changes, so this can be applied again to a caption that is being reused.
    caption->layout()->setContentsMargins(0, gap ? 20 : 0, 0, 0);
}

} // namespace

// A null loginItems falls back to the controller's default service, so m_loginItems is never null.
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
    // bind() may find no context yet while the screen has no parent; event() retries later.
    bind();
}

void WakeScreen::applicationStateChanged(Qt::ApplicationState state)
{
    // Before the first show, an activation alone must not mark the page visible. After it, the
    // page counts as visible only while the app is active and the widget is shown. For example,
    // backgrounding sends false, and returning while shown sends true.
    if (m_shownOnce) {
        tellVisible(state == Qt::ApplicationActive && isVisible());
    }
}

WakeScreen::~WakeScreen()
{
    // Clears the flag so the holder isn't left believing a destroyed page is on screen.
    tellVisible(false);
}

bool WakeScreen::event(QEvent* event)
{
    // Applies only until bound: each event that may mean the context became reachable triggers
    // another try.
    if (!m_bound && HolderContext::mayHaveArrived(event)) {
        bind();
    }
    return QWidget::event(event);
}

void WakeScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set here so that later application state changes are forwarded.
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
    // Only a real change reaches the holder, so repeated show or activation events don't call
    // setVisible with the same value.
    if (m_wake && m_wake->visible() != visible) {
        m_wake->setVisible(visible);
    }
}

void WakeScreen::showSnack(const QString& text)
{
    // With no host found, the text is dropped.
    if (SnackBarHost* host = SnackBarHost::forView(this)) {
        host->show(text, std::chrono::seconds(4));
    }
}

// Subscribes to the three holders at most once; later calls only rebuild.
void WakeScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (!m_bound && context != nullptr) {
        m_bound = true;
        // At once, not coalesced: an update is cheap now, and a press on
        // "开机" must show its card waiting before the handler returns.
        m_wake = context->watch<WakeProvider>(this, [this] { rebuild(); });
        m_auth = context->watch<AuthProvider>(this, [this] { rebuild(); });
        m_settings = context->watch<SettingsProvider>(this, [this] { rebuild(); });
    }
    // This also runs while unbound: with m_wake null, signedIn is false and the sign-in page
    // shows.
    rebuild();
}

// The shell is replaced only when the signed-in state changes or no page exists. m_signedIn starts
// empty, so the first call always builds.
void WakeScreen::makePage(bool signedIn)
{
    if (m_signedIn == signedIn && m_page != nullptr) {
        return;
    }
    m_signedIn = signedIn;
    // The helper card sits inside the old page's widgets. Reparenting it to the screen first keeps
    // delete m_page from destroying it along with its starting flag.
    if (m_helper != nullptr) {
        m_helper->setParent(this);
        m_helper->hide();
    }
    // The keyed list and the target list belong to the old body, so both are cleared before it is
    // deleted.
    m_items.reset();
    m_targets = nullptr;
    delete m_page;
    QAbstractButton* back = nullptr;
    // Only non-desktop platforms get a back button, and it navigates to /me.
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
    // m_items is handed to column here and used by rebuild() to sync sections into this body.
    QWidget* body = KeyedWidgets::column(u"wakeBody"_s, QMargins(), 0, m_items);
    if (!signedIn) {
        m_page = new TsPage(u"远程开机"_s, std::nullopt, {}, {body}, back, 960, {}, this);
    } else {
        auto* refresh = new QToolButton;
        refresh->setObjectName(u"wakeRefresh"_s);
        refresh->setIcon(TsIcons::icon(TsIcon::refresh, &TsPalette::textSecondary));
        refresh->setToolTip(u"刷新"_s);
        refresh->setAccessibleName(u"刷新"_s);
        refresh->setAutoRaise(true);
        // The refresh callback holds the holder by QPointer, so a refresh after the holder is gone
        // does nothing.
        QPointer<WakeProvider> wake = m_wake;
        m_page = new TsPage(u"远程开机"_s, u"电脑关机或睡眠时，用手机一键开机"_s, {refresh}, {body},
                            back, 960,
                            [wake]() -> QCoro::Task<void> {
                                if (wake) {
                                    co_await wake->refresh();
                                }
                            },
                            this);
        TsPage* page = m_page;
        // The page is the connection's context, so the connection ends when this page is replaced
        // and deleted.
        connect(refresh, &QToolButton::clicked, page, [page] { page->refresh(); });
    }
    layout()->addWidget(m_page);
}

// Signed in means the wake holder has a user id. Signed out shows only the sign-in item. Signed in
// builds, in order: an optional error card, the helper caption and card, the targets caption and
// list, and the explainer.
void WakeScreen::rebuild()
{
    const bool signedIn = m_wake && m_wake->userId().has_value();
    makePage(signedIn);
    if (!signedIn) {
        m_items->sync({KeyedWidgets::Item{u"signIn"_s, [this] { return buildSignIn(); }}});
        return;
    }
    if (m_helper == nullptr) {
        // Created on the first signed-in rebuild and reused by every later one.
        m_helper = new WakeHelperCard(*m_wake, *m_loginItems, m_platform, this);
        connect(m_helper, &WakeHelperCard::message, this, &WakeScreen::showSnack);
    }
    QList<KeyedWidgets::Item> items;
    if (const std::optional<QString> error = m_wake->error()) {
        items << wakeLabelItem(u"error"_s, buildErrorCard, u"wakeError"_s, *error);
    }
    // The helper caption gets its 20-pixel gap only when an error card sits above it. The second
    // lambda applies the same rule to a caption being reused.
    const bool errorAbove = !items.isEmpty();
    items << KeyedWidgets::Item{u"helperHeader"_s,
                                [errorAbove] {
                                    QWidget* caption =
                                        sectionCaption(u"开机助手"_s, u"wakeHelperCaption"_s);
                                    setGapAbove(caption, errorAbove);
                                    return caption;
                                },
                                [errorAbove](QWidget* caption) { setGapAbove(caption, errorAbove); }}
          << KeyedWidgets::Item{u"helper"_s, [this] { return m_helper; }}
          << KeyedWidgets::Item{u"targetsHeader"_s, [] {
                                    QWidget* caption =
                                        sectionCaption(u"可开机的电脑"_s, u"wakeTargetsCaption"_s);
                                    setGapAbove(caption, true);
                                    return caption;
                                }}
          << KeyedWidgets::Item{u"targets"_s, [this] {
                                    m_targets = new WakeTargetList(
                                        [this](const WakeTarget& primary) {
                                            spawn(wakeDevice(this, primary),
                                                  u"wake screen: wake"_s);
                                        },
                                        [this](QWidget* anchor, const WakeTargetGroup& group) {
                                            showTargetMenu(anchor, group);
                                        });
                                    return m_targets;
                                }}
          << KeyedWidgets::Item{u"how"_s, [] { return wakeHowItWorks(); }};
    m_items->sync(items);
    // show() undoes the hide() that makePage() applies when it replaces the shell.
    m_helper->show();
    m_helper->refresh();
    const QList<WakeAgent> helpers = m_wake->usableHelpers();
    // With no usable helper, the list gets no helper text. With two, for example, it gets one line
    // naming both with their online state.
    m_targets->setTargets(targetViews(), helpers.isEmpty()
                                             ? std::nullopt
                                             : std::optional<QString>(wakeHelperListText(helpers)));
}

QWidget* WakeScreen::buildSignIn()
{
    QPushButton* login = signInButton(this);
    login->setObjectName(u"wakeLogin"_s);
    return new TsEmptyState(TsIcon::power, u"登录后使用远程开机"_s,
                            u"电脑和手机登录同一账号，就能在外面一键开机家里的电脑。"_s, login);
}

// The label starts empty; wakeLabelItem is given its object name and the holder's error text.
QWidget* WakeScreen::buildErrorCard()
{
    auto* text = new TsLabel(QString(), TsTextRole::bodyMedium);
    text->setObjectName(u"wakeError"_s);
    text->setColor(&TsPalette::danger);
    text->setWordWrap(true);
    auto* card = new TsCard(text, QMargins(16, 12, 16, 12), {}, &TsPalette::dangerSoft, 12);
    card->setObjectName(u"wakeErrorCard"_s);
    return card;
}

// Account device ids count only when the auth holder's device scope is set and, once normalized,
// equals the normalized signaling server. Otherwise the set stays empty and online status comes
// from the targets alone.
QList<WakeTargetView> WakeScreen::targetViews() const
{
    QSet<QString> accountIds;
    if (m_auth && m_settings &&
        normalizedEndpointScope(m_auth->devicesScope()).has_value() &&
        normalizedEndpointScope(m_auth->devicesScope()) ==
            normalizedEndpointScope(m_settings->signalingServer())) {
        for (const auto& device : m_auth->devices()) {
            accountIds.insert(device.deviceId);
        }
    }
    QList<WakeTargetView> views;
    for (const WakeTargetGroup& group : groupWakeTargets(m_wake->targets(), accountIds)) {
        bool online = false;
        for (const WakeTarget& member : group.members) {
            // A group is online if any member is, either by its own flag or by being one of the
            // account's devices.
            online = online || member.online || accountIds.contains(member.deviceId);
        }
        const WakeTarget& primary = group.primary;
        // State, button and helper-offline flag all follow the primary target. For example,
        // offline and not waking with an unconfirmed latest request gives the warning state.
        const bool waking = m_wake->isWaking(primary);
        const std::optional<WakeRequest> latest = m_wake->latestRequestForTarget(primary);
        views << WakeTargetView{
            group, online,
            wakeTargetState(online, waking, latest && latest->phase == WakePhase::unconfirmed),
            wakeShowsHelperOffline(online, primary.agentOnline),
            wakePowerButton(waking, m_wake->busy())};
    }
    return views;
}

void WakeScreen::showTargetMenu(QWidget* anchor, const WakeTargetGroup& group)
{
    // Deleted on close; the actions capture the group by value and the page by QPointer, so the
    // coroutines can tell when the page is gone.
    auto* menu = new QMenu(this);
    menu->setObjectName(u"wakeTargetMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> self(this);
    // The change-helper entry appears only when more than one helper is usable.
    for (const QString& item : wakeTargetMenu(int(m_wake->usableHelpers().size()))) {
        QAction* action = menu->addAction(item);
        if (item == u"更换家中助手"_s) {
            connect(action, &QAction::triggered, this, [this, self, group] {
                spawn(changeWakeHelper(self, m_wake, group.primary),
                      u"wake screen: change helper"_s);
            });
        } else {
            connect(action, &QAction::triggered, this, [this, self, group] {
                spawn(removeWakeGroup(self, m_wake, group), u"wake screen: remove"_s);
            });
        }
    }
    // Pops up just below the anchor's bottom-left corner.
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

} // namespace tessivo
