/*
 * Builds the wake page's list of computers. setTargets turns each WakeTargetView into a
 * KeyedWidgets item keyed "target:" plus its group key. The item's make function builds a
 * WakeTargetCard and its update function calls setView on the card already there. An empty target
 * list gives a single "empty" card instead, and a helpers string adds a final line item built by
 * wakeLabelItem. Each card stores its latest view, so its power and menu buttons act on the group
 * it shows now rather than the one it was built with.
 */
#include "screens/wake_target_list.h"

#include "ui/ts_card.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "widgets/keyed_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

/// One computer: glyph, name, request state, "助手离线", the power button
/// while it is offline and the menu button.
class WakeTargetCard : public TsCard {
public:
    // Builds the card's widget tree once, with empty texts; setView fills them in, and later
    // setView calls change contents only, never the layout.
    WakeTargetCard(const WakeTargetList::Wake& wake, const WakeTargetList::Menu& menu)
        : TsCard(new QWidget, QMargins(12, 12, 8, 12), {}, std::nullopt, 16)
    {
        setObjectName(u"wakeTargetCard"_s);
        // It can hold the focus its power button gives up (see setView).
        setFocusPolicy(Qt::ClickFocus);
        QWidget* body = child();
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8); // a phone's width holds glyph, pill, power button and menu
        m_glyph = new TsDeviceGlyph(u"windows"_s, false, 40, body);
        row->addWidget(m_glyph);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        m_name = new TsLabel(QString(), TsTextRole::titleSmall, body);
        m_name->setObjectName(u"wakeTargetName"_s);
        texts->addWidget(m_name);
        m_pill = new TsStatusPill(QString(), TsTone::neutral, true, body);
        m_pill->setObjectName(u"wakeTargetState"_s);
        texts->addWidget(m_pill, 0, Qt::AlignLeft);
        m_offline = new TsLabel(u"助手离线"_s, TsTextRole::bodySmall, body);
        m_offline->setObjectName(u"wakeHelperOffline"_s);
        m_offline->setColor(&TsPalette::warning);
        texts->addWidget(m_offline);
        row->addLayout(texts, 1);
        m_power = new QPushButton(TsIcons::icon(TsIcon::power, &TsPalette::power), QString(), body);
        m_power->setObjectName(u"wakePower"_s);
        TsStyle::setButtonKind(m_power, TsButtonKind::tonal);
        // The callback reads m_view when clicked, not when connected, so a card kept across
        // setTargets wakes the primary of its latest view.
        connect(m_power, &QPushButton::clicked, this, [this, wake] { wake(m_view.group.primary); });
        row->addWidget(m_power);
        auto* more = new QToolButton(body);
        more->setObjectName(u"wakeMore"_s);
        more->setIcon(TsIcons::icon(TsIcon::moreVert, &TsPalette::textSecondary));
        more->setToolTip(u"更多"_s);
        more->setAccessibleName(u"更多"_s);
        more->setAutoRaise(true);
        connect(more, &QToolButton::clicked, this,
                [this, more, menu] { menu(more, m_view.group); });
        row->addWidget(more);
    }

    // Every shown value is reset on each call, so a kept card ends up showing exactly the new view
    // and nothing left over from the old one.
    void setView(const WakeTargetView& view)
    {
        m_view = view;
        const WakeTarget& primary = view.group.primary;
        setAccessibleName(primary.name);
        m_glyph->setDevice(u"windows"_s, view.online);
        m_name->setText(primary.name);
        m_pill->setStatus(view.state.text, view.state.tone);
        m_pill->setAccessibleName(view.state.text);
        m_offline->setVisible(view.helperOffline);
        // The power button appears only while the target is offline; an online computer shows no
        // button, whatever view.power says.
        m_power->setVisible(!view.online);
        m_power->setText(view.power.label);
        m_power->setAccessibleName(view.power.label);
        // A press on "开机" disables it: the focus stays on this card, not
        // on the next control up the page.
        setEnabledKeepingFocus(m_power, view.power.enabled, this);
    }

private:
    // Copy of the last view passed to setView; the button lambdas read it at click time.
    WakeTargetView m_view;
    TsDeviceGlyph* m_glyph;
    TsLabel* m_name;
    TsStatusPill* m_pill;
    TsLabel* m_offline;
    QPushButton* m_power;
};

// Stands in for the cards when there are no targets. setTargets builds its item with a key and a
// make function only, so a kept empty card is left as it is.
QWidget* emptyTargetsCard()
{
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
    auto* card = new TsCard(body, QMargins(16, 16, 16, 16), {}, std::nullopt, 16);
    card->setObjectName(u"wakeTargetsEmpty"_s);
    return card;
}

// The label starts empty. wakeLabelItem finds it by its object name "wakeHelperList" and sets the
// text, so that name and the one passed in setTargets must match.
QWidget* helpersLine()
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(new TsIconView(TsIcon::home, 16, &TsPalette::textSecondary, row));
    auto* text = new TsLabel(QString(), TsTextRole::bodySmall, row);
    text->setObjectName(u"wakeHelperList"_s);
    text->setColor(&TsPalette::textSecondary);
    text->setWordWrap(true);
    line->addWidget(text, 1);
    return row;
}

} // namespace

// One setText lambda serves as both the step right after make and the update for a kept item, so a
// new and a kept item show the same text. The widget returned by make must contain a TsLabel named
// labelName.
KeyedWidgets::Item wakeLabelItem(const QString& key, std::function<QWidget*()> make,
                                 const QString& labelName, const QString& text)
{
    const auto setText = [labelName, text](QWidget* item) {
        item->findChild<TsLabel*>(labelName)->setText(text);
    };
    return {key,
            [make = std::move(make), setText] {
                QWidget* item = make();
                setText(item);
                return item;
            },
            setText};
}

WakeTargetList::WakeTargetList(Wake wake, Menu menu, QWidget* parent)
    : QWidget(parent), m_wake(std::move(wake)), m_menu(std::move(menu))
{
    setObjectName(u"wakeTargetList"_s);
    auto* layout = new QVBoxLayout(this);
    // The explanation card below is a section of its own: keep the section gap.
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(10);
    // The item list fills this layout. Its bottom margin of 12 stays below the last item.
    m_items = std::make_unique<KeyedWidgets>(layout);
}

WakeTargetList::~WakeTargetList() = default;

// Items are listed in this order: either the empty card or the target cards, then the helpers line
// last.
void WakeTargetList::setTargets(const QList<WakeTargetView>& targets,
                                const std::optional<QString>& helpers)
{
    QList<KeyedWidgets::Item> items;
    if (targets.isEmpty()) {
        items << KeyedWidgets::Item{u"empty"_s, [] { return emptyTargetsCard(); }};
    }
    for (const WakeTargetView& view : targets) {
        items << KeyedWidgets::Item{
            u"target:"_s + wakeTargetGroupKey(view.group.primary),
            [this, view] {
                auto* card = new WakeTargetCard(m_wake, m_menu);
                card->setView(view);
                return card;
            },
            [view](QWidget* card) { static_cast<WakeTargetCard*>(card)->setView(view); }};
    }
    // With no helpers string there is no helpers item, so the line is not listed at all.
    if (helpers) {
        items << wakeLabelItem(u"helpers"_s, helpersLine, u"wakeHelperList"_s, *helpers);
    }
    m_items->sync(items);
}

} // namespace tessivo
