/*
 * Shows and controls this machine's hosting: a switch row with a status line, one row per
 * permission, message lines, and a collapsible diagnostics panel. Each changed() from the host
 * provider or the settings runs refresh, which rebuilds the status, switch, permission rows and
 * messages from the provider, and the diagnostic rows only while the panel is open. Messages and
 * diagnostic rows go through KeyedWidgets sync, keyed by text or row name, so matching widgets are
 * kept. The switch, grant and restart buttons only spawn the provider's coroutines; the view
 * follows through changed().
 */
#include "widgets/desktop_host_card.h"

#include "providers/desktop_host_provider.h"
#include "providers/settings_provider.h"
#include "ui/ts_card.h"
#include "ui/ts_divider.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "utils/spawn.h"
#include "widgets/keyed_widgets.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

HostStatusLine hostStatusLine(bool hostingEnabled, bool screenRecordingGranted,
                              bool captureRunning, bool hostRegistered,
                              const PlatformCapabilities& platform)
{
    // The order sets precedence: hosting off, then missing screen recording permission, then a
    // running capture, then registration. Example: enabled, granted, not capturing and registered
    // gives the standby line.
    if (!hostingEnabled) {
        return {platform.isMacOS() ? u"已关闭，其他设备无法连接这台 Mac"_s
                                   : u"已关闭，其他设备无法连接这台电脑"_s,
                TsTone::neutral};
    }
    if (!screenRecordingGranted) {
        return {u"需要屏幕录制权限"_s, TsTone::warning};
    }
    if (captureRunning) {
        return {u"正在被观看"_s, TsTone::online};
    }
    if (hostRegistered) {
        return {u"待命中，有人连接时才会共享屏幕"_s, TsTone::online};
    }
    // Enabled and permitted, but neither capturing nor registered yet.
    return {u"正在连接服务器…"_s, TsTone::warning};
}

QStringList hostMessageLines(const std::optional<QString>& registrationError,
                             const std::optional<QString>& error,
                             const std::optional<QString>& relayNotice)
{
    QStringList lines;
    auto add = [&lines](const std::optional<QString>& text) {
        // Skips none, empty and already-listed text, so an error equal to the registration error
        // is shown once.
        if (text && !text->isEmpty() && !lines.contains(*text)) {
            lines << *text;
        }
    };
    add(registrationError);
    // The relay notice stands in only when there is no non-empty error, so at most two lines come
    // back.
    add(error && !error->isEmpty() ? error : relayNotice);
    return lines;
}

QList<QPair<QString, QString>> hostDiagnosticsRows(const HostDiagnostics& input)
{
    // Shown in local time; an unknown time shows "-".
    const QString lastRegistered =
        input.lastRegisteredAt
            ? input.lastRegisteredAt->toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s)
            : u"-"_s;
    QList<QPair<QString, QString>> rows{
        {u"本机设备码"_s, input.deviceId && !input.deviceId->isEmpty() ? *input.deviceId : u"-"_s},
        {u"服务注册"_s, input.registered ? u"已注册"_s : u"未注册"_s},
        {u"上次注册"_s, lastRegistered},
        {u"注册重试"_s, QString::number(input.attempts) + u" 次"_s},
        {u"服务器"_s, input.server},
    };
    // The direct-connection row is added only for a non-empty endpoint, so there are five or six
    // rows.
    if (input.endpoint && !input.endpoint->isEmpty()) {
        rows.append({u"局域网直连"_s, *input.endpoint});
    }
    return rows;
}

namespace {

QPushButton* textButton(const QString& text, QWidget* parent, std::optional<TsIcon> icon = {})
{
    // Only buttons given an icon get one, tinted with the brand colour.
    auto* button = icon ? new QPushButton(TsIcons::icon(*icon, &TsPalette::brand), text, parent)
                        : new QPushButton(text, parent);
    TsStyle::setButtonKind(button, TsButtonKind::text);
    button->setAccessibleName(text);
    return button;
}

} // namespace

