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
    return {u"正在连接服务器…"_s, TsTone::warning};
}

QStringList hostMessageLines(const std::optional<QString>& registrationError,
                             const std::optional<QString>& error,
                             const std::optional<QString>& relayNotice)
{
    QStringList lines;
    auto add = [&lines](const std::optional<QString>& text) {
        if (text && !text->isEmpty() && !lines.contains(*text)) {
            lines << *text;
        }
    };
    add(registrationError);
    add(error && !error->isEmpty() ? error : relayNotice);
    return lines;
}

QList<QPair<QString, QString>> hostDiagnosticsRows(const HostDiagnostics& input)
{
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
    if (input.endpoint && !input.endpoint->isEmpty()) {
        rows.append({u"局域网直连"_s, *input.endpoint});
    }
    return rows;
}

namespace {

QPushButton* textButton(const QString& text, QWidget* parent, std::optional<TsIcon> icon = {})
{
    auto* button = icon ? new QPushButton(TsIcons::icon(*icon, &TsPalette::brand), text, parent)
                        : new QPushButton(text, parent);
    TsStyle::setButtonKind(button, TsButtonKind::text);
    button->setAccessibleName(text);
    return button;
}

} // namespace

DesktopHostCard::DesktopHostCard(DesktopHostProvider& host, SettingsProvider& settings,
                                 QWidget* parent, const PlatformCapabilities& platform)
    : QWidget(parent), m_host(host), m_settings(settings), m_platform(platform)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    connect(&m_host, &DesktopHostProvider::changed, this, &DesktopHostCard::rebuild);
    rebuild();
}

QWidget* DesktopHostCard::buildPermissionRow(const QString& title, const QString& subtitle,
                                             bool granted, bool screenRecording)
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
    if (granted) {
        line->addWidget(new TsIconView(TsIcon::checkCircle, 18, &TsPalette::online));
        auto* ok = new TsLabel(u"已授权"_s, TsTextRole::labelLarge);
        ok->setColor(&TsPalette::online);
        line->addWidget(ok);
    } else {
        line->addWidget(new TsIconView(TsIcon::error, 18, &TsPalette::warning));
        QPushButton* go = textButton(u"去授权"_s, row);
        go->setObjectName(screenRecording ? u"grantScreenRecording"_s : u"grantAccessibility"_s);
        DesktopHostProvider* host = &m_host;
        connect(go, &QPushButton::clicked, row, [host, screenRecording, row] {
            spawn(screenRecording ? host->openScreenRecordingSettings()
                                  : host->openAccessibilitySettings(),
                  u"host permission settings"_s, snackBarFailure(row, u"无法打开系统设置"_s));
        });
        line->addWidget(go);
    }
    return row;
}

DesktopHostCard::Shown DesktopHostCard::current() const
{
    Shown shown;
    const AndroidHostState& state = m_host.hostState();
    shown.status = hostStatusLine(m_host.hostingEnabled(), state.hasPermission,
                                  m_host.captureRunning(), m_host.hostRegistered(), m_platform);
    shown.hostingEnabled = m_host.hostingEnabled();
    shown.busy = m_host.busy();
    shown.screenRecording = state.hasPermission;
    shown.accessibility = state.accessibilityEnabled;
    shown.messages =
        hostMessageLines(m_host.registrationError(), m_host.error(), m_host.relayNotice());
    shown.open = m_open;
    if (m_open) {
        HostDiagnostics input;
        if (m_host.localDevice()) {
            input.deviceId = m_host.localDevice()->deviceId;
        }
        input.registered = m_host.hostRegistered();
        input.lastRegisteredAt = m_host.lastRegisteredAt();
        input.attempts = m_host.registrationAttempts();
        input.server = m_settings.signalingServer();
        input.endpoint = m_host.endpoint();
        shown.diagnostics = hostDiagnosticsRows(input);
    }
    return shown;
}

