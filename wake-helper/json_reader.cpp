/*
 * Chainable typed reads of one JSON object. Each setter finds its key through member and leaves
 * the output alone when the member is absent or null. A wrong type clears the ok flag but does not
 * stop later calls, so a caller chains all reads and checks ok() once.
 */
#include "json_reader.h"

#include <cctype>

namespace wake {

namespace {

// Folds one byte at a time with std::tolower of the current locale, so multi-byte characters
// compare as raw bytes.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

const Json* JsonReader::member(std::string_view key, bool anyCase) const
{
    if (!m_object.is_object()) {
        return nullptr;
    }
    // An exact key always wins. The case-blind scan runs only after a miss and returns the first
    // match in the object's stored order.
    auto it = m_object.find(std::string(key));
    if (it != m_object.end()) {
        return &*it;
    }
    if (anyCase) {
        for (auto i = m_object.begin(); i != m_object.end(); ++i) {
            if (equalNoCase(i.key(), key)) {
                return &i.value();
            }
        }
    }
    return nullptr;
}

JsonReader& JsonReader::text(std::string_view key, std::string& out)
{
    const Json* v = member(key);
    if (!v || v->is_null()) {
        return *this;
    }
    if (!v->is_string()) {
        m_ok = false;
        return *this;
    }
    out = v->get<std::string>();
    return *this;
}

JsonReader& JsonReader::integer(std::string_view key, std::int64_t& out)
{
    const Json* v = member(key);
    if (!v || v->is_null()) {
        return *this;
    }
    // Non-negative integers can arrive as unsigned. For example, 9223372036854775808 fails the
    // read instead of wrapping to a negative value.
    if (v->is_number_unsigned()) {
        // Above the signed range a value cannot be one of ours.
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            m_ok = false;
            return *this;
        }
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
        return *this;
    }
    if (!v->is_number_integer()) {
        m_ok = false;
        return *this;
    }
    out = v->get<std::int64_t>();
    return *this;
}

JsonReader& JsonReader::boolean(std::string_view key, bool& out)
{
    const Json* v = member(key);
    if (!v || v->is_null()) {
        return *this;
    }
    if (!v->is_boolean()) {
        m_ok = false;
        return *this;
    }
    out = v->get<bool>();
    return *this;
}

} // namespace wake
