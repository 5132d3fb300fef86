#include "id_pattern.h"

namespace wake {

const std::regex& idPattern()
{
    static const std::regex pattern("^[A-Za-z0-9_-]{1,128}$", std::regex::ECMAScript);
    return pattern;
}

bool matchesIdPattern(std::string_view text)
{
    // Cheap length guard first: the regex would reject it anyway, without scanning megabytes.
    if (text.empty() || text.size() > 128) {
        return false;
    }
    return std::regex_match(text.begin(), text.end(), idPattern());
}

} // namespace wake
