#pragma once

#include "models/connection_record.h"
#include "widgets/keyed_widgets.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tessivo {

class ConnectionProvider;
class TsPage;

/// The log page's counts: records whose status is "success", the rest, all.
struct ConnectionLogCounts {
    int success = 0;
    int failed = 0;
    int total = 0;
    bool operator==(const ConnectionLogCounts&) const = default;
};
ConnectionLogCounts connectionLogCounts(const QList<ConnectionRecord>& records);
/// "yyyy-MM-dd HH:mm" of the local time of `at`.
QString connectionLogTime(const QDateTime& at);
/// The line under a record's name: id, " · ", system, " · ", time.
QString connectionLogDetail(const ConnectionRecord& record);

/// The page at "/logs": the connection history with its counts. A tap on a
/// record puts its device id in the connect form and opens the connect tab.
/// Reads its holders from the window's HolderContext.
class ConnectionLogScreen : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionLogScreen(QWidget* parent = nullptr);
    ~ConnectionLogScreen() override;

    static inline const QColor kSuccessColor{0x16, 0xA3, 0x4A};
    static inline const QColor kFailureColor{0xDC, 0x35, 0x45};

protected:
    bool event(QEvent* event) override;

private:
    /// Finds the context once the page sits in a window that has one.
    void bind();
    /// Shows the log; kept records keep their cards (and the scroll its place).
    void rebuild();
    QWidget* buildSummary(const ConnectionLogCounts& counts);
    QWidget* buildCard(const ConnectionRecord& record);
    void openRecord(const QString& peerId);
    void goBack();

    QPointer<ConnectionProvider> m_connections;
    bool m_bound = false;
    TsPage* m_page;
    /// The counts and the list, or the empty view.
    std::unique_ptr<KeyedWidgets> m_items;
    std::unique_ptr<KeyedWidgets> m_cards;
};

} // namespace tessivo
