/*
 * Turns connection history and typed codes into what the remote assist tab shows, and builds that
 * tab's cards. distinctByDevice keeps one record per peer id, and both the code field's
 * suggestions and the recent list are built on it. ThisDeviceCard reads ConnectionProvider and
 * DesktopHostProvider again on each refresh() and rewrites its labels, pill, switch and endpoint
 * row from them; its buttons either copy to the clipboard or start provider work through spawn.
 * RecentConnections hands the history to KeyedWidgets, which reuses one RecentCard per device id
 * and orders them through RecentFlowLayout::place.
 */
#include "screens/remote_assist_cards.h"

#include "models/app_error.h"
#include "providers/connection_provider.h"
#include "providers/desktop_host_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "ui/format_device_id.h"
#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_section_header.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/keyed_widgets.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

bool looksLikeIp(const QString& text)
{
    static const QRegularExpression pattern(
        u"^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(:\\d+)?$"_s);
    return pattern.match(text).hasMatch();
}

QString connectCode(const QString& typed)
{
    QString code = typed;
    // Spaces are removed first, so the grouped form the card shows, "123 456 789", becomes
    // "123456789". trimmed() then strips any other whitespace, such as tabs or a newline, from the
    // ends only.
    code.remove(u' ');
    return code.trimmed();
}

QList<ConnectionRecord> distinctByDevice(const QList<ConnectionRecord>& history)
{
    QList<ConnectionRecord> out;
    QSet<QString> seen;
    // The first record seen for a peer id wins and the history's order is kept. For example, [A1,
    // B, A2] gives [A1, B], so if the history is newest first, each device's newest record is the
    // one kept.
    for (const ConnectionRecord& record : history) {
        if (!seen.contains(record.peerId)) {
            seen.insert(record.peerId);
            out << record;
        }
    }
    return out;
}

QList<ConnectionRecord> connectSuggestions(const QList<ConnectionRecord>& history,
                                           const QString& typed)
{
    // The query is stripped of spaces and lowercased. The host name is lowercased too, so it
    // matches regardless of case, while the peer id is searched as stored. An empty query lets
    // every distinct device through.
    const QString query = connectCode(typed).toLower();
    QList<ConnectionRecord> out;
    for (const ConnectionRecord& record : distinctByDevice(history)) {
        if (query.isEmpty() || record.peerId.contains(query) ||
            record.peerHostname.toLower().contains(query)) {
            out << record;
        }
    }
    return out;
}

QList<ConnectionRecord> recentDevices(const QList<ConnectionRecord>& history)
{
    // This returns all distinct devices when there are fewer than 8.
    return distinctByDevice(history).mid(0, 8);
}

QString temporaryCodeText(const QString& code, bool revealed, const std::optional<QString>& problem)
{
    // There are four results. An empty code with a problem gives the unavailable text, and an
    // empty code without one gives the dash placeholder. A present code gives the code itself when
    // revealed, or six bullets whatever its length. A problem is ignored whenever a code exists.
    if (code.isEmpty()) {
        return problem ? u"暂不可用"_s : u"——"_s;
    }
    return revealed ? code : u"••••••"_s;
}

namespace {

QToolButton* iconButton(TsIcon icon, const QString& tip, QWidget* parent)
{
    // The tooltip also becomes the accessible name, and ThisDeviceCard::button looks buttons up by
    // that name.
    auto* button = new QToolButton(parent);
    button->setIcon(TsIcons::icon(icon));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

/// A tinted box with rounded corners for one value of the device card.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // This fills a rounded rectangle of radius 12 with the palette tint and draws no border;
        // the box's children paint over it.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, TsPalette::of(this).tint);
    }
};

QWidget* cardSurface(QWidget* body, QWidget* parent)
{
    // ThisDeviceCard and HostUnsupportedCard both use this wrapper, so they get the same 20-pixel
    // padding as the connect card that the screen builds with the same arguments.
    return new TsCard(body, QMargins(20, 20, 20, 20), {}, std::nullopt, 16, parent);
}

