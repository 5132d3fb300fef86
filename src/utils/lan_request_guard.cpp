/*
 * Wraps one LAN request handler so any failure ends in one log line and an HTTP status.
 * guardLanRequest awaits the handler, turns a caught exception into a type name for the log and a
 * status from lanFailureStatus, then closes the answer. logSafeText keeps the peer's method and
 * path from breaking that line.
 */
#include "utils/lan_request_guard.h"

#include "models/json_format_error.h"
#include "utils/debug_log.h"

#include <nlohmann/json.hpp>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

QString demangled(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr frees it with std::free; on a
    // nonzero status the raw mangled name is shown instead.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}

QString failureTypeName(const std::exception_ptr& failure)
{
    try {
        // Rethrowing lets typeid see the stored exception's dynamic type; anything not derived
        // from std::exception is named "unknown".
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return demangled(typeid(e));
    } catch (...) {
        return u"unknown"_s;
    }
}

} // namespace

QString logSafeText(const QString& text)
{
    QString safe = text;
    for (QChar& c : safe) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_Format) {
            c = u'?';
        }
    }
    return safe;
}

int lanFailureStatus(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const JsonFormatError&) {
        return 400;
    } catch (const nlohmann::json::exception&) {
        return 400;
    } catch (...) {
        return 500;
    }
}

QCoro::Task<> guardLanRequest(QString method, QString path, LanAnswer& answer,
                              std::function<QCoro::Task<>()> handler)
{
    std::exception_ptr failure;
    try {
        co_await handler();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    debugPrint(tags::app, u"LAN request "_s + logSafeText(method) + u" "_s + logSafeText(path) +
                              u" rejected: "_s + failureTypeName(failure));
    // Once headers are out the status can no longer change, so only close() follows.
    if (!answer.headersSent()) {
        answer.failWith(lanFailureStatus(failure));
    }
    try {
        answer.close();
    } catch (...) {
        // The peer may be gone; nothing is left to tell it.
    }
}

} // namespace tessivo
