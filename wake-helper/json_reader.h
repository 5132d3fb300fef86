#pragma once

#include "json_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace wake {

/// Strict typed reading of decoded JSON, in one place. A member that is missing or null keeps
/// the default; one of another type makes the read fail. Unknown members are ignored.
class JsonReader {
public:
    explicit JsonReader(const Json& object) : m_object(object), m_ok(object.is_object()) {}

    JsonReader& text(std::string_view key, std::string& out);
    JsonReader& integer(std::string_view key, std::int64_t& out);
    JsonReader& boolean(std::string_view key, bool& out);

    /// The member `key`, letters matched without regard to case when no exact match exists;
    /// null when absent.
    const Json* member(std::string_view key, bool anyCase = false) const;

    bool ok() const { return m_ok; }

private:
    const Json& m_object;
    bool m_ok;
};

} // namespace wake
