#pragma once

#include "OrvelCore/ExtensionHost/MatchPattern.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Url.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvel {

// A content script as the extension declares it: the pages it must match,
// the pages it must not, and its script files. The manifest's rules are built
// at start-up; the extension registers and unregisters more while it runs.
struct ContentScriptRule {
    // "manifest-<position>" for the manifest's rules, the extension's own id
    // for registered ones.
    std::string id;
    std::vector<MatchPattern> matches;
    std::vector<MatchPattern> excludeMatches;
    // Script paths relative to the extension's root, in order.
    std::vector<std::string> files;

    ContentScriptRule() = default;
    // Pattern texts that do not parse are dropped; id and files are kept as
    // given. Never fails.
    ContentScriptRule(std::string id, const std::vector<std::string>& matches,
                      const std::vector<std::string>& excludeMatches, std::vector<std::string> files);

    // True when one of `matches` matches the URL and none of
    // `excludeMatches` does; a rule with no valid pattern applies nowhere.
    bool applies(const Url& url) const;

    // The rule for the manifest's "content_scripts" entry at `position`
    // (counting from 0): "matches", "exclude_matches" and "js". Every script
    // runs in the main frame once the page has loaded, so "css", "run_at",
    // "all_frames" and "world" are not read.
    static ContentScriptRule fromManifestEntry(const Json& entry, size_t position);
    // The rules of every entry of the manifest's "content_scripts", in
    // manifest order; none when that is not a list made only of objects.
    static std::vector<ContentScriptRule> fromManifest(const Json& manifest);

    // A JSON value read as a list of strings: empty when it is absent, not a
    // list, or holds anything other than strings.
    static std::vector<std::string> stringList(const Json& value);
};

} // namespace orvel