void DesktopHostCard::rebuild()
{
    // A rebuild for nothing new would drop a press in progress or a selection.
    Shown shown = current();
    if (m_shown == shown) {
        return;
    }
    m_shown = shown;
    // Deferred: a click on the old card's switch may be what notified.
    if (m_body != nullptr) {
        m_body->hide();
        m_body->deleteLater();
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const HostStatusLine& status = shown.status;

    auto* hostingRow = new QHBoxLayout;
    hostingRow->setSpacing(12);
    hostingRow->addWidget(new TsIconBadge(
        TsIcon::screenShare, shown.hostingEnabled ? TsTone::online : TsTone::neutral, 36));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new TsLabel(u"允许远程控制本机"_s, TsTextRole::titleSmall));
    m_status = new TsLabel(status.text, TsTextRole::bodySmall);
    m_status->setColor(tsToneTextColor(status.tone));
    m_status->setObjectName(u"hostStatus"_s);
    // The phone width would cut the longest status short.
    m_status->setWordWrap(true);
    text->addWidget(m_status);
    hostingRow->addLayout(text, 1);
    m_switch = new TsSwitch(shown.hostingEnabled);
    m_switch->setAccessibleName(u"允许远程控制本机"_s);
    m_switch->setEnabled(!shown.busy);
    DesktopHostProvider* host = &m_host;
    connect(m_switch, &TsSwitch::clicked, content, [host](bool on) {
        spawn(on ? host->startHosting() : host->stopHosting(), u"hosting switch"_s);
    });
    hostingRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(hostingRow);
    column->addSpacing(8);
    column->addWidget(new TsDivider);

    column->addWidget(buildPermissionRow(u"屏幕录制"_s,
                                         m_platform.isMacOS() ? u"让对方看到这台 Mac 的画面"_s
                                                              : u"让对方看到这台电脑的画面"_s,
                                         shown.screenRecording, true));
    column->addWidget(buildPermissionRow(u"辅助功能"_s, u"让对方用鼠标和键盘操作"_s,
                                         shown.accessibility, false));

    for (const QString& message : shown.messages) {
        auto* line = new QLabel(message);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setObjectName(u"hostMessage"_s);
        QPalette colors = line->palette();
        colors.setColor(QPalette::WindowText, TsPalette::of(this).danger);
        line->setPalette(colors);
        column->addWidget(line);
    }

    m_toggle = textButton(u"诊断信息"_s, content, m_open ? TsIcon::expandLess : TsIcon::expandMore);
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_open = !m_open;
        QMetaObject::invokeMethod(this, &DesktopHostCard::rebuild, Qt::QueuedConnection);
    });
    auto* toggleRow = new QHBoxLayout;
    toggleRow->addWidget(m_toggle);
    toggleRow->addStretch(1);
    column->addLayout(toggleRow);

    if (m_open) {
        for (const auto& [label, value] : shown.diagnostics) {
            auto* row = new QHBoxLayout;
            auto* name = new TsLabel(label, TsTextRole::bodySmall);
            name->setColor(&TsPalette::textSecondary);
            name->setFixedWidth(88);
            row->addWidget(name);
            auto* shown = new QLabel(value);
            shown->setTextFormat(Qt::PlainText);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            shown->setAccessibleName(label);
            QFont font = shown->font();
            font.setPixelSize(14);
            font.setWeight(QFont::DemiBold);
            shown->setFont(font);
            row->addWidget(shown, 1);
            column->addLayout(row);
        }
        QPushButton* restart = textButton(u"重启共享服务"_s, content, TsIcon::restart);
        restart->setEnabled(!shown.busy);
        QPointer<DesktopHostProvider> guarded(&m_host);
        connect(restart, &QPushButton::clicked, content, [guarded] {
            spawn(
                [guarded]() -> QCoro::Task<> {
                    co_await guarded->stopHosting();
                    if (guarded) {
                        co_await guarded->startHosting();
                    }
                },
                u"hosting restart"_s);
        });
        auto* restartRow = new QHBoxLayout;
        restartRow->addWidget(restart);
        restartRow->addStretch(1);
        column->addLayout(restartRow);
    }

    m_body = new TsCard(content, QMargins(16, 14, 16, 10), {}, {}, 12, this);
    layout()->addWidget(m_body);
    if (isVisible()) {
        // At once, not on the layout's queued show: no turn without a card.
        m_body->show();
    }
}

} // namespace tessivo
