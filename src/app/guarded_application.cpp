/*
 * Wraps Qt's event delivery so that an exception escaping any handler or slot is caught, printed
 * and treated as handled. GuardedApplication::notify passes its base delivery to guardedNotify as
 * a lambda. On failure, guardedNotify hands the current exception to printUnhandledError, which
 * adds the numeric event type and the receiver's class and object name.
 */
#include "app/guarded_application.h"

#include "models/app_error.h"
#include "utils/debug_log.h"

#include <QEvent>
#include <QObject>

using namespace Qt::StringLiterals;

namespace tessivo {

void printUnhandledError(const std::exception_ptr& error, QObject* receiver, QEvent* event) noexcept
{
    // The whole print sits in a try so that a throwing string operation or log call cannot escape
    // this noexcept function.
    try {
        const QString text = exceptionText(error);
        debugPrint(u"Unhandled startup error: "_s + text);
        // C++ keeps no stack trace of an exception; name where it surfaced.
        QString where = u"  delivering event "_s;
        where += event ? QString::number(static_cast<int>(event->type())) : u"?"_s;
        where += u" to "_s;
        if (receiver) {
            where += QString::fromLatin1(receiver->metaObject()->className());
            if (!receiver->objectName().isEmpty())
                where += u" \""_s + receiver->objectName() + u'"';
        } else {
            where += u"nothing"_s;
        }
        debugPrint(where);
    } catch (...) {
        // Printing itself failed; there is nothing left to tell.
    }
}

bool guardedNotify(const std::function<bool()>& deliver, QObject* receiver, QEvent* event) noexcept
{
    try {
        return deliver();
    } catch (...) {
        printUnhandledError(std::current_exception(), receiver, event);
        // The caller of notify then sees the event as handled.
        return true;
    }
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    return guardedNotify([&] { return QApplication::notify(receiver, event); }, receiver, event);
}

} // namespace tessivo