/// The recent cards left to right at their size hints, wrapping onto a new
/// line when one is full. A card is moved by changing its place in the list,
/// never by taking it out of its parent, so focus and a press inside stay.
class RecentFlowLayout : public QLayout {
public:
    RecentFlowLayout(QWidget* parent, int gap) : QLayout(parent), m_gap(gap)
    {
        // Zero margins let arrange() start at the rectangle's exact edge.
        setContentsMargins(0, 0, 0, 0);
    }
    ~RecentFlowLayout() override
    {
        // The call is qualified so it does not dispatch virtually during destruction. Only the
        // QLayoutItem wrappers are deleted here; the widgets stay children of the layout's parent
        // widget.
        while (QLayoutItem* item = RecentFlowLayout::takeAt(0)) {
            delete item;
        }
    }

    void place(QWidget* widget, int index)
    {
        // If the widget is already at the index, the list and layout are left alone. A known
        // widget is moved within the list, and a new one is adopted and inserted at an index
        // clamped to the end. For example, [A, B, C] with place(C, 0) becomes [C, A, B].
        const int at = indexOf(widget);
        if (at == index) {
            return;
        }
        if (at >= 0) {
            m_items.move(at, index);
        } else {
            addChildWidget(widget);
            m_items.insert(std::min(index, int(m_items.size())), new QWidgetItem(widget));
        }
        invalidate();
    }

    void addItem(QLayoutItem* item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // QList::value returns null past the end, and QLayout relies on that null to stop iterating.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        // An out-of-range index returns null instead of asserting, which lets the destructor's
        // loop end.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // This measures without moving anything by running the same wrapping pass with apply set to
    // false.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // Each card's width is followed by a gap, including a trailing one. The resulting width is
        // therefore wide enough for one line: three 220-pixel cards with a 10-pixel gap give 690,
        // and the last card ends at 680.
        int width = 0;
        for (QLayoutItem* item : m_items) {
            if (!item->isEmpty()) {
                width += item->sizeHint().width() + m_gap;
            }
        }
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override
    {
        // The widest single card is the narrowest the layout can be. The height is left at 0
        // because heightForWidth supplies it.
        int widest = 0;
        for (QLayoutItem* item : m_items) {
            if (!item->isEmpty()) {
                widest = std::max(widest, item->sizeHint().width());
            }
        }
        return {widest, 0};
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Items are placed in list order, and hidden items are skipped and take no space. A new line
    // starts only when an item overflows and is not already first on its line, so an item wider
    // than the rectangle still gets a line of its own. For example, at width 460 with 220-pixel
    // cards and a gap of 10, the first card goes at 0 and the second at 230, ending at 450, which
    // fits. The third wraps, so the height is 2h + 10. An empty list returns 0.
    int arrange(const QRect& rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            if (item->isEmpty()) {
                continue;
            }
            const QSize size = item->sizeHint();
            if (x > rect.x() && x + size.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + m_gap;
                lineHeight = 0;
            }
            if (apply) {
                item->setGeometry(QRect(QPoint(x, y), size));
            }
            x += size.width() + m_gap;
            lineHeight = std::max(lineHeight, size.height());
        }
        return y + lineHeight - rect.y();
    }

    int m_gap;
    QList<QLayoutItem*> m_items;
};

/// One recent device: its glyph, host name and formatted id.
class RecentCard : public TsCard {
public:
    // The card's body comes from TsCard's child(). The fixed width of 220 keeps every card in the
    // flow layout the same size.
    RecentCard(const ConnectionRecord& record, std::function<void()> onTap)
        : TsCard(new QWidget, QMargins(12, 12, 12, 12), std::move(onTap), std::nullopt, 12)
    {
        setObjectName(u"recentCard"_s);
        QWidget* body = child();
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        m_glyph = new TsDeviceGlyph(record.peerOs, std::nullopt, 36, body);
        row->addWidget(m_glyph);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_name = new TsLabel(QString(), TsTextRole::titleSmall, body);
        // The id label is written only here, because each card is keyed by its peer id and so its
        // id never changes; setRecord rewrites only the glyph and the name.
        m_id = new TsLabel(formatDeviceId(record.peerId), TsTextRole::bodySmall, body);
        m_id->setColor(&TsPalette::textSecondary);
        texts->addWidget(m_name);
        texts->addWidget(m_id);
        row->addLayout(texts, 1);
        setFixedWidth(220);
        setRecord(record);
    }

