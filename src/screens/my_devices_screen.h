#pragma once

#include <optional>

#include "models/device_directory_entry.h"
#include "utils/coalesced_call.h"
#include "widgets/device_cards.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tessivo {

class AuthProvider;
class Clock;
class ClockTimer;
class TsChip;
class TsPage;
class WakeProvider;

/// The cards laid out in 1, 2 or 3 columns by the area's own width.
class DeviceArea : public QWidget {
    Q_OBJECT
public:
    using CardMaker = std::function<QWidget*(const DeviceCardModel&, bool grid, QWidget* parent)>;
    DeviceArea(CardMaker maker, QWidget* parent = nullptr);
    void setModels(QList<DeviceCardModel> models);
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    CardMaker m_maker;
    QList<DeviceCardModel> m_models;
    QGridLayout* m_grid;
    int m_columns = 0;
};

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

/// The home page at "/": the user's devices from the merged directory with
/// filter chips, a search, the recent list and a periodic refresh while shown.
class MyDevicesScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 refreshIntervalMs = 15'000;

    explicit MyDevicesScreen(QString filter, QWidget* parent = nullptr,
                             const Clock* clock = nullptr);
    ~MyDevicesScreen() override;

    /// A new route filter; the search stays.
    void setFilter(const QString& filter);
    QString filter() const { return m_filter; }
    bool isRefreshing() const { return m_refreshing; }
    /// The application's lifecycle change (connected to the application).
    void applicationStateChanged(Qt::ApplicationState state);
    /// Refreshes the account's devices and the wake state together; one at a time.
    QCoro::Task<> refresh();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void bind();
    void rebuild();
    void startRefresh();
    bool tickersEnabled() const;
    QWidget* buildLoginBanner();
    QWidget* buildRecentCard(int count, bool open);
    QWidget* makeCard(const DeviceCardModel& model, bool grid, QWidget* parent);
    DeviceCardModel cardModel(const DeviceDirectoryEntry& entry) const;
    void openDevice(const DeviceDirectoryEntry& entry);
    void pressAction(const DeviceCardModel& model);
    void addDevice();
    void updateAddButton();

    QString m_filter;
    QString m_search;
    bool m_recentExpanded = false;
    bool m_refreshing = false;
    bool m_resumed = true;
    bool m_bound = false;
    CoalescedCall m_rebuild{this, [this] { rebuild(); }};
    bool m_firstShown = false;
    /// The account the wake holder was bound to when last seen.
    std::optional<QString> m_wakeUser;
    const Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    QPointer<AuthProvider> m_auth;
    QPointer<WakeProvider> m_wake;
    TsPage* m_page;
    QWidget* m_top;
    QVBoxLayout* m_topColumn;
    MyDevicesToolbar* m_toolbar;
    DeviceArea* m_area;
    QWidget* m_bottom;
    QVBoxLayout* m_bottomColumn;
    QPushButton* m_addWide;
    QPushButton* m_addNarrow;
};

} // namespace tessivo
