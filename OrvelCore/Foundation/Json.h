#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

using Json = nlohmann::json;

namespace json {

// The value as a JSON string literal, safe to splice into script text:
// quotes, backslashes, control characters and the line separators U+2028 and
// U+2029 are escaped, and invalid UTF-8 is replaced rather than refused.
std::string literal(std::string_view text);

// JSON text of any value, top-level fragments included ("3", "\"a\"",
// "null"). Never throws: a value that cannot be written gives "null".
std::string serialize(const Json& value);

// Parses JSON text, accepting any top-level value. Returns null (the JSON
// value) when the text is not JSON.
Json parse(std::string_view text);

// Parses JSON text; nothing when it is not JSON (so a literal null can be
// told from a failure).
std::optional<Json> tryParse(std::string_view text);

// Whether JSON text nests arrays and objects deeper than `limit`. Parsing
// such text is safe, but copying, comparing or writing the value recurses
// once per level, so text from outside is checked before it is parsed.
bool nestsDeeperThan(std::string_view text, size_t limit);

// Small readers that fall back instead of throwing.
std::string stringOr(const Json& object, const char* key, const std::string& fallback = {});
std::optional<std::string> optionalString(const Json& object, const char* key);

} // namespace json
} // namespace orvel
