/*
 * Sorts URLs by comparing them with the fixed hosts in Config and with what the extension supplies
 * through Sources: stored values, content-script rules and host permissions. destination() asks
 * about the extension, the web app and Canvas in that order and falls back to the browser.
 * isCanvasRelated() starts from isCanvasURL() and widens it by the host permissions. Nothing is
 * cached here, so each query calls the sources it needs again.
 */
#include "OrvelCore/ExtensionHost/UrlClassifier.h"

#include "OrvelCore/Shell/AppConfig.h"

#include <algorithm>

namespace orvel {

namespace {

bool isHttps(const Url& url)
{
    return url.rawScheme() == "https";
}

bool hasRealHost(const Url& url)
{
    return url.hasHost() && !url.host().empty();
}

// A stored origin counts only as an https URL with a host: anything else
// (http, file:, javascript:) would have Canvas tabs opened at it and the
// student's Canvas session sent to it.
std::optional<Url> secureOrigin(const Json& value)
{
    // Callers check is_string() first; get<std::string>() relies on that.
    auto url = Url::parse(value.get<std::string>());
    if (!url || url->scheme() != "https" || !hasRealHost(*url))
        return std::nullopt;
    return url;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

UrlClassifier::Config UrlClassifier::Config::fromAppConfig()
{
    Config config;
    config.serviceCanvasHosts.insert(kServiceCanvasHostLabel + AppConfig::serviceDomain());
    // isCanvasURL() looks hosts up in lower case, so the optional extra host is lowered before it
    // goes in.
    if (const auto& extra = AppConfig::canvasHost())
        config.serviceCanvasHosts.insert(toLower(*extra));
    config.apiHost = toLower(AppConfig::apiOrigin().host());
    config.objectStoreSuffix = kObjectStoreSuffix;
    config.isOrvelWeb = [](const Url& url) { return AppConfig::isOrvelWeb(url); };
    return config;
}

UrlClassifier::UrlClassifier(Sources sources, Config config)
    : sources_(std::move(sources)), config_(std::move(config))
{
}

std::optional<Json> UrlClassifier::stored(const std::string& key) const
{
    // Calling an empty std::function throws, so a missing source reads as a missing value.
    return sources_.localValue ? sources_.localValue(key) : std::nullopt;
}

std::optional<Url> UrlClassifier::canvasOrigin() const
{
    // A "canvasOrigin" string decides alone, even when it is not usable; the
    // school's origin is only the fallback for a missing one.
    if (auto origin = stored("canvasOrigin"); origin && origin->is_string())
        return secureOrigin(*origin);
    if (auto school = stored("orvelSchool"); school && school->is_object()) {
        auto origin = school->find("origin");
        if (origin != school->end() && origin->is_string())
            return secureOrigin(*origin);
    }
    return std::nullopt;
}

// Both stored origins count here, while canvasOrigin() settles on one. With an http "canvasOrigin"
// and an https school origin, canvasOrigin() returns nothing, yet this set holds the school's
// host.
std::set<std::string> UrlClassifier::canvasHosts() const
{
    std::set<std::string> hosts;
    if (auto origin = stored("canvasOrigin"); origin && origin->is_string())
        if (auto url = secureOrigin(*origin))
            hosts.insert(toLower(url->host()));
    if (auto school = stored("orvelSchool"); school && school->is_object()) {
        auto origin = school->find("origin");
        if (origin != school->end() && origin->is_string())
            if (auto url = secureOrigin(*origin))
                hosts.insert(toLower(url->host()));
    }
    // Granted hosts are bare names, so there is no scheme to check here; isCanvasURL() demands
    // https of the URL it is asked about. Elements that are not strings are skipped.
    if (auto granted = stored("orvelGrantedHosts"); granted && granted->is_array())
        for (const auto& host : *granted)
            if (host.is_string())
                hosts.insert(toLower(host.get<std::string>()));
    return hosts;
}

bool UrlClassifier::isCanvasURL(const Url& url) const
{
    // This comes before every other test, so a content-script pattern that also covers http cannot
    // make an http page count as Canvas.
    if (!isHttps(url) || !hasRealHost(url))
        return false;
    const std::string host = toLower(url.host());
    if (config_.serviceCanvasHosts.count(host))
        return true;
    if (canvasHosts().count(host))
        return true;
    // Pages the extension puts content scripts into are Canvas pages. Its
    // exclusions only keep scripts off some of them.
    if (sources_.contentScriptRules)
        for (const auto& rule : sources_.contentScriptRules())
            for (const auto& pattern : rule.matches)
                if (pattern.matches(url))
                    return true;
    return false;
}

bool UrlClassifier::isCanvasRelated(const Url& url) const
{
    if (isCanvasURL(url))
        return true;
    if (!isHttps(url) || !hasRealHost(url))
        return false;
    const std::string host = toLower(url.host());
    // The API host and the object store are ruled out before the permissions are read, so a broad
    // permission cannot bring them back. The Canvas test above has already run, so a host it
    // accepts stays accepted.
    if (host == config_.apiHost)
        return false;
    // Every text ends with an empty suffix, so without the first test an empty setting would rule
    // out all hosts.
    if (!config_.objectStoreSuffix.empty() && endsWith(host, config_.objectStoreSuffix))
        return false;
    // A permission that does not parse as a match pattern is passed over, and the rest still
    // count.
    for (const auto& text : ContentScriptRule::stringList(sources_.hostPermissions))
        if (auto pattern = MatchPattern::parse(text); pattern && pattern->matches(url))
            return true;
    return false;
}

UrlClassifier::Destination UrlClassifier::destination(const Url& url) const
{
    // The scheme alone decides here; the host is not looked at.
    if (url.rawScheme() == sources_.extensionBase.rawScheme())
        return Destination::extensionPage;
    // Asked before Canvas, so a URL that fits both goes to the web app.
    if (config_.isOrvelWeb && config_.isOrvelWeb(url))
        return Destination::webApp;
    if (isCanvasURL(url))
        return Destination::canvas;
    return Destination::browser;
}

} // namespace orvel
