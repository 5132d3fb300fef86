/*
 * Lays out the filter chips and an optional search field in one grid, in one of three
 * arrangements: chips alone while the search is hidden, chips and a 280-wide search side by side,
 * or the search above the chips. Which one applies depends on toolbarInOneRow for the current
 * width. A chip click checks only that chip and emits filterChosen, and each edit emits
 * searchChanged with trimmed text. The chosen arrangement is cached in m_oneRow, so a resize
 * rebuilds the grid only when the arrangement actually changes.
 */
#include "screens/my_devices_toolbar.h"

#include "screens/my_devices_rules.h"
#include "ui/ts_chip.h"
#include "ui/ts_icons.h"
#include "ui/ts_palette.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace tessivo {

MyDevicesToolbar::MyDevicesToolbar(QWidget* parent)
    : QWidget(parent), m_chips(new QWidget(this)), m_search(new QLineEdit(this)),
      m_grid(new QGridLayout(this))
{
    setObjectName(u"myDevicesToolbar"_s);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(12);
    auto* row = new QHBoxLayout(m_chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Each chip's text is also its filter value and its accessible name, so setFilter can match
    // chips by text.
    for (const QString& text : {kFilterAll, kFilterOnline, kFilterFavorite}) {
        auto* chip = new TsChip(text, std::nullopt, false, m_chips);
        chip->setAccessibleName(text);
        connect(chip, &TsChip::clicked, this, [this, text] {
            // A chip is a choice, not a toggle: choosing the selected one keeps
            // it, and choosing another clears the one before.
            setFilter(text);
            Q_EMIT filterChosen(text);
        });
        row->addWidget(chip);
        m_chipList << chip;
    }
    row->addStretch(1);
    m_search->setObjectName(u"myDevicesSearch"_s);
    m_search->setPlaceholderText(u"搜索名称或设备码"_s);
    m_search->setAccessibleName(u"搜索名称或设备码"_s);
    m_search->addAction(TsIcons::icon(TsIcon::search, &TsPalette::textTertiary),
                        QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    m_search->hide();
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { Q_EMIT searchChanged(text.trimmed()); });
    arrange();
}

// Checks the chip whose text equals the filter and unchecks all others; a filter matching no chip
// leaves every chip unchecked.
void MyDevicesToolbar::setFilter(const QString& filter)
{
    for (TsChip* chip : m_chipList) {
        chip->setChecked(chip->text() == filter);
    }
}

void MyDevicesToolbar::setSearchShown(bool shown)
{
    if (shown != m_search->isVisibleTo(this)) {
        m_search->setVisible(shown);
        // Resets the cache so that arrange places the widgets again.
        m_oneRow = -1;
        arrange();
    }
}

void MyDevicesToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void MyDevicesToolbar::arrange()
{
    // Encodes the arrangement as 2 when the search is hidden, 1 for one row and 0 for two rows.
    const int oneRow = m_search->isVisibleTo(this) ? int(toolbarInOneRow(width())) : 2;
    if (oneRow == m_oneRow) {
        return;
    }
    m_oneRow = oneRow;
    // Both widgets are taken out first so neither ends up in two cells after the re-add.
    m_grid->removeWidget(m_chips);
    m_grid->removeWidget(m_search);
    if (oneRow == 2) {
        m_grid->addWidget(m_chips, 0, 0);
    } else if (oneRow == 1) {
        m_search->setFixedWidth(280);
        m_search->setMinimumWidth(280);
        m_grid->addWidget(m_chips, 0, 0);
        m_grid->addWidget(m_search, 0, 1);
    } else {
        // Undoes the fixed 280 width left by the one-row arrangement so the field can span the
        // row.
        m_search->setMinimumWidth(0);
        m_search->setMaximumWidth(QWIDGETSIZE_MAX);
        m_grid->addWidget(m_search, 0, 0);
        m_grid->addWidget(m_chips, 1, 0);
    }
}

} // namespace tessivo
