#pragma once

#include "widgets/viewer_seams.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace tessivo {

class ClockTimer;
class DesktopViewerLayout;
class HolderContext;
class SessionProvider;

/// How long the screen stays after a status that ends the session: none
/// (the next turn of the event loop), 3 s, or it does not leave at all.
std::optional<qint64> remoteLeaveDelayMs(const QString& statusText);

/// The page at "/remote/:sessionId": shows the session's picture while it
/// is open, hands the clipboard setting to the session's sync and leaves
/// by itself when the session is lost.
class RemoteDesktopScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 offlineLeaveMs = 3000;

    RemoteDesktopScreen(const QString& sessionId, QWidget* parent,
                        const ViewerSeams& seams = {});
    ~RemoteDesktopScreen() override;

    /// The route now shows another session: viewing moves over to it.
    void setSessionId(const QString& sessionId);
    QString sessionId() const { return m_sessionId; }
    DesktopViewerLayout* viewerLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void bind(HolderContext& context);
    void build();
    void leave(const QString& status);

    QString m_sessionId;
    ViewerSeams m_seams;
    // Taken once and kept: disposal pauses viewing on the same holder.
    QPointer<SessionProvider> m_session;
    std::optional<bool> m_clipboardHandled;
    bool m_clipboardPending = false;
    bool m_leaving = false;
    std::unique_ptr<ClockTimer> m_leaveTimer;
    DesktopViewerLayout* m_layout = nullptr;
};

} // namespace tessivo
