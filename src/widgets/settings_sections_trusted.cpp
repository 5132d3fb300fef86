/*
 * Builds a trust list's card, which swaps between an empty card and a group of peer rows that ends
 * in a clear-all row. SettingsTrustedList holds two KeyedWidgets. m_cards sits over its own layout
 * and picks the card by the key "empty" or "list". m_rows is created by makeGroup inside the
 * group's row layout and holds one SettingsTrustedRow per peer, keyed by device id. setPeers
 * drives both, and the delete and clear taps call back through the remove and clear functions
 * given at construction.
 */
#include "widgets/settings_sections_trusted.h"

#include "ui/ts_card.h"
#include "ui/ts_group.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_tile.h"
#include "widgets/keyed_widgets.h"
#include "widgets/settings_sections.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Built fresh from the texts on each call and returned without a parent, so the layout that
// receives it takes it over.
QWidget* emptyTrustedCard(const SettingsTrustedTexts& texts)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 20, 16, 20);
    layout->setSpacing(6);
    layout->addWidget(new TsIconView(texts.emptyIcon, 32, &TsPalette::textTertiary), 0,
                      Qt::AlignHCenter);
    auto* main = new TsLabel(texts.emptyTitle, TsTextRole::bodyMedium);
    main->setAlignment(Qt::AlignHCenter);
    layout->addWidget(main);
    auto* sub = new TsLabel(texts.emptyHint, TsTextRole::bodySmall);
    sub->setColor(&TsPalette::textSecondary);
    sub->setAlignment(Qt::AlignHCenter);
    layout->addWidget(sub);
    auto* card = new TsCard(box, QMargins());
    card->setObjectName(u"trustedEmpty"_s);
    return card;
}

} // namespace

// tint names a palette member rather than holding a colour. remove is moved into the delete
// button's click connection, so the row itself never learns the peer's id.
SettingsTrustedRow::SettingsTrustedRow(TsIcon icon, QColor TsPalette::*tint,
                                       std::function<void()> remove, QWidget* parent)
    : QWidget(parent), m_name(new TsLabel(QString(), TsTextRole::bodyMedium)),
      m_subtitle(new TsLabel(QString(), TsTextRole::bodySmall))
{
    setObjectName(u"trustedRow"_s);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(16, 10, 8, 10);
    line->setSpacing(12);
    line->addWidget(new TsIconView(icon, 22, tint));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_name->setFontOverride(14, 500);
    text->addWidget(m_name);
    m_subtitle->setColor(&TsPalette::textSecondary);
    text->addWidget(m_subtitle);
    line->addLayout(text, 1);
    auto* del = new QToolButton;
    del->setIcon(TsIcons::icon(TsIcon::trash, &TsPalette::danger));
    del->setToolTip(u"删除"_s);
    del->setAccessibleName(u"删除"_s);
    del->setAutoRaise(true);
    del->setObjectName(u"removeTrusted"_s);
    connect(del, &QToolButton::clicked, this, std::move(remove));
    line->addWidget(del);
}

// Can be called again on the same row to refresh it. The host name also becomes the row's
// accessible name.
void SettingsTrustedRow::setPeer(const TrustedPeer& peer)
{
    setAccessibleName(peer.hostname);
    m_name->setText(peer.hostname);
    m_subtitle->setText(trustedPeerSubtitle(peer));
}

SettingsTrustedList::SettingsTrustedList(SettingsTrustedTexts texts,
                                         std::function<void(const QString&)> remove,
                                         std::function<void()> clear, QWidget* parent)
    : QWidget(parent), m_texts(std::move(texts)), m_remove(std::move(remove)),
      m_clear(std::move(clear))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the card swapper exists here. m_rows is set only by makeGroup, so rows cannot be synced
    // before the list card has been built.
    m_cards = std::make_unique<KeyedWidgets>(layout);
}

SettingsTrustedList::~SettingsTrustedList() = default;

// Each call replaces m_rows with a fresh KeyedWidgets over the new group's row layout, so rows of
// an earlier group are no longer tracked.
QWidget* SettingsTrustedList::makeGroup()
{
    auto* clear = new TsTile(TsIcon::trash, m_texts.clearTitle, m_texts.clearSubtitle, nullptr,
                             m_clear, TsTone::danger, false);
    clear->setObjectName(u"trustedClear"_s);
    auto* group = new TsGroup({clear});
    group->setObjectName(u"trustedGroup"_s);
    // The peers go above the clear row, which stays last.
    m_rows = std::make_unique<KeyedWidgets>(group->rowLayout());
    return group;
}

void SettingsTrustedList::setPeers(const QList<TrustedPeer>& peers)
{
    // With no peers only the empty card is kept, and m_rows is left as it is.
    if (peers.isEmpty()) {
        m_cards->sync({KeyedWidgets::Item{u"empty"_s, [this] { return emptyTrustedCard(m_texts); }}});
        return;
    }
    // This comes first because m_rows is set only by makeGroup, which runs as this item's factory.
    m_cards->sync({KeyedWidgets::Item{u"list"_s, [this] { return makeGroup(); }}});
    m_rows->sync<SettingsTrustedRow>(
        peers, [](const TrustedPeer& peer) { return peer.deviceId; },
        [this](const TrustedPeer& peer) {
            // Each row's remove captures its device id by value, so it reports the id it was built
            // for. The last lambda refreshes a row that already exists.
            auto* row = new SettingsTrustedRow(m_texts.rowIcon, m_texts.rowTint,
                                               [this, id = peer.deviceId] { m_remove(id); });
            row->setPeer(peer);
            return row;
        },
        [](SettingsTrustedRow* row, const TrustedPeer& peer) { row->setPeer(peer); });
}

} // namespace tessivo
