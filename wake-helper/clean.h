#pragma once

#include <string>
#include <string_view>

namespace wake {

/// Text from the server or a file made safe to print: control characters (U+0000 to U+001F,
/// U+007F to U+009F) and format characters (category Cf) dropped, each invalid UTF-8 byte kept
/// as U+FFFD, cut after 160 kept characters.
std::string clean(std::string_view text);

} // namespace wake
