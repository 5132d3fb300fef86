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

namespace {

// Counted in one pass before the parser builds anything, outside strings. Where the text is not
// JSON the count may be wrong after the first fault, but the parser never gets past that fault.
bool deeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool quoted = false;
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            escaped = false;
        } else if (quoted) {
            escaped = c == '\\';
            quoted = c != '"';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<Json> parseJson(std::string_view text)
{
    if (deeperThan(text, kJsonMaxNesting)) {
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

} // namespace wake
