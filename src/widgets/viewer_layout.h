#pragma once

#include "widgets/desktop_viewer_top_bar.h"
#include "ui/ts_dialog.h"
#include "widgets/viewer_seams.h"
#include "widgets/viewer_sidebar.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace tessivo {

class DesktopViewerSidebar;
class Navigator;
class RemoteCanvas;
class SessionProvider;
class SnackBarHost;
class TsDialog;

/// The viewer's arrangement for one session: the top bar over the canvas
/// and the collapsible side panel, with their events turned into calls on
/// the session holder. Ending the session at its endpoint is the owner's
/// `endSession` (the connection holder's disconnect).
class DesktopViewerLayout : public QWidget {
    Q_OBJECT
public:
    using EndSession = std::function<QCoro::Task<>(QString sessionId)>;

    static constexpr int animationMs = 250;
    static constexpr int snackMs = 900;

    DesktopViewerLayout(const QString& sessionId, SessionProvider& session, EndSession endSession,
                        QWidget* parent = nullptr, const ViewerSeams& seams = {});
    ~DesktopViewerLayout() override;

    void setSessionId(const QString& sessionId);

    bool sidePanelShown() const { return m_panelShown; }
    void toggleSidePanel();
    /// The side panel while it is shown, else null.
    DesktopViewerSidebar* sidebar() const { return m_sidebar; }
    /// The width the panel's area has now (it animates between 0 and 280).
    int sidePanelWidth() const;
    bool sidePanelAnimating() const;
    RemoteCanvas* canvas() const { return m_canvas; }
    DesktopViewerTopBar* topBar() const { return m_topBar; }
    /// The text dialog while it is open.
    TsDialog* textDialog() const { return m_dialog; }

    /// The side panel's callbacks, as the panel runs them.
    void sendAction(const QString& action);
    void openFiles();
    void disconnectSession();
    void textInput();
    void pushClipboard();
    void pullClipboard();

private:
    void refresh();
    /// Hands a frame the canvas has not shown yet to it.
    void showNewFrame();
    void showSidePanel(bool shown, bool animate);
    void setPanelWidth(int width);
    void showSnack(const QString& text);
    Navigator* navigator() const;
    QCoro::Task<> runTextInput();
    QCoro::Task<> runPushClipboard();
    QCoro::Task<> runPullClipboard();

    QString m_sessionId;
    SessionProvider& m_session;
    EndSession m_endSession;
    ViewerSeams m_seams;
    std::unique_ptr<SessionProvider::LocalClipboard> m_ownClipboard;
    SessionProvider::LocalClipboard* m_clipboard;
    // Work that finishes after the layout has gone sees this expire.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    DesktopViewerTopBar* m_topBar;
    RemoteCanvas* m_canvas;
    QWidget* m_panelHost;
    QPointer<DesktopViewerSidebar> m_sidebar;
    QVariantAnimation* m_animation;
    QPointer<TsDialog> m_dialog;
    bool m_panelShown = true;

    quint64 m_shownSerial = 0;
    bool m_shownPicture = false;
    struct BarKey {
        QStringList monitors;
        int current = 0;
        bool hasSession = false;
        QDateTime startedAt;
        ConnectionSignal signal = ConnectionSignal::unknown;
        bool operator==(const BarKey&) const = default;
    };
    std::optional<BarKey> m_barKey;
};

} // namespace tessivo
