/*
 * Builds the card that lets this computer act as the home wake helper, and keeps it current, along
 * with a launch-at-login row beneath it. The constructor lays out the widgets and wires both
 * switches so that a click only starts work. Their positions are then set by refresh() from the
 * wake holder's helper status and the login controller's state. enable() lists the desktop's
 * networks, settles on the home one, stores it and asks the holder to enable the helper.
 * m_starting stays set for the whole flow, and failures and hints leave through the message
 * signal.
 */
#include "screens/wake_helper_card.h"

#include "models/app_error.h"
#include "models/wake_state_error.h"
#include "providers/wake_provider.h"
#include "screens/wake_screen_dialogs.h"
#include "screens/wake_screen_rules.h"
#include "services/desktop_wake_agent.h"
#include "services/desktop_wake_network.h"
#include "services/wake_agent_channel.h"
#include "ui/ts_card.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_switch.h"
#include "utils/spawn.h"
#include "widgets/launch_at_login_controller.h"

#include <QHBoxLayout>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

// The login controller is parented to the card, so it is deleted with it. The holder is kept in a
// QPointer so refresh() and the coroutines can see it disappear.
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
    // The badge is 40 pixels; refresh() switches its tone to online while the helper runs.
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
    // By the time this runs the click has already flipped the switch, so `on` is the requested
    // state. It is put back at once and moves only when refresh() sees the helper's running flag
    // change.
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
    // The 52-pixel left inset is the 40-pixel badge plus the 12-pixel row spacing, so the login
    // texts line up under the card's title.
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
    // As with the main switch, a click only requests a change: refresh() restores the reported
    // state, change(on) runs in the background, and the changed signal redraws the card.
    connect(m_loginSwitch, &TsSwitch::clicked, this, [this](bool on) {
        refresh(); // the switch shows the last reported state only
        spawn(m_login->change(on), u"wake screen: launch at login"_s);
    });
    loginLine->addWidget(m_loginSwitch, 0, Qt::AlignVCenter);
    // The row stays hidden until wakeLoginRow reports a supported login-item state for it.
    m_loginRow->hide();
    connect(m_login, &LaunchAtLoginController::changed, this, [this] { refresh(); });
    connect(m_login, &LaunchAtLoginController::failed, this, &WakeHelperCard::message);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(body);
    stack->addWidget(m_loginRow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TsCard(content, QMargins(16, 16, 16, 16), {}, std::nullopt, 16, this));
    // The first paint uses the current state, before the background load below has reported
    // anything.
    refresh();
    // The load runs in the background, and m_login->state() may be empty until it reports;
    // wakeLoginRow turns an empty state into a hidden row.
    spawn(m_login->load(u"[Tessivo] login item: "_s), u"wake screen: login item"_s);
}

// Pushes the holder's helper status and the login controller's state into every widget. Callers
// run it after any change instead of tracking which part moved.
void WakeHelperCard::refresh()
{
    // With the holder gone, nothing is touched and the last drawn state stays.
    if (!m_wake) {
        return;
    }
    const WakeAgentStatus& status = m_wake->helperStatus();
    m_badge->setIcon(TsIcon::laptop, status.running ? TsTone::online : TsTone::brand);
    const WakeHelperLine line = wakeHelperLine(status, m_platform);
    m_line->setText(line.text);
    m_line->setColor(line.color);
    m_switch->setChecked(status.running);
    // The switch is locked while enable() runs and while the holder reports busy, so a second
    // click can't start a parallel flow.
    m_switch->setEnabled(!m_starting && !m_wake->busy());
    const WakeLoginRow login = wakeLoginRow(m_login->state(), m_platform);
    m_loginRow->setVisible(login.shown);
    m_loginLine->setText(login.line);
    m_loginSwitch->setChecked(login.on);
    m_loginSwitch->setEnabled(!m_login->busy());
}

// Turns the helper on: it reads the networks, settles on the home one (by itself or through a
// dialog), saves it, and enables the helper under a platform-dependent default name.
QCoro::Task<> WakeHelperCard::enable()
{
    // Both are QPointers because the card or the holder may be destroyed while the coroutine is
    // suspended.
    QPointer<WakeHelperCard> self(this);
    QPointer<WakeProvider> wake = m_wake;
    if (!wake) {
        co_return;
    }
    // Snapshot of the holder's generation. If it differs after an await, the holder was re-bound
    // and this flow's result no longer applies.
    const int generation = wake->generation();
    // Only a card that is gone or a holder re-bound ends the flow: a page
    // merely hidden (another page pushed, signed out and kept) goes on.
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    std::function<bool()> stale = [&] {
        return !self || !wake || wake->generation() != generation;
    };
    // Set before refresh() so the switch greys out at once; the guard below clears it.
    m_starting = true;
    refresh();
    // Every way out, a throw included, lets the switch be used again.
    // A guard of a std::function, for the same reason.
    const QScopeGuard<std::function<void()>> done([self] {
        // Goes through self, since the card may already be gone when the frame ends.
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
        // pickHomeNetwork may settle the choice alone. The person is asked only when it can't and
        // at least one network exists. With no networks, chosen stays empty and the hint below is
        // shown.
        std::optional<DesktopWakeNetwork> chosen = pickHomeNetwork(networks);
        if (!chosen && !networks.isEmpty()) {
            const int picked = co_await chooseWakeNetwork(window(), networks);
            // A sign-out or another account during the dialog enables nothing.
            if (stale() || picked < 0) {
                co_return;
            }
            // picked indexes the same list the dialog showed, and chooseWakeNetwork has already
            // range-checked it.
            chosen = networks[picked];
        }
        if (chosen) {
            // The chosen network is stored on the agent first, and only then is enableHelper
            // awaited.
            wake->channel().agent().setSelectedNetwork(*chosen);
            co_await wake->enableHelper(m_platform.isMacOS() ? u"家中 Mac"_s : u"家中电脑"_s);
        } else {
            Q_EMIT message(u"没有找到家庭局域网，请连接电脑所在的 Wi-Fi 或网线"_s);
        }
    } catch (const WakeStateError& error) {
        if (self) {
            Q_EMIT message(error.message());
        }
    } catch (...) {
        // A listing the helper printed wrongly, or any other failure, is told too.
        if (self) {
            Q_EMIT message(errorText(std::current_exception(), u"无法读取家庭网络，请检查网络连接"_s));
        }
    }
}

// Turns the helper off. Nothing follows the await, so no staleness check is needed.
QCoro::Task<> WakeHelperCard::disable()
{
    if (m_wake) {
        co_await m_wake->disableHelper();
    }
}

} // namespace tessivo
