/*
 * Turns lists of strings, taken from the manifest's JSON or from a caller, into rules that tell by
 * URL whether a content script applies. Manifest input passes from fromManifest through
 * fromManifestEntry and stringList to the constructor, which parses the pattern texts once;
 * applies then tests only the parsed patterns. Malformed input leaves a shorter or empty list
 * behind and is not reported.
 */
#include "OrvelCore/ExtensionHost/ContentScriptRule.h"

#include <algorithm>

namespace orvel {

namespace {

std::vector<MatchPattern> parseAll(const std::vector<std::string>& texts)
{
    std::vector<MatchPattern> patterns;
    for (const auto& text : texts)
        if (auto pattern = MatchPattern::parse(text))
            patterns.push_back(std::move(*pattern));
    return patterns;
}

bool anyMatches(const std::vector<MatchPattern>& patterns, const Url& url)
{
    // For an empty list this is false, so a rule without `matches` applies nowhere and one without
    // `excludeMatches` excludes nothing.
    return std::any_of(patterns.begin(), patterns.end(), [&](const MatchPattern& p) { return p.matches(url); });
}

} // namespace

ContentScriptRule::ContentScriptRule(std::string id, const std::vector<std::string>& matches,
                                     const std::vector<std::string>& excludeMatches, std::vector<std::string> files)
    : id(std::move(id)), matches(parseAll(matches)), excludeMatches(parseAll(excludeMatches)), files(std::move(files))
{
}

bool ContentScriptRule::applies(const Url& url) const
{
    return anyMatches(matches, url) && !anyMatches(excludeMatches, url);
}

std::vector<std::string> ContentScriptRule::stringList(const Json& value)
{
    if (!value.is_array())
        return {};
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        // One element of another type empties the whole result: ["a.js", 1] gives an empty list,
        // not "a.js" alone.
        if (!element.is_string())
            return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

ContentScriptRule ContentScriptRule::fromManifestEntry(const Json& entry, size_t position)
{
    auto member = [&](const char* key) {
        // The test for an object comes first because `contains` and `at` are only meaningful on
        // one; a missing member reads as an empty list.
        return entry.is_object() && entry.contains(key) ? stringList(entry.at(key)) : std::vector<std::string>{};
    };
    return ContentScriptRule("manifest-" + std::to_string(position), member("matches"), member("exclude_matches"),
                             member("js"));
}

std::vector<ContentScriptRule> ContentScriptRule::fromManifest(const Json& manifest)
{
    if (!manifest.is_object() || !manifest.contains("content_scripts"))
        return {};
    const Json& entries = manifest.at("content_scripts");
    if (!entries.is_array() || !std::all_of(entries.begin(), entries.end(), [](const Json& e) { return e.is_object(); }))
        return {};
    std::vector<ContentScriptRule> rules;
    rules.reserve(entries.size());
    // Ids count positions in the manifest, so an entry whose patterns all fail to parse still
    // takes its number.
    for (size_t i = 0; i < entries.size(); ++i)
        rules.push_back(fromManifestEntry(entries[i], i));
    return rules;
}

} // namespace orvel
