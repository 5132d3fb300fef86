#include "json_text.h"

namespace wake {

std::string jsonText(const Json& value, int indent)
{
    const std::string raw = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    // Outside strings JSON has no "<", ">" or "&", so a plain scan escapes exactly the texts.
    std::string out;
    out.reserve(raw.size());
    for (char c : raw) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<Json> parseJson(std::string_view text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace wake
