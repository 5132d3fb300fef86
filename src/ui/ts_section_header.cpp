#include "ui/ts_section_header.h"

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
        if (!action->property("tsButtonKind").isValid()) {
            TsStyle::setButtonKind(action, TsButtonKind::text);
        }
        row->addWidget(action);
    }
}

} // namespace tessivo
