/*
 * Builds a settings row as a horizontal layout: a tone badge, a title over an optional
 * word-wrapped subtitle, then an optional switch or chevron. It paints the tappable ink clipped to
 * the card around the row. Two free functions decide the chevron and the title colour, so the
 * constructor and its callers share one rule. The tap action is handed to the base only after the
 * layout is built, because the chevron test still reads it.
 */
#include "ui/ts_tile.h"

#include "ui/ts_card.h"
#include "ui/ts_icon_badge.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_switch.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessivo {

bool tsTileShowsChevron(bool hasTap, bool showChevron, bool hasSwitch)
{
    // A tappable row that has a switch still shows no chevron, because the switch is its trailing
    // control.
    return hasTap && showChevron && !hasSwitch;
}

QColor TsPalette::*tsTileTitleColor(TsTone tone)
{
    return tone == TsTone::danger ? &TsPalette::danger : &TsPalette::textPrimary;
}

TsTile::TsTile(TsIcon icon, const QString& title, std::optional<QString> subtitle,
               TsSwitch* trailing, std::function<void()> onTap, TsTone tone, bool showChevron,
               QWidget* parent)
    : TsTappable(parent), m_title(new TsLabel(title, TsTextRole::bodyLarge, this)),
      m_trailing(trailing)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);
    row->addWidget(new TsIconBadge(icon, tone, 30, this), 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto* text = new QVBoxLayout();
    text->setSpacing(0);
    m_title->setFontOverride(0, 500);
    m_title->setColor(tsTileTitleColor(tone));
    text->addWidget(m_title);
    if (subtitle) {
        m_subtitle = new TsLabel(*subtitle, TsTextRole::bodySmall, this);
        m_subtitle->setWordWrap(true);
        text->addSpacing(2);
        text->addWidget(m_subtitle);
    }
    row->addLayout(text, 1);
    if (trailing != nullptr) {
        row->addSpacing(8);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    // Reads onTap before it is moved into the base on the last line; moving it earlier would leave
    // it empty and drop the chevron.
    if (tsTileShowsChevron(static_cast<bool>(onTap), showChevron, trailing != nullptr)) {
        m_chevron = new TsIconView(TsIcon::chevronRight, 20, &TsPalette::textTertiary, this);
        row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    }
    setOnTap(std::move(onTap));
}

void TsTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    // The card's shape is in the parent's coordinates; shifting it by -pos() brings it into this
    // row's.
    const QPainterPath card = TsCard::shapeFor(parentWidget());
    if (!card.isEmpty()) {
        // Keep the ripple inside the rounded corners of the card around us.
        shape = shape.intersected(card.translated(-pos()));
    }
    paintInk(p, shape, TsPalette::of(this).textPrimary);
}

} // namespace tessivo
