/*
 * Builds the gesture help page: a back title bar above a scroll area that holds one card per entry
 * of the fixed gesture table, in table order. Each card pairs the entry's icon with its title and
 * a wrapped description. The cards are also kept in m_cards, in the same order, so callers can
 * reach them. The screen paints its own background from the palette, and the scroll viewport and
 * list leave theirs unfilled so that colour shows through.
 */
#include "screens/gesture_guide_screen.h"

#include "providers/holder_context.h"
#include "ui/ts_back_button.h"
#include "ui/ts_card.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "utils/navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

const std::array<GestureGuideEntry, 6>& gestureGuideEntries()
{
    // A function-local static, built on the first call and returned by reference, so every caller
    // sees the same six entries.
    static const std::array<GestureGuideEntry, 6> entries = {{
        {u"单击"_s, u"向远端发送一次点击。"_s, TsIcon::touch},
        {u"双击"_s, u"执行双击操作，也可用于显示/隐藏工具栏。"_s, TsIcon::doubleTap},
        {u"长按"_s, u"向远端发送长按，可用于拖拽前准备。"_s, TsIcon::hand},
        {u"拖拽"_s, u"按住并移动，映射为远端拖动手势。"_s, TsIcon::move},
        {u"双指缩放"_s, u"在查看模式下缩放远端画面。"_s, TsIcon::zoomIn},
        {u"双指滑动"_s, u"移动可视区域，适合大分辨率桌面。"_s, TsIcon::swipe},
    }};
    return entries;
}

GestureGuideScreen::GestureGuideScreen(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QToolButton* back = tsAddBackTitleBar(column, u"操作手势"_s, this);
    // The press pops only when a navigator is reachable from this widget and has a page to go back
    // to; otherwise it does nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        Navigator* nav = HolderContext::navigatorOf(this);
        if (nav != nullptr && nav->canPop()) {
            nav->pop();
        }
    });

    auto* list = new QWidget;
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(16, 12, 16, 24);
    cards->setSpacing(10);
    for (const GestureGuideEntry& entry : gestureGuideEntries()) {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        row->addWidget(new TsIconView(entry.icon, 22, &TsPalette::brand, body), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new TsLabel(entry.title, TsTextRole::titleSmall, body);
        title->setFontOverride(0, 700);
        auto* desc = new TsLabel(entry.desc, TsTextRole::bodyMedium, body);
        desc->setColor(&TsPalette::textSecondary);
        desc->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        auto* card = new TsCard(body, QMargins(16, 14, 16, 14), {}, std::nullopt, 12, list);
        // Each card is announced by its gesture title.
        card->setAccessibleName(entry.title);
        cards->addWidget(card);
        m_cards << card;
    }
    // The trailing stretch keeps the cards packed at the top when the page is taller than the
    // list.
    cards->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(list);
    // With a resizable widget the list follows the viewport's width, so descriptions wrap instead
    // of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false); // setWidget turned it on
    column->addWidget(scroll, 1);
}

void GestureGuideScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), TsPalette::of(this).background);
}

} // namespace tessivo
