/*
 * Runs the page for one remote session. Once the widget sits in a holder context, bind() resumes
 * viewing of the session and hosts a DesktopViewerLayout whose disconnect callback goes through
 * the ConnectionProvider. It then calls build() again on settings changes and on status texts that
 * end the session. build() hands the clipboard sync setting over after the next paint, and it
 * schedules leave() once for an ending status. leave() clears the session, shows a snack and goes
 * to "/". Viewing is paused in the destructor and on the old session in setSessionId.
 */
#include "screens/remote_desktop_screen.h"

#include "platform/clock_timer.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/session_provider.h"
#include "providers/settings_provider.h"
#include "utils/navigator.h"
#include "utils/spawn.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"
#include "widgets/viewer_context_binder.h"
#include "widgets/viewer_layout.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

// Exact text match: two statuses give 0 (leave on the next event-loop turn), two give
// offlineLeaveMs, and any other text, empty included, gives nullopt, meaning the screen stays.
std::optional<qint64> remoteLeaveDelayMs(const QString& statusText)
{
    if (statusText == u"已被对端断开"_s || statusText == u"密码已变更"_s) {
        return 0;
    }
    if (statusText == u"设备离线"_s || statusText == u"重连失败"_s) {
        return RemoteDesktopScreen::offlineLeaveMs;
    }
    return std::nullopt;
}

RemoteDesktopScreen::RemoteDesktopScreen(const QString& sessionId, QWidget* parent,
                                         const ViewerSeams& seams)
    : QWidget(parent), m_sessionId(sessionId), m_seams(seams)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Providers are read only in bind(), which runs once a holder context is reachable, not during
    // construction.
    bindWhenInContext(this, [this](HolderContext& context) { bind(context); });
}

void RemoteDesktopScreen::bind(HolderContext& holders)
{
    HolderContext* context = &holders;
    m_session = context->read<SessionProvider>();
    // Paired with the pauses in the destructor and setSessionId, so each resumed session is paused
    // once it stops being shown.
    m_session->resumeScreenViewing(m_sessionId);

    ConnectionProvider* connections = context->read<ConnectionProvider>();
    // If the provider is destroyed before the layout calls back, the guard turns the disconnect
    // into a no-op.
    const QPointer<ConnectionProvider> endpointHolder(connections);
    m_layout = new DesktopViewerLayout(
        m_sessionId, *m_session,
        [endpointHolder](QString id) -> QCoro::Task<> {
            if (endpointHolder) {
                co_await endpointHolder->disconnect(std::move(id));
            }
        },
        this, m_seams);
    layout()->addWidget(m_layout);

    context->watch<SettingsProvider>(this, [this] { build(); });
    // changed fires often, so the status is filtered first: build() runs only for an ending status
    // and only before leaving has started.
    connect(m_session, &SessionProvider::changed, this, [this] {
        // Only the status line matters here; frames go to the layout alone.
        if (!m_leaving && remoteLeaveDelayMs(m_session->statusText())) {
            build();
        }
    });
    build();
}

RemoteDesktopScreen::~RemoteDesktopScreen()
{
    // m_session stays null if bind() never ran, so there is nothing to pause; the pause runs
    // detached because a destructor cannot await.
    if (m_session) {
        spawn(m_session->pauseScreenViewing(m_sessionId), u"pause viewing"_s);
    }
}

void RemoteDesktopScreen::setSessionId(const QString& sessionId)
{
    // Not bound yet: only the id is kept, and bind() resumes it later.
    if (!m_session) {
        m_sessionId = sessionId;
        return;
    }
    // The same id would pause and resume one session for nothing.
    if (sessionId == m_sessionId) {
        return;
    }
    spawn(m_session->pauseScreenViewing(m_sessionId), u"pause viewing"_s);
    m_sessionId = sessionId;
    m_session->resumeScreenViewing(m_sessionId);
    m_layout->setSessionId(sessionId);
    // Emptying the optional makes the next build() hand the setting to the new session even when
    // its value has not changed.
    m_clipboardHandled.reset();
    build();
}

void RemoteDesktopScreen::build()
{
    HolderContext* context = HolderContext::of(this);
    // Returns early without a context or before bind() has taken the session holder.
    if (context == nullptr || !m_session) {
        return;
    }
    if (SettingsProvider* settings = context->read<SettingsProvider>()) {
        const bool sync = settings->autoClipboardSync();
        // An empty optional never equals a bool, so the first build forwards the setting; e.g.
        // empty vs false stores false and marks it pending.
        if (m_clipboardHandled != sync) {
            m_clipboardHandled = sync;
            // Handed over once the screen has been drawn (see paintEvent).
            m_clipboardPending = true;
            update();
        }
    }
    const QString status = m_session->statusText();
    // m_leaving makes the scheduling one-shot: later statuses neither reschedule nor change the
    // text that leave() shows.
    if (!m_leaving) {
        if (const std::optional<qint64> delay = remoteLeaveDelayMs(status)) {
            m_leaving = true;
            if (*delay == 0) {
                // Even a zero delay goes through the event loop, so leave() never runs inside the
                // signal or build() that found the status.
                QTimer::singleShot(0, this, [this, status] { leave(status); });
            } else {
                // The timer comes from the seams' clock; its timeout is connected with this as
                // context, so it cannot call leave() after the screen is gone.
                m_leaveTimer = m_seams.time().createTimer();
                m_leaveTimer->setSingleShot(true);
                connect(m_leaveTimer.get(), &ClockTimer::timeout, this,
                        [this, status] { leave(status); });
                m_leaveTimer->start(*delay);
            }
        }
    }
}

void RemoteDesktopScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
    if (!m_clipboardPending) {
        return;
    }
    // Cleared before scheduling, so later paints do not queue the hand-over again.
    m_clipboardPending = false;
    // After the frame, never inside the paint.
    QTimer::singleShot(0, this, [this] {
        // The value is read when the queued call runs, so a change made between the paint and the
        // call is what gets sent.
        if (m_session && m_clipboardHandled) {
            spawn(m_session->configureAutoClipboardSync(*m_clipboardHandled, m_sessionId),
                  u"clipboard sync"_s);
        }
    });
}

void RemoteDesktopScreen::leave(const QString& status)
{
    HolderContext* context = HolderContext::of(this);
    if (!m_session || context == nullptr) {
        return;
    }
    // The order is: clear the session, show the status in a snack if a host exists, then navigate
    // home.
    m_session->clearSession();
    if (SnackBarHost* host = SnackBarHost::ofContext(context)) {
        host->show(u"远程连接已断开："_s + status);
    }
    if (Navigator* nav = context->navigator()) {
        nav->go(u"/"_s);
    }
}

} // namespace tessivo
