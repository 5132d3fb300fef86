#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace wake {

using Json = nlohmann::ordered_json;

/// Encodes as the helper writes every JSON text: "<", ">" and "&" inside texts as \u003c,
/// \u003e and \u0026, invalid UTF-8 replaced by U+FFFD. `indent` < 0 is compact; otherwise
/// that many spaces per level and no newline at the end.
std::string jsonText(const Json& value, int indent = -1);

/// Deepest nesting of arrays and objects the helper reads. Copying or writing a value recurses
/// once per level, so deeper input never becomes a value; no file or reply comes near it.
inline constexpr int kJsonMaxNesting = 64;

/// Parses without throwing; nullopt for anything that is not one JSON value or nests deeper
/// than kJsonMaxNesting.
std::optional<Json> parseJson(std::string_view text);

} // namespace wake
