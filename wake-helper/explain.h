#pragma once

#include <string>
#include <string_view>

namespace wake {

/// The fixed explanation of a failure code, else of a request phase, else the default text.
std::string explain(std::string_view phase, std::string_view code);

} // namespace wake
