/*
 * Lays device cards out in a grid whose column count comes from `deviceColumns(width())`, and
 * keeps each card widget under a text key. `arrange` turns the models into keyed slots and hands
 * them to `m_cards.sync`. Each key is a shape prefix plus the device key, and filler slots are
 * added for columns no card fills. `sync` gets a function that builds a widget for a slot and a
 * function that refreshes one through `m_updater`, and it calls `place` back to put each widget at
 * its position. A resize re-arranges only when the column count changes. Because going between one
 * and several columns swaps the "l:" and "g:" prefix, that change gives every card a different
 * key.
 */
#include "screens/device_area.h"

#include "screens/my_devices_rules.h"

#include <QGridLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// Leaves the updater empty, so `arrange` never refreshes an existing card; the test of `m_updater`
// in the update lambda skips the call.
DeviceArea::DeviceArea(CardMaker maker, QWidget* parent)
    : DeviceArea(std::move(maker), {}, parent)
{
}

DeviceArea::DeviceArea(CardMaker maker, CardUpdater updater, QWidget* parent)
    : QWidget(parent), m_maker(std::move(maker)), m_updater(std::move(updater)),
      m_grid(new QGridLayout(this)),
      m_cards(m_grid, [this](QWidget* widget, int index) { place(widget, index); })
{
    setObjectName(u"deviceArea"_s);
    m_grid->setContentsMargins(0, 0, 0, 0);
    // Only the horizontal gap is fixed here. `arrange` sets the vertical one, because it depends
    // on the column count.
    m_grid->setHorizontalSpacing(16);
}

DeviceArea::~DeviceArea() = default;

// The key alone does not say which shape the card has now, so both prefixes are tried and the
// first one found wins.
QWidget* DeviceArea::card(const QString& key) const
{
    for (const QString& prefix : {u"g:"_s, u"l:"_s}) {
        if (QWidget* found = m_cards.widget(prefix + key)) {
            return found;
        }
    }
    return nullptr;
}

void DeviceArea::setModels(QList<DeviceCardModel> models)
{
    m_models = std::move(models);
    arrange();
}

void DeviceArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (deviceColumns(width()) != m_columns) {
        arrange();
    }
}

void DeviceArea::arrange()
{
    const int columns = deviceColumns(width());
    if (columns != m_columns) {
        // Three columns at most. Each used column gets stretch 1 and each unused one gets 0; for
        // example, two columns give stretches 1, 1, 0.
        for (int c = 0; c < 3; ++c) {
            m_grid->setColumnStretch(c, c < columns ? 1 : 0);
        }
        m_columns = columns;
    }
    // One column is the list look, with tighter 10 px rows; two or more columns are the grid look,
    // with 16 px rows.
    const bool grid = m_columns > 1;
    m_grid->setVerticalSpacing(grid ? 16 : 10);
    QList<Slot> slots;
    // A filler is added only for a column with no card, so there are at most `m_columns` fillers
    // and this reserve is an upper bound.
    slots.reserve(m_models.size() + m_columns);
    const QString shape = grid ? u"g:"_s : u"l:"_s;
    for (const DeviceCardModel& model : std::as_const(m_models)) {
        slots << Slot{shape + model.entry.key, &model};
    }
    // An empty column loses its spacing and widens the others: fill it, so a
    // lone card is as wide as one in a full row.
    for (int c = int(m_models.size()); c < m_columns; ++c) {
        // For example, one model in three columns adds "filler:1" and "filler:2". `place` puts
        // them in columns 1 and 2 of row 0.
        slots << Slot{u"filler:"_s + QString::number(c), nullptr};
    }
    m_cards.sync<QWidget>(
        slots, [](const Slot& slot) { return slot.key; },
        [this, grid](const Slot& slot) -> QWidget* {
            // A slot with a model gets a real card, built for the current shape with this area as
            // parent. A filler is an empty QWidget.
            QWidget* widget = slot.model != nullptr ? m_maker(*slot.model, grid, this)
                                                    : new QWidget(this);
            // With an ignored horizontal hint, only the column stretch sets a card's width, so
            // every column is equally wide. The height stays at the widget's own hint.
            widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            return widget;
        },
        [this](QWidget* widget, const Slot& slot) {
            if (slot.model != nullptr && m_updater) {
                m_updater(widget, *slot.model);
            }
        });
}

void DeviceArea::place(QWidget* widget, int index)
{
    const int cards = int(m_models.size());
    // Cards fill the grid row by row; for example, with 5 cards in 2 columns, index 3 goes to row
    // 1, column 1. Any index at or past the card count is a filler and takes column `index` in row
    // 0.
    const int row = index < cards ? index / m_columns : 0;
    const int column = index < cards ? index % m_columns : index;
    const int at = m_grid->indexOf(widget);
    if (at >= 0) {
        int r = 0;
        int c = 0;
        int rs = 0;
        int cs = 0;
        m_grid->getItemPosition(at, &r, &c, &rs, &cs);
        // The widget is already where it belongs, so it is left alone and the layout is not
        // disturbed.
        if (r == row && c == column) {
            return;
        }
        // Out and back in, never hidden: a focused control inside keeps focus.
        m_grid->removeWidget(widget);
    }
    m_grid->addWidget(widget, row, column);
}

} // namespace tessivo
