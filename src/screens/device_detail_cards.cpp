/*
 * Builds and refreshes the cards of the device detail page. The hero card paints its own gradient
 * and platform icon and has one control button. The actions card and the info card keep their
 * buttons and rows in `KeyedWidgets`, so an update reuses the widgets that are already there. The
 * wake card shows the remote power-on state. Each card's `display` takes ready-made views from the
 * rules functions and changes only what it has to.
 */
#include "screens/device_detail_cards.h"

#include "screens/device_detail_screen.h"
#include "ui/format_device_id.h"
#include "ui/ts_action_button.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_platform.h"
#include "ui/ts_progress_ring.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_type_scale.h"
#include "widgets/device_card_rules.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// On the blue look every text is white; otherwise each label uses the colour of its own text role.
TsColorRef heroTextColor(bool blue, TsTextRole role)
{
    return blue ? TsColorRef(QColor(Qt::white)) : TsColorRef(tsTextStyle(role).color);
}

} // namespace

DeviceHeroCard::DeviceHeroCard(std::function<void(DeviceHeroView::Control)> onPress,
                               QWidget* parent)
    : QWidget(parent), m_onPress(std::move(onPress))
{
    setObjectName(u"deviceHero"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Asks layouts to use `heightForWidth`, which is `max(220, width * 9 / 16)`. For example, 560
    // px wide gives 315, and 300 px wide gives the floor of 220.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Holds the focus while its button is disabled by a press.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    // `m_icon` still holds its default here; `display` replaces it with the platform's icon.
    m_platformIcon = new TsIconView(m_icon, 20, &TsPalette::textSecondary, this);
    top->addWidget(m_platformIcon);
    m_platform = new TsLabel(QString(), TsTextRole::labelLarge, this);
    top->addWidget(m_platform);
    top->addStretch(1);
    column->addLayout(top);
    column->addStretch(1);
    m_name = new TsLabel(QString(), TsTextRole::headlineSmall, this);
    m_name->setFontOverride(0, 700);
    column->addWidget(m_name);
    m_hint = new TsLabel(QString(), TsTextRole::bodyMedium, this);
    m_hint->setObjectName(u"deviceHeroHint"_s);
    column->addWidget(m_hint);
    m_gap = new QWidget(this);
    m_gap->setFixedHeight(2);
    column->addWidget(m_gap);
    m_button = new QPushButton(this);
    m_button->setObjectName(u"deviceHeroButton"_s);
    m_button->setMinimumHeight(44);
    // The click reports the control that the last `display` set, read when the click happens, not
    // the control the button had when it was built.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_onPress) {
            m_onPress(m_view.control);
        }
    });
    column->addWidget(m_button, 0, Qt::AlignLeft);
    // The ring is a child of the button and sits at its left, where the icon would be.
    // `styleButton` removes the icon while the button is busy, so the ring takes its place.
    m_ring = new TsProgressRing(16, 2, m_button);
    m_ring->setObjectName(u"deviceHeroRing"_s);
    m_ring->move(12, 14);
    m_ring->hide();
}

void DeviceHeroCard::display(const DeviceDirectoryEntry& entry, const DeviceHeroView& view)
{
    const TsPlatform platform = tsPlatformOf(entry.platform);
    // The style sheet and icon depend only on the look, the control and the busy state. Restyling
    // is skipped unless one of these has changed, or the button has never been styled.
    const bool restyle = !m_styled || view.blue != m_blue || view.control != m_view.control ||
                         view.busy != m_view.busy;
    m_blue = view.blue;
    m_icon = tsPlatformIcon(platform);
    m_view = view;
    setProperty("blue", view.blue);
    m_platformIcon->setIcon(m_icon);
    // The platform icon and the three labels follow the look: white on blue, otherwise palette
    // colours.
    m_platformIcon->setColor(view.blue ? TsColorRef(QColor(Qt::white))
                                       : TsColorRef(&TsPalette::textSecondary));
    m_platform->setText(tsPlatformName(platform));
    m_name->setText(entry.name);
    m_hint->setText(view.hint);
    m_platform->setColor(heroTextColor(view.blue, TsTextRole::labelLarge));
    m_name->setColor(heroTextColor(view.blue, TsTextRole::headlineSmall));
    m_hint->setColor(heroTextColor(view.blue, TsTextRole::bodyMedium));
    // Without a control, both the button and the 2 px gap above it are hidden, so the hint is the
    // last visible line.
    const bool control = view.control != DeviceHeroView::Control::none;
    m_gap->setVisible(control);
    m_button->setVisible(control);
    if (control) {
        // Text and accessible name are written only when the label actually changes.
        if (m_button->text() != view.label) {
            m_button->setText(view.label);
            m_button->setAccessibleName(view.label);
        }
        // The card itself is passed along; it takes click focus, as set in the constructor, so it
        // can hold focus while the button is disabled.
        setEnabledKeepingFocus(m_button, view.enabled, this);
        m_ring->setVisible(view.busy);
        if (restyle) {
            styleButton();
        }
    }
    // `paintEvent` reads `m_blue` and `m_icon`, which may have just changed, so a repaint is
    // requested.
    update();
}

