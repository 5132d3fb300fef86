#pragma once

#include "utils/spawn.h"
#include "widgets/snack_bar.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>

class QTimer;
class QWidget;

namespace tessivo {

class HolderContext;

/// A message for the snack-bar host.
struct SnackBarRequest {
    QString text;
    std::chrono::milliseconds duration = std::chrono::milliseconds(4000);
    /// Empty for no action.
    QString actionLabel;
    std::function<void()> action;
};

/// Shows snack bars floating over the bottom of one window, one at a time
/// in the order asked. It lives on the window, so a message outlasts the
/// page that asked for it.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration{4000};
    static constexpr int margin = 16;
    static constexpr int maxWidth = 560;

    explicit SnackBarHost(QWidget* window);
    ~SnackBarHost() override;

    /// The host of the window that holds `widget`, or null.
    static SnackBarHost* of(const QWidget* widget);
    /// The host `context` carries, or null (also for a null context).
    static SnackBarHost* ofContext(const HolderContext* context);
    /// The snack bars `view` shows in: its context's, or else its window's.
    static SnackBarHost* forView(const QWidget* view);

    void show(const QString& text, std::chrono::milliseconds duration = defaultDuration);
    void show(SnackBarRequest request);
    /// Dismisses the current message; the next one in the queue follows.
    void hideCurrent();
    /// Drops the current message and everything queued.
    void clear();

    SnackBar* current() const { return m_bar; }
    QString currentText() const;
    int queued() const { return static_cast<int>(m_queue.size()); }

Q_SIGNALS:
    void shown(const QString& text);
    void hidden(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNext();
    void place();

    QPointer<QWidget> m_window;
    std::deque<SnackBarRequest> m_queue;
    QPointer<SnackBar> m_bar;
    SnackBarRequest m_active;
    QTimer* m_timer;
};

/// A spawned task's failure told in the snack bars of `view` (its context's,
/// else its window's): the failure's own text, or `fallback` when it has
/// none. The host is looked up now, so the message outlasts the view.
SpawnFailureHandler snackBarFailure(const QWidget* view, const QString& fallback);

/// As above, in the snack bars `context` carries once the event loop next
/// runs: a task started while the window is built fails before it has them.
SpawnFailureHandler contextSnackBarFailure(HolderContext* context, const QString& fallback);

} // namespace tessivo
