#pragma once

#include "models/device_directory_entry.h"
#include "screens/device_area.h"
#include "screens/my_devices_rules.h"
#include "screens/my_devices_toolbar.h"
#include "utils/coalesced_call.h"
#include "widgets/device_cards.h"
#include "widgets/keyed_widgets.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tessivo {

class AuthProvider;
class Clock;
class ClockTimer;
class TsPage;
class WakeProvider;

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
    /// Brings the page to its holders' state, updating kept items in place.
    void rebuild();
    void startRefresh();
    bool tickersEnabled() const;
    QWidget* buildLoginBanner();
    QWidget* buildErrorCard(const QString& message);
    QWidget* buildRecentCard(int count, bool open);
    void updateRecentCard(QWidget* card, int count, bool open);
    QWidget* buildEmptyState(const MyDevicesEmpty& empty);
    /// The model with the card's action, which depends on its shape.
    DeviceCardModel withAction(DeviceCardModel model, bool grid) const;
    QWidget* makeCard(const DeviceCardModel& model, bool grid, QWidget* parent);
    void updateCard(QWidget* card, const DeviceCardModel& model);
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
    std::unique_ptr<KeyedWidgets> m_topItems;
    MyDevicesToolbar* m_toolbar;
    DeviceArea* m_area;
    QWidget* m_bottom;
    QVBoxLayout* m_bottomColumn;
    std::unique_ptr<KeyedWidgets> m_bottomItems;
    QPushButton* m_addWide;
    QPushButton* m_addNarrow;
};

} // namespace tessivo