// A wake control gets a power-coloured button with white text and a power icon. A connect control
// gets a white button with text and an arrow in the hero's bottom colour. While busy there is no
// icon. The disabled background is written as HexArgb so the translucent white keeps its alpha.
void DeviceHeroCard::styleButton()
{
    m_styled = true;
    const TsPalette p = TsPalette::of(this);
    const bool wake = m_view.control == DeviceHeroView::Control::wake;
    const QColor bottom = DeviceDetailScreen::kHeroBottom;
    m_button->setIcon(m_view.busy ? QIcon()
                                  : TsIcons::pixmap(wake ? TsIcon::power : TsIcon::arrowForward, 18,
                                                    wake ? QColor(Qt::white) : bottom));
    m_button->setStyleSheet(
        u"QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
        " padding: 0 20px; font-weight: 600; } QPushButton:disabled { background: %3; }"_s.arg(
            (wake ? p.power : QColor(Qt::white)).name(), (wake ? QColor(Qt::white) : bottom).name(),
            (wake ? p.power.lighter(130) : QColor(255, 255, 255, 200)).name(QColor::HexArgb)));
}

void DeviceHeroCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The palette is read from the widget, so after a move to another parent the button is
    // restyled. This happens only if it has been styled before.
    if (event->type() == QEvent::ParentChange && m_styled) {
        styleButton();
    }
}

void DeviceHeroCard::resizeEvent(QResizeEvent*)
{
    // Keeps the height tied to the width; for example, 400 px wide fixes the height at 225.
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

void DeviceHeroCard::paintEvent(QPaintEvent*)
{
    const TsPalette p = TsPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border stroke on whole pixels instead of blurring it
    // across two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 20, 20);
    // The gradient runs diagonally, from the top-left corner to the bottom-right corner.
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, m_blue ? DeviceDetailScreen::kHeroTop : p.tint);
    gradient.setColorAt(1, m_blue ? DeviceDetailScreen::kHeroBottom : p.border);
    painter.fillPath(path, gradient);
    if (!m_blue) {
        painter.setPen(QPen(p.border, 1));
        painter.drawPath(path);
    }
    // Clipping to the rounded shape cuts the large icon off at the card's edge and corners.
    painter.setClipPath(path);
    QColor faint = m_blue ? QColor(Qt::white) : p.textPrimary;
    faint.setAlphaF(0.08f);
    // The icon is 90% of the card's height, and its left edge sits two thirds of its size in from
    // the right. For example, a height of 315 gives a size of 283 and a left edge at width − 188,
    // so 95 px of the icon are cut off.
    const int size = int(height() * 0.9);
    TsIcons::paint(&painter, m_icon,
                   QRect(width() - size * 2 / 3, (height() - size) / 2, size, size), faint);
}

