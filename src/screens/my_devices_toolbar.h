#pragma once

#include <QWidget>

class QGridLayout;
class QLineEdit;

namespace tessivo {

class TsChip;

/// The chips and, when asked for, the search field: one row from 560 wide.
class MyDevicesToolbar : public QWidget {
    Q_OBJECT
public:
    explicit MyDevicesToolbar(QWidget* parent = nullptr);
    void setFilter(const QString& filter);
    void setSearchShown(bool shown);
    QLineEdit* searchField() const { return m_search; }

Q_SIGNALS:
    void filterChosen(const QString& filter);
    void searchChanged(const QString& trimmed);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QWidget* m_chips;
    QList<TsChip*> m_chipList;
    QLineEdit* m_search;
    QGridLayout* m_grid;
    int m_oneRow = -1;
};

} // namespace tessivo
