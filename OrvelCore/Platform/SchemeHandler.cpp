/*
 * Looks up headers for requests and responses through one shared linear search, so both ignore
 * case and return the first match when a name repeats.
 */
#include "OrvelCore/Platform/SchemeHandler.h"

#include "OrvelCore/Foundation/Url.h"

namespace orvel {

namespace {

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name)
{
    // The length test comes first, so names of another length are never lowercased.
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && toLower(key) == toLower(name))
            return value;
    return std::nullopt;
}

} // namespace

std::optional<std::string> SchemeRequest::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string> SchemeResponse::header(std::string_view name) const { return findHeader(headers, name); }

} // namespace orvel