namespace {

/// What a button of the actions card does; its label may change with the state.
QString deviceActionRole(const QString& label)
{
    // The favourited label maps to the plain favourite label, so the button keeps one key, and so
    // one widget and its focus, when the state flips.
    return label == u"已收藏"_s ? u"收藏"_s : label;
}

// The icon and tone of one action button.
struct DeviceActionLook {
    TsIcon icon;
    TsTone tone;
};

DeviceActionLook deviceActionLook(const QString& role, bool favorite)
{
    if (role == u"远程控制"_s) {
        return {TsIcon::desktop, TsTone::brand};
    }
    if (role == u"文件传输"_s) {
        return {TsIcon::folder, TsTone::brand};
    }
    if (role == u"远程开机"_s) {
        return {TsIcon::power, TsTone::power};
    }
    if (role == u"复制设备码"_s) {
        return {TsIcon::copy, TsTone::neutral};
    }
    // Every role not named above, which in practice is favourite, gets a star: filled when the
    // device is a favourite, outlined otherwise.
    return {favorite ? TsIcon::starFilled : TsIcon::star, TsTone::warning};
}

} // namespace

DeviceActionsCard::DeviceActionsCard(std::function<void(const QString& role)> onPress,
                                     QWidget* parent)
    : TsCard(new QWidget, QMargins(12, 12, 12, 12), {}, std::nullopt, 16, parent),
      m_onPress(std::move(onPress)), m_buttons(new QHBoxLayout(child()))
{
    setObjectName(u"deviceActions"_s);
    // This cast relies on the layout created above for `m_buttons` being the inner widget's only
    // layout.
    auto* row = static_cast<QHBoxLayout*>(child()->layout());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
}

void DeviceActionsCard::display(const QList<DeviceActionView>& views, bool favorite)
{
    // Shared by the build and update paths, so a new button and a reused one end up the same. The
    // icon is set again each time because the star depends on `favorite`.
    const auto apply = [this, favorite](TsActionButton* button, const DeviceActionView& view) {
        const DeviceActionLook look = deviceActionLook(deviceActionRole(view.label), favorite);
        button->badge()->setIcon(look.icon, look.tone);
        button->label()->setText(view.label);
        button->setAccessibleName(view.label);
        setEnabledKeepingFocus(button, view.enabled, this);
    };
    m_buttons.sync<TsActionButton>(
        views, [](const DeviceActionView& view) { return deviceActionRole(view.label); },
        [this, favorite, apply](const DeviceActionView& view) -> QWidget* {
            const QString role = deviceActionRole(view.label);
            const DeviceActionLook look = deviceActionLook(role, favorite);
            auto* button = new TsActionButton(
                look.icon, view.label,
                [this, role] {
                    if (m_onPress) {
                        m_onPress(role);
                    }
                },
                look.tone, child());
            button->setObjectName(u"deviceAction"_s);
            apply(button, view);
            return button;
        },
        apply);
    // Gives every item in the row the same stretch, including buttons just added, so all buttons
    // share the width equally.
    auto* row = static_cast<QBoxLayout*>(child()->layout());
    for (int i = 0; i < row->count(); ++i) {
        row->setStretch(i, 1);
    }
}

