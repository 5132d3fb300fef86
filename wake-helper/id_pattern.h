#pragma once

#include <regex>
#include <string_view>

namespace wake {

/// "^[A-Za-z0-9_-]{1,128}$": every id and token taken from the server, a file or the command
/// line must match it before it shapes a path or a request. Compiled once, read-only after.
const std::regex& idPattern();

bool matchesIdPattern(std::string_view text);

} // namespace wake