    void setRecord(const ConnectionRecord& record)
    {
        m_glyph->setDevice(record.peerOs, std::nullopt);
        m_name->setText(record.peerHostname);
        setAccessibleName(record.peerHostname);
    }

private:
    TsDeviceGlyph* m_glyph;
    TsLabel* m_name;
    TsLabel* m_id;
};

} // namespace

CardTitle::CardTitle(TsIcon icon, const QString& title, const QString& subtitle, TsTone tone,
                     QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_title(new TsLabel(title, TsTextRole::titleMedium, this)),
      m_subtitle(new TsLabel(subtitle, TsTextRole::bodySmall, this))
{
    // The trailing widget is top-aligned so it stays level with the title when the subtitle wraps.
    // ThisDeviceCard passes none and adds its pill to its own row instead.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TsIconBadge(icon, tone, 40, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setFontOverride(0, 600);
    m_subtitle->setColor(&TsPalette::textSecondary);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    if (trailing != nullptr) {
        row->addWidget(trailing, 0, Qt::AlignTop);
    }
}

void CardTitle::setSubtitle(const QString& subtitle)
{
    // The label is written only when the text differs, so repeated refresh() calls with the same
    // text leave it untouched.
    if (subtitle != m_subtitle->text()) {
        m_subtitle->setText(subtitle);
    }
}

ThisDeviceCard::ThisDeviceCard(ConnectionProvider& connections, DesktopHostProvider& host,
                               QWidget* parent)
    : QWidget(parent), m_connections(connections), m_host(host),
      m_title(new CardTitle(TsIcon::phoneLink, u"允许别人控制本设备"_s, QString(), TsTone::online)),
      m_deviceCode(new TsLabel(QString(), TsTextRole::headlineSmall)),
      m_copyId(iconButton(TsIcon::copy, u"复制设备码"_s, this)),
      m_tempCode(new TsLabel(QString(), TsTextRole::headlineSmall)),
      m_codeProblem(new TsLabel(QString(), TsTextRole::bodySmall)),
      m_eye(iconButton(TsIcon::eye, u"显示"_s, this)),
      m_copyCode(iconButton(TsIcon::copy, u"复制验证码"_s, this)), m_switch(new TsSwitch(false)),
      m_switchSubtitle(new TsLabel(QString(), TsTextRole::bodySmall)), m_endpointRow(new QWidget),
      m_endpoint(new TsLabel(QString(), TsTextRole::bodySmall))
{
    // The value labels are created without a parent, and the icon buttons are created with this
    // card as parent. fieldBox then reparents all of them into their tinted boxes.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(m_title, 1);
    m_titleRow = titleRow;
    column->addLayout(titleRow);

    // The lambda captures body and column by reference and is used only inside this constructor.
    // It moves the value, the optional note and the buttons into a new FieldBox, gives the value
    // weight 700, and appends the box to the column.
    const auto fieldBox = [&](const QString& caption, TsLabel* value,
                              const QList<QAbstractButton*>& buttons, TsLabel* note = nullptr) {
        auto* box = new FieldBox(body);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(14, 10, 8, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label = new TsLabel(caption, TsTextRole::labelSmall, box);
        label->setColor(&TsPalette::textSecondary);
        texts->addWidget(label);
        value->setParent(box);
        value->setFontOverride(0, 700);
        texts->addWidget(value);
        if (note != nullptr) {
            note->setParent(box);
            texts->addWidget(note);
        }
        row->addLayout(texts, 1);
        for (QAbstractButton* button : buttons) {
            button->setParent(box);
            row->addWidget(button);
        }
        column->addWidget(box);
    };
    // This button is not stored as a member, so it can be reached only through button() by its
    // tooltip.
    auto* refreshCode = iconButton(TsIcon::refresh, u"换一个"_s, this);
    fieldBox(u"本机设备码"_s, m_deviceCode, {m_copyId});
    m_codeProblem->setObjectName(u"temporaryCodeProblem"_s);
    m_codeProblem->setWordWrap(true);
    m_codeProblem->setColor(&TsPalette::textSecondary);
    fieldBox(u"临时验证码"_s, m_tempCode, {m_eye, refreshCode, m_copyCode}, m_codeProblem);

    auto* switchRow = new QHBoxLayout;
    auto* switchTexts = new QVBoxLayout;
    switchTexts->setSpacing(2);
    switchTexts->addWidget(new TsLabel(u"允许远程控制本机"_s, TsTextRole::titleSmall, body));
    m_switchSubtitle->setParent(body);
    m_switchSubtitle->setColor(&TsPalette::textSecondary);
    switchTexts->addWidget(m_switchSubtitle);
    switchRow->addLayout(switchTexts, 1);
    m_switch->setParent(body);
    m_switch->setAccessibleName(u"允许远程控制本机"_s);
    switchRow->addWidget(m_switch);
    column->addLayout(switchRow);

    m_endpointRow->setParent(body);
    auto* endpointRow = new QHBoxLayout(m_endpointRow);
    endpointRow->setContentsMargins(0, 0, 0, 0);
    endpointRow->addWidget(new TsIconView(TsIcon::network, 16, &TsPalette::textSecondary));
    m_endpoint->setParent(m_endpointRow);
    endpointRow->addWidget(m_endpoint, 1);
    auto* copyEndpoint = new QPushButton(u"复制"_s, m_endpointRow);
    TsStyle::setButtonKind(copyEndpoint, TsButtonKind::text);
    endpointRow->addWidget(copyEndpoint);
    column->addWidget(m_endpointRow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(cardSurface(body, this));

    connect(m_copyId, &QAbstractButton::clicked, this, [this] {
        // Copying is skipped while the local device is unknown; refresh() also hides this button
        // in that case.
        if (m_connections.localDevice()) {
            copy(m_connections.localDevice()->deviceId, u"设备码"_s);
        }
    });
    connect(m_eye, &QAbstractButton::clicked, this, [this] {
        // The reveal state lives only on this card. refresh() redraws the code, the letter spacing
        // and the eye icon from it.
        m_reveal = !m_reveal;
        refresh();
    });
    connect(refreshCode, &QAbstractButton::clicked, this, [this] {
        // The snack host is held through a QPointer because the error callback can run after the
        // refresh completes, when the host may already be gone.
        QPointer<SnackBarHost> snacks(SnackBarHost::forView(this));
        spawn(m_connections.refreshPassword(), u"refresh password"_s,
              [snacks](const std::exception_ptr& error) {
                  if (snacks) {
                      snacks->show(u"无法更换验证码："_s + errorText(error, u"请稍后重试"_s));
                  }
              });
    });
    connect(m_copyCode, &QAbstractButton::clicked, this,
            [this] { copy(m_connections.temporaryPassword(), u"验证码"_s); });
    connect(copyEndpoint, &QAbstractButton::clicked, this, [this] {
        if (m_host.endpoint()) {
            copy(*m_host.endpoint(), u"直连地址"_s);
        }
    });
    // clicked carries the switch's new checked state. Whether hosting is really on is shown only
    // after the provider changes and refresh() runs again.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (on) {
            spawn(m_host.startHosting(), u"start hosting"_s);
        } else {
            spawn(m_host.stopHosting(), u"stop hosting"_s);
        }
    });
    refresh();
}

