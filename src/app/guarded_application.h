#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class QEvent;
class QObject;

namespace tessivo {

/// Delivers one event through `deliver`; an exception escaping it is printed
/// as "Unhandled startup error: <text>" with a line naming the receiver and
/// the event type, and counts as handled. Nothing unwinds further.
bool guardedNotify(const std::function<bool()>& deliver, QObject* receiver, QEvent* event) noexcept;

/// Prints an error that reached the platform's event delivery.
void printUnhandledError(const std::exception_ptr& error, QObject* receiver, QEvent* event) noexcept;

/// The application object of the app: every event handler and slot runs
/// guarded, so an exception from one prints its line and the app goes on.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tessivo