struct DesktopHostCard::PermissionRow {
    QWidget* granted = nullptr;
    QWidget* missing = nullptr;
    QPushButton* grant = nullptr;

    // Exactly one of the two parts is visible at a time.
    void show(bool isGranted) const
    {
        granted->setVisible(isGranted);
        missing->setVisible(!isGranted);
    }
};

DesktopHostCard::DesktopHostCard(DesktopHostProvider& host, SettingsProvider& settings,
                                 QWidget* parent, const PlatformCapabilities& platform)
    : QWidget(parent), m_host(host), m_settings(settings), m_platform(platform)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Takes the focus while the switch is disabled, so it does not run off
    // to the next control (and the page's scroll area after it).
    m_hostingRow = new QWidget(content);
    // ClickFocus lets the row hold focus without Tab ever stopping on it.
    m_hostingRow->setFocusPolicy(Qt::ClickFocus);
    auto* hostingRow = new QHBoxLayout(m_hostingRow);
    hostingRow->setContentsMargins(0, 0, 0, 0);
    hostingRow->setSpacing(12);
    m_badge = new TsIconBadge(TsIcon::screenShare, TsTone::neutral, 36);
    hostingRow->addWidget(m_badge);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new TsLabel(u"允许远程控制本机"_s, TsTextRole::titleSmall));
    m_status = new TsLabel(QString(), TsTextRole::bodySmall);
    m_status->setObjectName(u"hostStatus"_s);
    // The phone width would cut the longest status short.
    m_status->setWordWrap(true);
    text->addWidget(m_status);
    hostingRow->addLayout(text, 1);
    m_switch = new TsSwitch(false);
    m_switch->setAccessibleName(u"允许远程控制本机"_s);
    DesktopHostProvider* guardedHost = &m_host;
    connect(m_switch, &TsSwitch::clicked, this, [guardedHost](bool on) {
        // The clicked state picks the call; refresh later sets the switch to whatever the provider
        // reports.
        spawn(on ? guardedHost->startHosting() : guardedHost->stopHosting(), u"hosting switch"_s);
    });
    hostingRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(m_hostingRow);
    column->addSpacing(8);
    column->addWidget(new TsDivider);

    m_screenRecording = std::make_unique<PermissionRow>(makePermissionRow(
        column, u"屏幕录制"_s,
        m_platform.isMacOS() ? u"让对方看到这台 Mac 的画面"_s : u"让对方看到这台电脑的画面"_s,
        true));
    m_accessibility = std::make_unique<PermissionRow>(
        makePermissionRow(column, u"辅助功能"_s, u"让对方用鼠标和键盘操作"_s, false));

    auto* messages = new QVBoxLayout;
    messages->setContentsMargins(0, 0, 0, 0);
    messages->setSpacing(0);
    column->addLayout(messages);
    m_messages = std::make_unique<KeyedWidgets>(messages);

    m_toggle = textButton(u"诊断信息"_s, content, TsIcon::expandMore);
    connect(m_toggle, &QPushButton::clicked, this, [this] { setDiagnosticsOpen(!m_open); });
    auto* toggleRow = new QHBoxLayout;
    toggleRow->addWidget(m_toggle);
    toggleRow->addStretch(1);
    column->addLayout(toggleRow);

    m_diagnostics = new QWidget(content);
    auto* diagnostics = new QVBoxLayout(m_diagnostics);
    diagnostics->setContentsMargins(0, 0, 0, 0);
    diagnostics->setSpacing(0);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    diagnostics->addLayout(rows);
    m_diagnosticRows = std::make_unique<KeyedWidgets>(rows);
    m_restart = textButton(u"重启共享服务"_s, m_diagnostics, TsIcon::restart);
    QPointer<DesktopHostProvider> guarded(&m_host);
    connect(m_restart, &QPushButton::clicked, this, [guarded] {
        spawn(
            [guarded]() -> QCoro::Task<> {
                co_await guarded->stopHosting();
                // Checked between the two awaits, since the provider may be destroyed while
                // stopping.
                if (guarded) {
                    co_await guarded->startHosting();
                }
            },
            u"hosting restart"_s);
    });
    auto* restartRow = new QHBoxLayout;
    restartRow->addWidget(m_restart);
    restartRow->addStretch(1);
    diagnostics->addLayout(restartRow);
    m_diagnostics->hide();
    column->addWidget(m_diagnostics);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new TsCard(content, QMargins(16, 14, 16, 10), {}, {}, 12, this));
    connect(&m_host, &DesktopHostProvider::changed, this, &DesktopHostCard::refresh);
    // The diagnostics name the server.
    connect(&m_settings, &SettingsProvider::changed, this, &DesktopHostCard::refresh);
    // Fills the status, switch, permission rows and messages before any change arrives.
    refresh();
}

