#pragma once

#include <string>
#include <variant>

namespace wake {

/// A failure the helper reports by its snake_case code ("journal_full"); the code is its text.
struct Fault {
    std::string code;
};

/// A reply whose status lay outside 200 to 299; its text is "http_" and the status.
struct HTTPError {
    int status = 0;
};

/// The command was cancelled (SIGINT, SIGTERM, end of the app's input).
struct Cancelled {};

/// A failure of the system that carries no code of its own, such as a missing file.
/// Callers look at `errnum` to tell "missing" apart; it is reported as "operation_failed".
struct SystemError {
    int errnum = 0;
};

using Error = std::variant<Fault, HTTPError, Cancelled, SystemError>;

inline Error fault(std::string code)
{
    return Fault{std::move(code)};
}

/// The code every report and failure line uses for an error.
std::string safeError(const Error& error);

bool isCancelled(const Error& error);
/// The reply status of an HTTPError, else 0.
int httpStatus(const Error& error);
/// True for a SystemError with that errno.
bool isSystemError(const Error& error, int errnum);

} // namespace wake