void ThisDeviceCard::refresh()
{
    const bool sharing = m_host.hostingEnabled();
    m_title->setSubtitle(sharing ? u"把设备码和验证码告诉对方"_s : u"开启共享后，对方才能连接"_s);
    const QString pill = sharing ? u"共享中"_s : u"未开启"_s;
    // The pill is rebuilt only when its label changes. Deleting the old pill also removes it from
    // the title row, so the row never holds two, and the new pill is appended at the end of the
    // row.
    if (m_pill == nullptr || m_pill->label() != pill) {
        delete m_pill;
        m_pill = new TsStatusPill(pill, sharing ? TsTone::online : TsTone::neutral, true, this);
        m_titleRow->addWidget(m_pill, 0, Qt::AlignTop);
    }

    const auto& device = m_connections.localDevice();
    m_deviceCode->setText(device ? formatDeviceId(device->deviceId) : u"获取中…"_s);
    // Only the codes themselves are spaced out, not the placeholders.
    m_deviceCode->setLetterSpacing(device ? 1.5 : 0);
    m_copyId->setVisible(device.has_value());

    const QString code = m_connections.temporaryPassword();
    // The problem is asked for only when there is no code, so a stale problem never shows beside a
    // valid code.
    const std::optional<QString> problem =
        code.isEmpty() ? m_connections.temporaryPasswordProblem() : std::nullopt;
    m_tempCode->setText(temporaryCodeText(code, m_reveal, problem));
    m_tempCode->setColor(problem ? &TsPalette::warning : &TsPalette::textPrimary);
    // The wide spacing of 3 applies only to a real, revealed code; bullets and placeholders keep
    // normal spacing.
    m_tempCode->setLetterSpacing(m_reveal && !code.isEmpty() ? 3 : 0);
    if (!m_reveal && !code.isEmpty()) {
        // Read as hidden, not as a row of bullets.
        m_tempCode->setAccessibleName(u"已隐藏"_s);
    }
    m_codeProblem->setText(problem.value_or(QString()));
    m_codeProblem->setVisible(problem.has_value());
    m_eye->setVisible(!problem);
    const QString eyeTip = m_reveal ? u"隐藏"_s : u"显示"_s;
    m_eye->setToolTip(eyeTip);
    m_eye->setAccessibleName(eyeTip);
    m_eye->setIcon(TsIcons::icon(m_reveal ? TsIcon::eyeOff : TsIcon::eye));
    m_copyCode->setVisible(!code.isEmpty());

    // setChecked does not emit clicked, so correcting the switch here never starts or stops
    // hosting. The guard skips the call when the state already matches.
    if (m_switch->isChecked() != sharing) {
        m_switch->setChecked(sharing);
    }
    m_switchSubtitle->setText(switchSubtitle());

    const auto& endpoint = m_host.endpoint();
    // An endpoint that is present but empty is treated as no endpoint, and the whole row is
    // hidden.
    const bool hasEndpoint = endpoint && !endpoint->isEmpty();
    m_endpointRow->setVisible(hasEndpoint);
    if (hasEndpoint) {
        m_endpoint->setText(u"局域网直连地址 "_s + *endpoint);
    }
}