DesktopHostCard::~DesktopHostCard() = default;

DesktopHostCard::PermissionRow DesktopHostCard::makePermissionRow(QVBoxLayout* column,
                                                                  const QString& title,
                                                                  const QString& subtitle,
                                                                  bool screenRecording)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new TsLabel(title, TsTextRole::bodyMedium));
    auto* sub = new TsLabel(subtitle, TsTextRole::bodySmall);
    sub->setColor(&TsPalette::textSecondary);
    text->addWidget(sub);
    line->addLayout(text, 1);

    PermissionRow parts;
    parts.granted = new QWidget(row);
    auto* granted = new QHBoxLayout(parts.granted);
    granted->setContentsMargins(0, 0, 0, 0);
    granted->addWidget(new TsIconView(TsIcon::checkCircle, 18, &TsPalette::online));
    auto* ok = new TsLabel(u"已授权"_s, TsTextRole::labelLarge);
    ok->setColor(&TsPalette::online);
    granted->addWidget(ok);
    line->addWidget(parts.granted);

    parts.missing = new QWidget(row);
    auto* missing = new QHBoxLayout(parts.missing);
    missing->setContentsMargins(0, 0, 0, 0);
    auto* warning = new TsIconView(TsIcon::error, 18, &TsPalette::warning);
    // What the warning sign says to those who see it.
    warning->setAccessibleName(u"未授权"_s);
    missing->addWidget(warning);
    parts.grant = textButton(u"去授权"_s, parts.missing);
    // Two rows may both read "去授权": the description tells which.
    parts.grant->setAccessibleDescription(title);
    parts.grant->setObjectName(screenRecording ? u"grantScreenRecording"_s
                                               : u"grantAccessibility"_s);
    DesktopHostProvider* host = &m_host;
    QPushButton* grant = parts.grant;
    // grant is captured so a failure to open the settings is reported by snackBarFailure against
    // that button.
    connect(grant, &QPushButton::clicked, this, [host, screenRecording, grant] {
        spawn(screenRecording ? host->openScreenRecordingSettings()
                              : host->openAccessibilitySettings(),
              u"host permission settings"_s, snackBarFailure(grant, u"无法打开系统设置"_s));
    });
    missing->addWidget(parts.grant);
    line->addWidget(parts.missing);
    column->addWidget(row);
    // Returned by value: the widgets belong to row, which is already in the column.
    return parts;
}

void DesktopHostCard::setDiagnosticsOpen(bool open)
{
    m_open = open;
    m_toggle->setIcon(TsIcons::icon(open ? TsIcon::expandLess : TsIcon::expandMore,
                                    &TsPalette::brand));
    // m_open is set before refresh, which skips the diagnostic rows while it is false, and refresh
    // runs before the panel shows so it appears filled.
    refresh();
    m_diagnostics->setVisible(open);
}

