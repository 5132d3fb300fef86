#pragma once

#include "models/device_connection_result.h"
#include "models/device_directory_entry.h"
#include "ui/ts_dialog.h"
#include "utils/hand_off.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace tessivo {

class ConnectionIdentity;
class ConnectionProvider;
class TsLabel;

/// What the dialog needs of a device directory entry.
struct DeviceConnectionTarget {
    QString deviceId;
    QString name;
    bool accountOwned = false;
    /// Absent for a legacy entry, stored without its server.
    std::optional<QString> endpointScope;

    static DeviceConnectionTarget of(const DeviceDirectoryEntry& entry)
    {
        return {entry.deviceId, entry.name, entry.accountOwned, entry.endpointScope};
    }
};

/// The modal dialog through which device pages connect to one entry: it
/// connects a same-account entry at once, else asks for an optional access
/// code. It closes with a result after a connect, and with none when it is
/// cancelled or the account or server changes while it is open. A session
/// that arrives after that is ended.
class DeviceConnectionDialog : public TsDialog {
    Q_OBJECT
public:
    static inline const QString kOtherConnectRunning =
        QStringLiteral("另一个连接仍在处理中，请稍后重试。");
    static inline const QString kConnectFailed =
        QStringLiteral("连接失败，请确认对方已开启共享。");
    static inline const QString kPrepareFailed = QStringLiteral("无法读取连接信息，请重试。");
    static inline const QString kUnexpectedFailure =
        QStringLiteral("连接失败，请检查网络后重试。");

    /// Shows the dialog modal over `parent`'s window and completes with its
    /// result. `connections` and `identity` must outlive the dialog.
    static QCoro::Task<std::optional<DeviceConnectionResult>>
    show(QWidget* parent, DeviceConnectionTarget target, ConnectionProvider& connections,
         std::shared_ptr<ConnectionIdentity> identity);

    DeviceConnectionDialog(DeviceConnectionTarget target, ConnectionProvider& connections,
                           std::shared_ptr<ConnectionIdentity> identity,
                           QWidget* parent = nullptr);
    ~DeviceConnectionDialog() override;

    const DeviceConnectionTarget& device() const { return m_target; }
    bool busy() const { return m_busy; }
    bool closed() const { return m_closed; }
    std::optional<QString> message() const { return m_messageText; }
    const std::optional<DeviceConnectionResult>& connectionResult() const { return m_result; }

    /// The one outcome; the first one given counts.
    using Outcome = HandOff<std::optional<DeviceConnectionResult>>;

public Q_SLOTS:
    void done(int code) override;

private:
    void buildContent();
    void setBusy(bool busy);
    void setMessage(std::optional<QString> message);
    void fitContent();
    bool identityCurrent() const;
    void identityChanged();
    QCoro::Task<> prepare();
    QCoro::Task<> connectNow();
    void startConnect();
    void closeWith(std::optional<DeviceConnectionResult> result);

    DeviceConnectionTarget m_target;
    QPointer<ConnectionProvider> m_connections;
    std::shared_ptr<ConnectionIdentity> m_identity;
    std::optional<QString> m_openingToken;
    std::optional<QString> m_openingScope;
    bool m_hasScope = false;
    bool m_direct = false;
    bool m_busy = true;
    bool m_closed = false;
    std::optional<QString> m_messageText;
    std::optional<DeviceConnectionResult> m_result;
    std::shared_ptr<Outcome> m_outcome;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_busyPage = nullptr;
    QWidget* m_formPage = nullptr;
    TsLabel* m_busyText = nullptr;
    QProgressBar* m_progress = nullptr;
    TsLabel* m_message = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};

} // namespace tessivo
