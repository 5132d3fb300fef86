#pragma once

#include "platform/clock.h"
#include "utils/platform_capabilities.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QBoxLayout;
class QLineEdit;
class QPushButton;

namespace tessivo {

class ConnectionProvider;
class DesktopHostProvider;
class HolderContext;
class RecentConnections;
class SessionProvider;
class SettingsProvider;
class ThisDeviceCard;
class TsPage;
class TsProgressRing;

/// The connect tab ("/assist"): connect to another device by its code or a
/// LAN address, show this computer's own code and hosting switch, and list
/// the latest connections.
class RemoteAssistScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideFrom = 980;

    explicit RemoteAssistScreen(QWidget* parent,
                                const PlatformCapabilities& platform = PlatformCapabilities::current(),
                                const Clock* clock = nullptr);
    ~RemoteAssistScreen() override;

    /// The connect step: "远程控制" (files false) or "传输文件" (files true).
    QCoro::Task<> connectPeer(bool files);
    /// Puts a device into the form (and its saved access code, if any).
    QCoro::Task<> prefill(QString deviceId);

    QLineEdit* codeField() const { return m_code; }
    QLineEdit* accessCodeField() const { return m_access; }
    QPushButton* controlButton() const { return m_control; }
    QPushButton* filesButton() const { return m_files; }
    /// The suggestion panel (shown while the code field has the focus).
    QWidget* suggestionPanel() const { return m_suggestions; }
    QList<QWidget*> suggestionRows() const;
    ThisDeviceCard* deviceCard() const { return m_deviceCard; }
    RecentConnections* recents() const { return m_recents; }
    bool wideLayout() const { return m_wide; }
    bool busy() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void bind(HolderContext& context);
    QWidget* buildConnectCard();
    void refresh();
    void refreshBusy();
    void refreshSuggestions();
    void placeSuggestions();
    void takeQuickConnect();
    void showSnack(const QString& text);

    const Clock& m_clock;
    bool m_canHost;
    ConnectionProvider* m_connections = nullptr;
    SessionProvider* m_session = nullptr;
    SettingsProvider* m_settings = nullptr;
    DesktopHostProvider* m_host = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    TsPage* m_page = nullptr;
    QBoxLayout* m_cards = nullptr;
    QLineEdit* m_code = nullptr;
    QLineEdit* m_access = nullptr;
    QAction* m_eye = nullptr;
    bool m_reveal = false;
    QPushButton* m_control = nullptr;
    QPushButton* m_files = nullptr;
    TsProgressRing* m_ring = nullptr;
    QWidget* m_suggestions = nullptr;
    ThisDeviceCard* m_deviceCard = nullptr;
    RecentConnections* m_recents = nullptr;
    bool m_connecting = false;
    bool m_wide = false;
};

} // namespace tessivo