QString ThisDeviceCard::deviceCodeText() const
{
    return m_deviceCode->text();
}

QString ThisDeviceCard::temporaryCodeShown() const
{
    return m_tempCode->text();
}

QString ThisDeviceCard::temporaryCodeProblemShown() const
{
    // Visibility is checked relative to this card, so the result does not depend on whether the
    // card itself is on screen.
    return m_codeProblem->isVisibleTo(this) ? m_codeProblem->text() : QString();
}

QString ThisDeviceCard::switchSubtitle() const
{
    // There are three states: off, on with capture running, and on but idle.
    if (!m_host.hostingEnabled()) {
        return u"关闭后其他设备无法连接这台 Mac"_s;
    }
    return m_host.captureRunning() ? u"正在被观看"_s : u"待命中，有人连接时才会共享屏幕"_s;
}

QAbstractButton* ThisDeviceCard::button(const QString& name) const
{
    // Every descendant button is searched in findChildren order, and the first match by accessible
    // name or text is returned. Icon buttons match their tooltip, the copy-endpoint button matches
    // its text, and the switch matches its accessible name. The eye button's name changes with the
    // reveal state.
    for (auto* b : findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == name || b->text() == name) {
            return b;
        }
    }
    return nullptr;
}

void ThisDeviceCard::copy(const QString& text, const QString& label)
{
    // The text is written to the clipboard even when no snack host exists; only the confirmation
    // is skipped then.
    SessionProvider::systemClipboard()->writeText(text);
    if (SnackBarHost* host = SnackBarHost::forView(this)) {
        host->show(label + u"已复制"_s);
    }
}