namespace {

QWidget* deviceInfoRow(const DeviceInfoCard::Row& row, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    auto* name = new TsLabel(row.label, TsTextRole::bodyMedium, widget);
    name->setObjectName(u"deviceInfoName"_s);
    name->setColor(&TsPalette::textTertiary);
    // A fixed name column lines up all the values, and top alignment keeps each name level with
    // the first line of a wrapped value.
    name->setFixedWidth(72);
    layout->addWidget(name, 0, Qt::AlignTop);
    // Values are selectable for copying; names come from outside: plain text.
    auto* text = new QLabel(row.value, widget);
    // The object name follows the row's label, so each value can be found under "info:" plus its
    // label.
    text->setObjectName(u"info:"_s + row.label);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    if (row.strong) {
        // Strong rows, such as the device code, are drawn semi-bold with a little letter spacing.
        QFont f = text->font();
        f.setWeight(QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        text->setFont(f);
    }
    layout->addWidget(text, 1);
    return widget;
}

void updateDeviceInfoRow(QWidget* widget, const DeviceInfoCard::Row& row)
{
    // The name label is found by its object name, and both the name and the value's object name
    // are renamed, since one row key can carry a different label.
    widget->findChild<TsLabel*>(u"deviceInfoName"_s)->setText(row.label);
    auto* text = widget->findChild<QLabel*>();
    text->setObjectName(u"info:"_s + row.label);
    // Setting even the same text would drop the person's selection.
    if (text->text() != row.value) {
        text->setText(row.value);
    }
}

} // namespace

QList<DeviceInfoCard::Row> deviceInfoRows(const DeviceDirectoryEntry& entry)
{
    // The code, system and source rows always appear. Keys are fixed, so a row keeps its widget
    // even when its label changes.
    QList<DeviceInfoCard::Row> rows{
        {u"id"_s, u"设备码"_s, formatDeviceId(entry.deviceId), true},
        {u"system"_s, u"系统"_s, tsPlatformName(tsPlatformOf(entry.platform))},
        {u"source"_s, u"来源"_s, deviceSourceText(entry)},
    };
    if (entry.lastSeen) {
        // The seen row appears only when there is a last-seen time. Its key stays "seen" while its
        // label switches between the online and offline wording.
        rows << DeviceInfoCard::Row{u"seen"_s, deviceSeenLabel(entry.online),
                                    deviceSeenText(*entry.lastSeen)};
    }
    return rows;
}

DeviceInfoCard::DeviceInfoCard(QWidget* parent)
    : TsCard(new QWidget, QMargins(16, 10, 16, 10), {}, std::nullopt, 16, parent),
      m_rows(new QVBoxLayout(child()))
{
    setObjectName(u"deviceInfo"_s);
    child()->layout()->setContentsMargins(0, 0, 0, 0);
    // No spacing, because each row already has 6 px of margin above and below.
    child()->layout()->setSpacing(0);
}

void DeviceInfoCard::display(const QList<Row>& rows)
{
    // Rows are matched by key: new rows are built by `deviceInfoRow`, and kept ones are updated by
    // `updateDeviceInfoRow`.
    m_rows.sync<QWidget>(
        rows, [](const Row& row) { return row.key; },
        [this](const Row& row) { return deviceInfoRow(row, child()); }, updateDeviceInfoRow);
}

DeviceWakeCard::DeviceWakeCard(QWidget* parent)
    : TsCard(new QWidget, QMargins(16, 14, 16, 14), {}, std::nullopt, 16, parent)
{
    setObjectName(u"deviceWake"_s);
    QWidget* inner = child();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new TsIconBadge(TsIcon::power, TsTone::power, 36, inner), 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new TsLabel(QString(), TsTextRole::titleSmall, inner);
    lines->addWidget(m_title);
    m_helper = new TsLabel(QString(), TsTextRole::bodySmall, inner);
    m_helper->setObjectName(u"deviceWakeHelperLine"_s);
    lines->addWidget(m_helper);
    head->addLayout(lines, 1);
    column->addLayout(head);
    // The pill starts empty and neutral; `display` sets its text and tone, or hides it.
    m_pill = new TsStatusPill(QString(), TsTone::neutral, true, inner);
    m_pill->setObjectName(u"wakePill"_s);
    column->addWidget(m_pill, 0, Qt::AlignLeft);
    m_note = new TsLabel(
        u"家中没有在线的开机助手。请确认家里的安卓手机或 Mac 已打开Tessivo并开启\"开机助手\"。"_s,
        TsTextRole::bodySmall, inner);
    m_note->setObjectName(u"wakeNoHelperNote"_s);
    // The note is a long sentence, so it wraps instead of widening the card.
    m_note->setWordWrap(true);
    m_note->setColor(&TsPalette::textSecondary);
    column->addWidget(m_note);
}

void DeviceWakeCard::display(bool setupComplete, const DeviceWakeHelperLine& helper,
                          const std::optional<DeviceStatus>& pill, bool noHelperNote)
{
    // The title depends only on whether setup is complete. The helper line turns the warning
    // colour when its `warn` flag is set.
    m_title->setText(setupComplete ? u"已开启远程开机"_s : u"远程开机未完成设置"_s);
    m_helper->setText(helper.text);
    m_helper->setColor(helper.warn ? &TsPalette::warning : &TsPalette::textSecondary);
    // Hidden, the pill says nothing: readers see no state rather than a stale one.
    m_pill->setStatus(pill ? pill->label : QString(), pill ? pill->tone : TsTone::neutral);
    m_pill->setVisible(pill.has_value());
    // The note is shown or hidden purely by the caller's flag, which `wakeShowsNoHelperNote`
    // computes.
    m_note->setVisible(noHelperNote);
}

} // namespace tessivo
