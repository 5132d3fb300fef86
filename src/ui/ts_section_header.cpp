/*
 * Builds a one-row header: a semibold caption in the secondary text colour that takes all spare
 * width, then an optional action button at the end. The icon constructor delegates to the main one
 * with the default padding, then inserts a 16 px icon and a 6 px gap ahead of the caption. It
 * relies on the layout made here being a QHBoxLayout.
 */
#include "ui/ts_section_header.h"

#include "ui/ts_icon_view.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace tessivo {

TsSectionHeader::TsSectionHeader(const QString& title, QAbstractButton* action, QMargins padding,
                                 QWidget* parent)
    : QWidget(parent), m_caption(new TsLabel(title, TsTextRole::labelMedium, this))
{
    m_caption->setFontOverride(0, 600);
    m_caption->setColor(&TsPalette::textSecondary);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    row->setSpacing(0);
    row->addWidget(m_caption, 1);
    if (action != nullptr) {
        // A kind the caller already set is kept; only unmarked buttons are made text buttons.
        if (!action->property("tsButtonKind").isValid()) {
            TsStyle::setButtonKind(action, TsButtonKind::text);
        }
        row->addWidget(action);
    }
}

TsSectionHeader::TsSectionHeader(TsIcon icon, const QString& title, QWidget* parent)
    : TsSectionHeader(title, nullptr, QMargins(4, 0, 4, 10), parent)
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(0, new TsIconView(icon, 16, &TsPalette::textSecondary, this));
    row->insertSpacing(1, 6);
}

} // namespace tessivo
