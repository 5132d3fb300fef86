#pragma once

#include "widgets/device_cards.h"
#include "widgets/keyed_widgets.h"

#include <QWidget>

#include <functional>

class QGridLayout;

namespace tessivo {

/// The cards laid out in 1, 2 or 3 columns by the area's own width. Cards are
/// kept by device key across `setModels`; a change of column count between
/// one and several changes the cards' shape and so makes them anew.
class DeviceArea : public QWidget {
    Q_OBJECT
public:
    using CardMaker = std::function<QWidget*(const DeviceCardModel&, bool grid, QWidget* parent)>;
    using CardUpdater = std::function<void(QWidget* card, const DeviceCardModel&)>;
    explicit DeviceArea(CardMaker maker, QWidget* parent = nullptr);
    DeviceArea(CardMaker maker, CardUpdater updater, QWidget* parent = nullptr);
    ~DeviceArea() override;
    void setModels(QList<DeviceCardModel> models);
    int columns() const { return m_columns; }
    /// The card of the device `key`, or nullptr.
    QWidget* card(const QString& key) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        QString key;
        const DeviceCardModel* model = nullptr;
    };
    void arrange();
    void place(QWidget* widget, int index);

    CardMaker m_maker;
    CardUpdater m_updater;
    QList<DeviceCardModel> m_models;
    QGridLayout* m_grid;
    KeyedWidgets m_cards;
    int m_columns = 0;
};

} // namespace tessivo