HostUnsupportedCard::HostUnsupportedCard(QWidget* parent) : QWidget(parent)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new CardTitle(TsIcon::info, u"这台电脑暂不支持被远程控制"_s,
                                    u"Windows 版目前用于控制其他设备和远程开机"_s,
                                    TsTone::neutral, nullptr, body));
    auto* text = new TsLabel(
        u"需要别人帮你操作时，可以在 Mac 或安卓设备上打开Tessivo共享屏幕。"_s,
        TsTextRole::bodyMedium, body);
    text->setWordWrap(true);
    text->setColor(&TsPalette::textSecondary);
    column->addWidget(text);
    auto* wake = new QPushButton(TsIcons::icon(TsIcon::power, &TsPalette::brand),
                                 u"设置这台电脑的远程开机"_s, body);
    TsStyle::setButtonKind(wake, TsButtonKind::outlined);
    // Without a context or navigator, the button does nothing.
    connect(wake, &QPushButton::clicked, this, [this] {
        HolderContext* context = HolderContext::of(this);
        if (context != nullptr && context->navigator() != nullptr) {
            context->navigator()->go(u"/wake"_s);
        }
    });
    column->addWidget(wake, 0, Qt::AlignLeft);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(cardSurface(body, this));
}

RecentConnections::RecentConnections(std::function<void(const QString&)> onPick, QWidget* parent)
    : QWidget(parent), m_onPick(std::move(onPick))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* all = new QPushButton(u"全部记录"_s);
    // This pushes the logs route; nothing happens when there is no navigator.
    connect(all, &QPushButton::clicked, this, [this] {
        HolderContext* context = HolderContext::of(this);
        if (context != nullptr && context->navigator() != nullptr) {
            context->navigator()->push(u"/logs"_s);
        }
    });
    column->addWidget(new TsSectionHeader(u"最近连接"_s, all));
    auto* flow = new QWidget(this);
    flow->setObjectName(u"recentFlow"_s);
    // The layout belongs to the flow widget. KeyedWidgets orders cards through place(), which
    // moves them within the list instead of removing and re-adding them.
    auto* cards = new RecentFlowLayout(flow, 10);
    column->addWidget(flow);
    m_cards = std::make_unique<KeyedWidgets>(
        cards, [cards](QWidget* card, int index) { cards->place(card, index); });
    // The section stays hidden until setRecords gives it at least one device.
    hide();
}

// This is defined here, where KeyedWidgets is a complete type, because std::unique_ptr needs one
// to delete its object.
RecentConnections::~RecentConnections() = default;

QList<QWidget*> RecentConnections::cards() const
{
    QList<QWidget*> shown;
    // The cards follow KeyedWidgets' key order, which is the order of the records last synced.
    for (const QString& key : m_cards->keys()) {
        shown << m_cards->widget(key);
    }
    return shown;
}

void RecentConnections::setRecords(const QList<ConnectionRecord>& history)
{
    const QList<ConnectionRecord> records = recentDevices(history);
    // One card per device: the device id is its key.
    m_cards->sync<RecentCard>(
        records, [](const ConnectionRecord& record) { return record.peerId; },
        [this](const ConnectionRecord& record) {
            // The tap handler captures only the id by value, so a card that is later updated by
            // setRecord still picks the same device.
            return new RecentCard(record, [this, id = record.peerId] { m_onPick(id); });
        },
        [](RecentCard* card, const ConnectionRecord& record) { card->setRecord(record); });
    setVisible(!records.isEmpty());
}

} // namespace tessivo