void DesktopHostCard::refresh()
{
    const AndroidHostState& state = m_host.hostState();
    const bool enabled = m_host.hostingEnabled();
    const bool busy = m_host.busy();
    const HostStatusLine status = hostStatusLine(enabled, state.hasPermission,
                                                 m_host.captureRunning(), m_host.hostRegistered(),
                                                 m_platform);
    m_badge->setIcon(TsIcon::screenShare, enabled ? TsTone::online : TsTone::neutral);
    if (m_status->text() != status.text) {
        m_status->setText(status.text);
    }
    m_status->setColor(tsToneTextColor(status.tone));
    // The provider's state wins over the switch's own, including after a click the provider has
    // not yet acted on.
    if (m_switch->isChecked() != enabled) {
        m_switch->setChecked(enabled);
    }
    const bool hadFocus = m_switch->hasFocus();
    // While busy the switch is disabled, with m_hostingRow passed as the row that takes the focus
    // instead.
    setEnabledKeepingFocus(m_switch, !busy, m_hostingRow);
    // Remembering the switch lets the next refresh that is no longer busy hand focus back, but
    // only if the row still holds it, so a focus the user moved elsewhere is left alone.
    if (hadFocus && busy) {
        m_refocus = m_switch;
    } else if (!busy && m_refocus == m_switch) {
        // The switch comes back once the operation it started is over.
        if (m_hostingRow->hasFocus()) {
            m_switch->setFocus(Qt::OtherFocusReason);
        }
        m_refocus.clear();
    }
    m_screenRecording->show(state.hasPermission);
    m_accessibility->show(state.accessibilityEnabled);

    const QStringList messages =
        hostMessageLines(m_host.registrationError(), m_host.error(), m_host.relayNotice());
    // Keyed by the text itself, so a changed message becomes a new label and the update step has
    // nothing to do.
    m_messages->sync<QLabel>(
        messages, [](const QString& text) { return text; },
        [this](const QString& text) -> QWidget* {
            auto* line = new QLabel(text);
            line->setTextFormat(Qt::PlainText);
            line->setWordWrap(true);
            line->setObjectName(u"hostMessage"_s);
            QPalette colors = line->palette();
            colors.setColor(QPalette::WindowText, TsPalette::of(this).danger);
            line->setPalette(colors);
            return line;
        },
        [](QLabel*, const QString&) {});

    // With the panel closed, the diagnostic rows and the restart button stay as they were until it
    // opens again.
    if (!m_open) {
        return;
    }
    HostDiagnostics input;
    if (m_host.localDevice()) {
        input.deviceId = m_host.localDevice()->deviceId;
    }
    input.registered = m_host.hostRegistered();
    input.lastRegisteredAt = m_host.lastRegisteredAt();
    input.attempts = m_host.registrationAttempts();
    input.server = m_settings.signalingServer();
    input.endpoint = m_host.endpoint();
    using Row = QPair<QString, QString>;
    // Keyed by row name, so a row's widget is kept and only its value text is changed.
    m_diagnosticRows->sync<QWidget>(
        hostDiagnosticsRows(input), [](const Row& row) { return row.first; },
        [](const Row& row) -> QWidget* {
            auto* widget = new QWidget;
            auto* line = new QHBoxLayout(widget);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new TsLabel(row.first, TsTextRole::bodySmall);
            name->setColor(&TsPalette::textSecondary);
            name->setFixedWidth(88);
            line->addWidget(name);
            auto* value = new QLabel(row.second);
            value->setObjectName(u"diagnosticValue"_s);
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
            value->setAccessibleName(row.first);
            QFont font = value->font();
            font.setPixelSize(14);
            font.setWeight(QFont::DemiBold);
            value->setFont(font);
            line->addWidget(value, 1);
            return widget;
        },
        [](QWidget* widget, const Row& row) {
            // Setting the same text again would drop a selection in it.
            auto* value = widget->findChild<QLabel*>(u"diagnosticValue"_s);
            if (value->text() != row.second) {
                value->setText(row.second);
            }
        });
    // Restarting is blocked while busy, with the same row holding focus instead.
    setEnabledKeepingFocus(m_restart, !busy, m_hostingRow);
}

} // namespace tessivo
