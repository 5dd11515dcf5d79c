/*
 * Wraps the JSON library so that bad text or an unexpected type becomes a plain result instead of
 * an exception. Text comes in through tryParse, on which parse is built, and goes out through
 * dumpSafely, which literal and serialize share. The functions keep no state and can be called in
 * any order, though nestsDeeperThan is of use only before parsing.
 */
#include "OrvelCore/Foundation/Json.h"

namespace orvel::json {

namespace {
std::string dumpSafely(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
} // namespace

std::string literal(std::string_view text)
{
    std::string out = dumpSafely(Json(std::string(text)));
    // JSON allows U+2028 and U+2029 unescaped; older script parsers do not.
    std::string escaped;
    escaped.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // In UTF-8 the two separators are the bytes E2 80 A8 and E2 80 A9. The loop's own step
        // skips the first byte and the added 2 skips the rest.
        if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2
            && static_cast<unsigned char>(out[i + 1]) == 0x80
            && (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
            escaped += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (out[i] == '<') {
            // Keeps "</script>" inside a literal from closing an inline script.
            escaped += "\\u003c";
        } else {
            escaped += out[i];
        }
    }
    return escaped;
}

std::string serialize(const Json& value)
{
    try {
        return dumpSafely(value);
    } catch (...) {
        return "null";
    }
}

std::optional<Json> tryParse(std::string_view text)
{
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// A single scan without parsing: for [[1]] the depth reaches 2, so a limit of 1 gives true and a
// limit of 2 gives false. Brackets are only counted, not matched by kind.
bool nestsDeeperThan(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string and
            // brackets after it are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Json parse(std::string_view text)
{
    auto value = tryParse(text);
    return value ? std::move(*value) : Json();
}

// A missing key, a value that is not a string and a non-object all give the fallback; an empty
// string that is present is returned as it is.
std::string stringOr(const Json& object, const char* key, const std::string& fallback)
{
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string())
            return it->get<std::string>();
    }
    return fallback;
}

std::optional<std::string> optionalString(const Json& object, const char* key)
{
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::nullopt;
}

} // namespace orvel::json
