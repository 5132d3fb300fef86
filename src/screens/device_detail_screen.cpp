#include "screens/device_detail_screen.h"

#include "app/holder_context.h"
#include "providers/wake_provider.h"
#include "screens/my_devices_rules.h"
#include "ui/format_device_id.h"
#include "ui/ts_action_button.h"
#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_empty_state.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_page.h"
#include "ui/ts_palette.h"
#include "ui/ts_platform.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_section_header.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/page_app_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

namespace tessivo {

std::optional<DeviceDirectoryEntry> findDeviceEntry(const QList<DeviceDirectoryEntry>& entries,
                                                    const QString& key)
{
    for (const DeviceDirectoryEntry& entry : entries) {
        if (entry.key == key || entry.aliasKeys.contains(key)) {
            return entry;
        }
    }
    return std::nullopt;
}

QString deviceSourceText(const DeviceDirectoryEntry& entry)
{
    if (!entry.endpointScope) {
        return u"来源未记录，连接前会确认服务器"_s;
    }
    if (entry.accountOwned) {
        return u"同一账号"_s;
    }
    if (entry.favorite) {
        return u"已收藏"_s;
    }
    return entry.wake ? u"远程开机"_s : u"连接记录"_s;
}

QString deviceSeenLabel(bool online)
{
    return online ? u"最近更新"_s : u"最近在线"_s;
}

QString deviceSeenText(const QDateTime& at)
{
    const QDateTime local = at.toLocalTime();
    return QString::number(local.date().month()) + u"月"_s + QString::number(local.date().day()) +
           u"日 "_s + local.toString(u"HH:mm"_s);
}

std::optional<DeviceStatus> wakeCardPill(bool computerOnline,
                                         const std::optional<WakeRequest>& request)
{
    if (computerOnline) {
        return DeviceStatus{u"电脑已上线"_s, TsTone::online};
    }
    if (!request) {
        return std::nullopt;
    }
    switch (request->phase) {
    case WakePhase::queued:
    case WakePhase::claimed:
        return DeviceStatus{u"正在发送开机信号"_s, TsTone::power};
    case WakePhase::sent:
        return DeviceStatus{u"已发出，等待电脑上线"_s, TsTone::power};
    case WakePhase::online:
        return DeviceStatus{u"上次开机成功"_s, TsTone::online};
    case WakePhase::unconfirmed:
        return DeviceStatus{u"已发出，但未等到电脑上线"_s, TsTone::warning};
    case WakePhase::expired:
    case WakePhase::failed:
    case WakePhase::interrupted:
        return DeviceStatus{u"上次开机没有成功"_s, TsTone::danger};
    case WakePhase::cancelled:
        return DeviceStatus{u"上次开机已取消"_s, TsTone::neutral};
    case WakePhase::unknown:
        break;
    }
    return std::nullopt;
}

DeviceWakeHelperLine deviceWakeHelperLine(const WakeTarget& target, const QList<WakeAgent>& agents)
{
    for (const WakeAgent& agent : agents) {
        if (agent.id == target.agentId) {
            return {u"家中助手："_s + agent.name + u" · "_s +
                        (target.agentOnline ? u"在线"_s : u"离线"_s),
                    !target.agentOnline};
        }
    }
    return {u"家中助手已被移除"_s, !target.agentOnline};
}

bool wakeShowsNoHelperNote(const WakeTarget& target, bool computerOnline)
{
    return !target.agentOnline && !computerOnline;
}

QList<DeviceActionView> deviceActionViews(const DeviceDirectoryEntry& entry,
                                          const DeviceAbilities& abilities, bool wakeBusy,
                                          bool waking)
{
    QList<DeviceActionView> views;
    const bool connectable = canConnectNow(entry, abilities);
    if (abilities.canControl) {
        views << DeviceActionView{u"远程控制"_s, connectable}
              << DeviceActionView{u"文件传输"_s, connectable};
    }
    if (abilities.canWake && entry.wake) {
        views << DeviceActionView{u"远程开机"_s, !entry.online && !wakeBusy && !waking};
    }
    views << DeviceActionView{entry.favorite ? u"已收藏"_s : u"收藏"_s, true}
          << DeviceActionView{u"复制设备码"_s, true};
    return views;
}

DeviceHeroView deviceHeroView(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities,
                              bool waking, bool wakeBusy, const std::optional<QString>& connecting)
{
    DeviceHeroView view;
    if (canConnectNow(entry, abilities)) {
        const bool mine = connecting == entry.key;
        view.control = DeviceHeroView::Control::connect;
        view.label = mine ? u"正在连接"_s : u"进入桌面"_s;
        view.busy = mine;
        view.enabled = !connecting.has_value();
        view.hint = entry.online ? u"点击进入远程桌面"_s : u"对方打开Tessivo后即可连接"_s;
        view.blue = true;
        return view;
    }
    if (entry.online || !abilities.canWake || !entry.wake) {
        view.hint = abilities.controlBlockedReason.value_or(
            entry.online ? u"设备在线"_s : u"设备离线，上线后即可连接"_s);
        return view;
    }
    view.control = DeviceHeroView::Control::wake;
    view.label = waking ? u"正在开机"_s : u"远程开机"_s;
    view.busy = waking;
    view.enabled = !waking && !wakeBusy;
    view.hint = waking ? u"已发出开机信号，等待电脑启动…"_s : u"电脑已关机或休眠"_s;
    return view;
}

QStringList deviceMenuValues(const DeviceDirectoryEntry& entry)
{
    QStringList values{u"favorite"_s};
    if (entry.wake) {
        values << u"wake"_s;
    }
    if (entry.favorite && !entry.accountOwned && !entry.wake) {
        values << u"forget"_s;
    }
    return values;
}

namespace {

/// The large status card: a gradient, the faint platform icon cut at the
/// right edge, and 16:9 of its width.
class HeroCard final : public QWidget {
public:
    HeroCard(bool blue, TsIcon icon, QWidget* parent) : QWidget(parent), m_blue(blue), m_icon(icon)
    {
        setObjectName(u"deviceHero"_s);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool isBlue() const { return m_blue; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::max(220, width * 9 / 16); }
    QSize sizeHint() const override { return {560, heightForWidth(560)}; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int h = heightForWidth(width());
        if (height() != h) {
            setFixedHeight(h);
        }
        // The layout took the size from before the height was fixed here:
        // without this the texts keep a height of nothing.
        if (layout() != nullptr) {
            layout()->setGeometry(rect());
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        const TsPalette p = TsPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, 20, 20);
        QLinearGradient gradient(r.topLeft(), r.bottomRight());
        gradient.setColorAt(0, m_blue ? DeviceDetailScreen::kHeroTop : p.tint);
        gradient.setColorAt(1, m_blue ? DeviceDetailScreen::kHeroBottom : p.border);
        painter.fillPath(path, gradient);
        if (!m_blue) {
            painter.setPen(QPen(p.border, 1));
            painter.drawPath(path);
        }
        painter.setClipPath(path);
        QColor faint = m_blue ? QColor(Qt::white) : p.textPrimary;
        faint.setAlphaF(0.08f);
        const int size = int(height() * 0.9);
        TsIcons::paint(&painter, m_icon,
                       QRect(width() - size * 2 / 3, (height() - size) / 2, size, size), faint);
    }

private:
    bool m_blue;
    TsIcon m_icon;
};

TsLabel* heroText(const QString& text, TsTextRole role, bool blue, QWidget* parent)
{
    auto* label = new TsLabel(text, role, parent);
    if (blue) {
        label->setColor(TsColorRef(QColor(Qt::white)));
    }
    return label;
}

QWidget* infoRow(const QString& label, const QString& value, bool strong, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    auto* name = new TsLabel(label, TsTextRole::bodyMedium, row);
    name->setColor(&TsPalette::textTertiary);
    name->setFixedWidth(72);
    layout->addWidget(name, 0, Qt::AlignTop);
    // Values are selectable for copying; names come from outside: plain text.
    auto* text = new QLabel(value, row);
    text->setObjectName(u"info:"_s + label);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    if (strong) {
        QFont f = text->font();
        f.setWeight(QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        text->setFont(f);
    }
    layout->addWidget(text, 1);
    return row;
}

} // namespace

DeviceDetailScreen::DeviceDetailScreen(QString deviceKey, QWidget* parent)
    : QWidget(parent), m_key(std::move(deviceKey))
{
    setObjectName(u"deviceDetailScreen"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(&connectingDevice(), &ConnectingDevice::changed, this,
            [this] { m_rebuild.schedule(); });
    bind();
}

DeviceDetailScreen::~DeviceDetailScreen() = default;

bool DeviceDetailScreen::event(QEvent* event)
{
    if (!m_bound && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        bind();
    }
    if (event->type() == QEvent::Resize && m_entry) {
        const bool wide = TsPage::wide(this);
        if (wide != property("wideLayout").toBool()) {
            m_rebuild.schedule();
        }
    }
    return QWidget::event(event);
}

void DeviceDetailScreen::bind()
{
    HolderContext* context = HolderContext::of(this);
    if (m_bound || context == nullptr) {
        if (!m_bound) {
            rebuild();
        }
        return;
    }
    m_bound = true;
    m_wake = context->read<WakeProvider>();
    m_directory = watchDeviceDirectory(this, [this] { m_rebuild.schedule(); });
    rebuild();
}

void DeviceDetailScreen::rebuild()
{
    HolderContext* context = HolderContext::of(this);
    m_directory = context != nullptr ? deviceDirectory(*context) : QList<DeviceDirectoryEntry>();
    m_entry = findDeviceEntry(m_directory, m_key);
    delete m_view;
    m_view = nullptr;
    if (m_entry) {
        showDevice(*m_entry);
    } else {
        showNotFound();
    }
}

void DeviceDetailScreen::showNotFound()
{
    m_view = new QWidget(this);
    m_view->setObjectName(u"deviceNotFound"_s);
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PageAppBar(QString(), nullptr, {}, m_view));
    auto* back = new QPushButton(u"返回设备列表"_s);
    back->setAccessibleName(u"返回设备列表"_s);
    TsStyle::setButtonKind(back, TsButtonKind::filled);
    connect(back, &QPushButton::clicked, this, [this] {
        HolderContext* context = HolderContext::of(this);
        if (context != nullptr && context->navigator() != nullptr) {
            context->navigator()->go(u"/"_s);
        }
    });
    column->addWidget(new TsEmptyState(TsIcon::devicesOther, u"找不到这台设备"_s,
                                       u"它可能已从账号或收藏中移除。"_s, back, m_view));
    column->addStretch(1);
    m_layout->addWidget(m_view);
}

void DeviceDetailScreen::showDevice(const DeviceDirectoryEntry& entry)
{
    const DeviceAbilities abilities = DeviceAbilities::of(this, entry);
    const DeviceStatus status = m_wake ? deviceStatus(entry, *m_wake) : DeviceStatus{};
    const bool waking = status.tone == TsTone::power;
    const bool wide = TsPage::wide(this);
    setProperty("wideLayout", wide);

    m_view = new QWidget(this);
    m_view->setObjectName(u"deviceView"_s);
    auto* column = new QVBoxLayout(m_view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    auto* name = new TsLabel(entry.name, TsTextRole::titleMedium, title);
    name->setObjectName(u"deviceTitle"_s);
    titleRow->addWidget(name, 0);
    auto* pill = new TsStatusPill(status.label, status.tone, true, title);
    pill->setObjectName(u"deviceStatusPill"_s);
    titleRow->addWidget(pill, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addWidget(new PageAppBar(entry.name, title, {buildMenu(entry)}, m_view));

    auto* scroll = new QScrollArea(m_view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(16, 8, 16, 24);
    outer->setSpacing(12);
    auto* content = new QWidget(body);
    content->setObjectName(wide ? u"deviceWide"_s : u"deviceNarrow"_s);
    content->setMaximumWidth(1080);
    QWidget* hero = buildHero(entry, abilities, waking);
    QWidget* actions = buildActions(entry, abilities, waking);
    QWidget* info = buildInfo(entry);
    QWidget* wakeCard = entry.wake ? buildWake(*entry.wake, entry.online) : nullptr;
    if (wide) {
        auto* columns = new QHBoxLayout(content);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(16);
        auto* left = new QVBoxLayout;
        left->setSpacing(12);
        left->addWidget(hero);
        left->addWidget(actions);
        left->addStretch(1);
        auto* right = new QVBoxLayout;
        right->setSpacing(12);
        if (wakeCard != nullptr) {
            right->addWidget(wakeCard);
        }
        right->addWidget(info);
        right->addStretch(1);
        columns->addLayout(left, 3);
        columns->addLayout(right, 2);
    } else {
        auto* list = new QVBoxLayout(content);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(12);
        list->addWidget(hero);
        list->addWidget(actions);
        if (wakeCard != nullptr) {
            list->addWidget(new TsSectionHeader(u"远程开机"_s));
            list->addWidget(wakeCard);
        }
        list->addWidget(new TsSectionHeader(u"设备信息"_s));
        list->addWidget(info);
    }
    // Centred, as wide as the window up to 1080.
    auto* centre = new QHBoxLayout;
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    outer->addLayout(centre);
    if (abilities.controlBlockedReason && !abilities.isSelf) {
        auto* reason = new TsLabel(*abilities.controlBlockedReason, TsTextRole::bodySmall, body);
        reason->setObjectName(u"deviceBlockedReason"_s);
        reason->setColor(&TsPalette::textSecondary);
        reason->setAlignment(Qt::AlignHCenter);
        outer->addWidget(reason);
    }
    outer->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    m_layout->addWidget(m_view);
}

QWidget* DeviceDetailScreen::buildHero(const DeviceDirectoryEntry& entry,
                                       const DeviceAbilities& abilities, bool waking)
{
    const DeviceHeroView view = deviceHeroView(entry, abilities, waking, m_wake && m_wake->busy(),
                                               connectingDevice().key());
    const TsPlatform platform = tsPlatformOf(entry.platform);
    auto* card = new HeroCard(view.blue, tsPlatformIcon(platform), nullptr);
    card->setProperty("blue", view.blue);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new TsIconView(
        tsPlatformIcon(platform), 20,
        view.blue ? TsColorRef(QColor(Qt::white)) : TsColorRef(&TsPalette::textSecondary), card));
    top->addWidget(heroText(tsPlatformName(platform), TsTextRole::labelLarge, view.blue, card));
    top->addStretch(1);
    column->addLayout(top);
    column->addStretch(1);
    auto* name = heroText(entry.name, TsTextRole::headlineSmall, view.blue, card);
    name->setFontOverride(0, 700);
    column->addWidget(name);
    auto* hint = heroText(view.hint, TsTextRole::bodyMedium, view.blue, card);
    hint->setObjectName(u"deviceHeroHint"_s);
    column->addWidget(hint);
    if (view.control != DeviceHeroView::Control::none) {
        column->addSpacing(8);
        auto* button = new QPushButton(view.label, card);
        button->setObjectName(u"deviceHeroButton"_s);
        button->setAccessibleName(view.label);
        button->setMinimumHeight(44);
        button->setEnabled(view.enabled);
        const TsPalette p = TsPalette::of(this);
        const bool wake = view.control == DeviceHeroView::Control::wake;
        button->setIcon(TsIcons::pixmap(wake ? TsIcon::power : TsIcon::arrowForward, 18,
                                        wake ? QColor(Qt::white) : kHeroBottom));
        button->setStyleSheet(
            u"QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
            " padding: 0 20px; font-weight: 600; } QPushButton:disabled { background: %3; }"_s.arg(
                (wake ? p.power : QColor(Qt::white)).name(),
                (wake ? QColor(Qt::white) : kHeroBottom).name(),
                (wake ? p.power.lighter(130) : QColor(255, 255, 255, 200)).name(QColor::HexArgb)));
        if (view.busy) {
            auto* ring = new TsProgressRing(16, 2, button);
            ring->setObjectName(u"deviceHeroRing"_s);
            ring->move(12, 14);
            button->setIcon(QIcon());
        }
        const DeviceDirectoryEntry copy = entry;
        connect(button, &QPushButton::clicked, this, [this, copy, wake] {
            if (wake) {
                spawn(wakeDevice(this, *copy.wake), u"wake device"_s);
            } else {
                spawn(connectToDevice(this, copy), u"connect device"_s);
            }
        });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return card;
}

QWidget* DeviceDetailScreen::buildActions(const DeviceDirectoryEntry& entry,
                                          const DeviceAbilities& abilities, bool waking)
{
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QList<DeviceActionView> views =
        deviceActionViews(entry, abilities, m_wake && m_wake->busy(), waking);
    const DeviceDirectoryEntry copy = entry;
    for (const DeviceActionView& view : views) {
        TsIcon icon = TsIcon::copy;
        TsTone tone = TsTone::neutral;
        std::function<void()> run;
        if (view.label == u"远程控制"_s) {
            icon = TsIcon::desktop;
            tone = TsTone::brand;
            run = [this, copy] { spawn(connectToDevice(this, copy), u"connect device"_s); };
        } else if (view.label == u"文件传输"_s) {
            icon = TsIcon::folder;
            tone = TsTone::brand;
            run = [this, copy] { spawn(connectToDevice(this, copy, true), u"connect files"_s); };
        } else if (view.label == u"远程开机"_s) {
            icon = TsIcon::power;
            tone = TsTone::power;
            run = [this, copy] { spawn(wakeDevice(this, *copy.wake), u"wake device"_s); };
        } else if (view.label == u"复制设备码"_s) {
            run = [this, copy] {
                QGuiApplication::clipboard()->setText(copy.deviceId);
                HolderContext* context = HolderContext::of(this);
                SnackBarHost* host = context != nullptr && context->snackBars() != nullptr
                                         ? context->snackBars()
                                         : SnackBarHost::of(this);
                if (host != nullptr) {
                    host->show(u"设备码已复制"_s, std::chrono::seconds(4));
                }
            };
        } else {
            icon = copy.favorite ? TsIcon::starFilled : TsIcon::star;
            tone = TsTone::warning;
            run = [this, copy] { spawn(toggleFavorite(this, copy), u"toggle favourite"_s); };
        }
        auto* button = new TsActionButton(icon, view.label, run, tone, inner);
        button->setObjectName(u"deviceAction"_s);
        button->setAccessibleName(view.label);
        button->setEnabled(view.enabled);
        row->addWidget(button, 1);
    }
    auto* card = new TsCard(inner, QMargins(12, 12, 12, 12));
    card->setObjectName(u"deviceActions"_s);
    return card;
}

QWidget* DeviceDetailScreen::buildInfo(const DeviceDirectoryEntry& entry)
{
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(infoRow(u"设备码"_s, formatDeviceId(entry.deviceId), true, inner));
    column->addWidget(
        infoRow(u"系统"_s, tsPlatformName(tsPlatformOf(entry.platform)), false, inner));
    column->addWidget(infoRow(u"来源"_s, deviceSourceText(entry), false, inner));
    if (entry.lastSeen) {
        column->addWidget(
            infoRow(deviceSeenLabel(entry.online), deviceSeenText(*entry.lastSeen), false, inner));
    }
    auto* card = new TsCard(inner, QMargins(16, 10, 16, 10));
    card->setObjectName(u"deviceInfo"_s);
    return card;
}

QWidget* DeviceDetailScreen::buildWake(const WakeTarget& target, bool online)
{
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new TsIconBadge(TsIcon::power, TsTone::power, 36, inner), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(
        new TsLabel(target.setupComplete ? u"已开启远程开机"_s : u"远程开机未完成设置"_s,
                    TsTextRole::titleSmall, inner));
    const DeviceWakeHelperLine helper =
        deviceWakeHelperLine(target, m_wake ? m_wake->agents() : QList<WakeAgent>());
    auto* helperLabel = new TsLabel(helper.text, TsTextRole::bodySmall, inner);
    helperLabel->setObjectName(u"deviceWakeHelperLine"_s);
    helperLabel->setColor(helper.warn ? &TsPalette::warning : &TsPalette::textSecondary);
    lines->addWidget(helperLabel);
    head->addLayout(lines, 1);
    column->addLayout(head);
    const std::optional<DeviceStatus> pill =
        wakeCardPill(online, m_wake ? m_wake->latestRequestForTarget(target) : std::nullopt);
    if (pill) {
        auto* view = new TsStatusPill(pill->label, pill->tone, true, inner);
        view->setObjectName(u"wakePill"_s);
        column->addWidget(view, 0, Qt::AlignLeft);
    }
    if (wakeShowsNoHelperNote(target, online)) {
        auto* note = new TsLabel(
            u"家中没有在线的开机助手。请确认家里的安卓手机或 Mac 已打开Tessivo并开启\"开机助手\"。"_s,
            TsTextRole::bodySmall, inner);
        note->setObjectName(u"wakeNoHelperNote"_s);
        note->setWordWrap(true);
        note->setColor(&TsPalette::textSecondary);
        column->addWidget(note);
    }
    auto* card = new TsCard(inner, QMargins(16, 14, 16, 14));
    card->setObjectName(u"deviceWake"_s);
    return card;
}

QWidget* DeviceDetailScreen::buildMenu(const DeviceDirectoryEntry& entry)
{
    auto* more = PageAppBar::iconAction(TsIcon::moreHoriz, u"更多"_s);
    more->setObjectName(u"deviceMore"_s);
    auto* menu = new QMenu(more);
    const DeviceDirectoryEntry copy = entry;
    for (const QString& value : deviceMenuValues(entry)) {
        QAction* action = nullptr;
        if (value == u"favorite"_s) {
            action = menu->addAction(entry.favorite ? u"取消收藏"_s : u"收藏"_s);
            connect(action, &QAction::triggered, this,
                    [this, copy] { spawn(toggleFavorite(this, copy), u"toggle favourite"_s); });
        } else if (value == u"wake"_s) {
            action = menu->addAction(u"远程开机设置"_s);
            connect(action, &QAction::triggered, this, [this] {
                HolderContext* context = HolderContext::of(this);
                if (context != nullptr && context->navigator() != nullptr) {
                    context->navigator()->push(u"/wake"_s);
                }
            });
        } else {
            action = menu->addAction(u"从列表移除"_s);
            connect(action, &QAction::triggered, this, [this, copy] { forget(copy); });
        }
        action->setData(value);
    }
    connect(more, &QPushButton::clicked, more,
            [more, menu] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    return more;
}

void DeviceDetailScreen::forget(const DeviceDirectoryEntry& entry)
{
    spawn(
        [](QPointer<DeviceDetailScreen> self, DeviceDirectoryEntry entry) -> QCoro::Task<> {
            co_await toggleFavorite(self, entry);
            if (!self) {
                co_return;
            }
            HolderContext* context = HolderContext::of(self);
            if (context != nullptr && context->navigator() != nullptr) {
                context->navigator()->go(u"/"_s);
            }
        }(this, entry),
        u"forget device"_s);
}

} // namespace tessivo
