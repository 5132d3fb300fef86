#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace tessivo {

/// The key of the root navigator: where code outside any view (the host
/// state holders) finds a parent for its own dialogs. Its context is none
/// until the main window has been built and attached, and none again once
/// that window is destroyed.
class RootNavigatorKey : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// The current context: the root window, or nullptr.
    QWidget* currentContext() const { return m_context.data(); }

    /// Called by the router once its root window exists; a later call
    /// replaces the context.
    void attach(QWidget* root);

    /// The context once there is one, waiting up to `limit` for it;
    /// nullptr when none came in time.
    QCoro::Task<QWidget*> waitForContext(std::chrono::milliseconds limit);

Q_SIGNALS:
    /// The context was attached, replaced or lost (then nullptr).
    void contextChanged(QWidget* context);

private:
    QPointer<QWidget> m_context;
};

/// The one key of the process, created on first use and never replaced.
RootNavigatorKey& rootNavigatorKey();

} // namespace tessivo
