/*
 * Turns environment variables and built-in defaults into the addresses, host names and paths the
 * program runs with. The first accessor to need them builds one set of derived values under a
 * mutex, and the later ones return references into that same set until it is reset. Because of
 * this, a change to the origin, host or certificate variables goes unnoticed after first use,
 * whereas the update manifest variable is read on each call. The development trust combines the
 * extra certificate file with the configured hosts that lie outside the built-in domain.
 */
#include "OrvelCore/Shell/AppConfig.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

#ifndef ORVEL_VERSION
#define ORVEL_VERSION "2.0.0"
#endif
#ifndef ORVEL_BUILD
#define ORVEL_BUILD "1"
#endif

namespace orvel {

namespace {

// An unset variable and an empty one both come back as "", so callers need only test for empty to
// fall back to a default.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Derived {
    Url webOrigin;
    Url apiOrigin;
    std::set<std::string> webHosts;
    std::string serviceDomain;
    std::optional<std::string> canvasHost;
    std::optional<std::filesystem::path> trustedCA;
    Url appSession, webHandoff, studyContext;
};

std::optional<Url> originFromEnv(const char* name)
{
    std::string value = env(name);
    if (value.empty())
        return std::nullopt;
    auto url = Url::parse(value);
    if (!url || url->scheme() != "https" || !url->hasHost()) {
        Log::write("warn", std::string(name) + " is not an https origin; the built-in value is used.");
        return std::nullopt;
    }
    return Url::parse(url->origin());
}

// Runs while derivedMutex is held, and that mutex is not recursive: calling an accessor such as
// webOrigin() from here would deadlock.
Derived makeDerived()
{
    const std::string domain = AppConfig::kDefaultServiceDomain;
    auto web = originFromEnv("ORVEL_WEB_ORIGIN");
    auto api = originFromEnv("ORVEL_API_ORIGIN");
    Derived d{
        web ? *web : *Url::parse("https://www." + domain),
        api ? *api : *Url::parse("https://api." + domain),
        {}, {}, {}, {},
        *Url::parse("https://x"), *Url::parse("https://x"), *Url::parse("https://x"),
    };

    std::string hosts = env("ORVEL_WEB_HOSTS");
    if (!hosts.empty()) {
        std::stringstream list(hosts);
        std::string host;
        while (std::getline(list, host, ','))
            if (!host.empty())
                d.webHosts.insert(toLower(host));
    }
    // Also covers a list with nothing but commas. The set is therefore never empty, which the
    // dereference of begin() below relies on.
    if (d.webHosts.empty())
        d.webHosts = {domain, "www." + domain};

    d.serviceDomain = *d.webHosts.begin();
    for (const auto& host : d.webHosts)
        if (host.rfind("www.", 0) != 0) {
            d.serviceDomain = host;
            break;
        }

    if (auto host = env("ORVEL_CANVAS_HOST"); !host.empty())
        d.canvasHost = toLower(host);
    if (auto ca = env("ORVEL_TRUSTED_CA"); !ca.empty())
        d.trustedCA = std::filesystem::path(ca);

    const std::string apiText = d.apiOrigin.origin();
    d.appSession = *Url::parse(apiText + "/university/api/auth/app/session");
    d.webHandoff = *Url::parse(apiText + "/university/api/auth/app/web-handoff");
    d.studyContext = *Url::parse(apiText + "/university/api/ask/context");
    return d;
}

std::mutex derivedMutex;
std::unique_ptr<Derived> derivedValues;

const Derived& derived()
{
    std::lock_guard lock(derivedMutex);
    if (!derivedValues)
        derivedValues = std::make_unique<Derived>(makeDerived());
    return *derivedValues;
}

} // namespace

Json& AppConfig::bundleInfo()
{
    static Json info = {
        {"CFBundleShortVersionString", ORVEL_VERSION},
        {"CFBundleVersion", ORVEL_BUILD},
    };
    return info;
}

std::string AppConfig::version()
{
    return json::stringOr(bundleInfo(), "CFBundleShortVersionString", "2.0.0");
}

std::string AppConfig::build()
{
    return json::stringOr(bundleInfo(), "CFBundleVersion", "1");
}

const Url& AppConfig::webOrigin() { return derived().webOrigin; }
const Url& AppConfig::apiOrigin() { return derived().apiOrigin; }
const std::set<std::string>& AppConfig::webHosts() { return derived().webHosts; }
const std::string& AppConfig::serviceDomain() { return derived().serviceDomain; }
const std::optional<std::string>& AppConfig::canvasHost() { return derived().canvasHost; }
const std::optional<std::filesystem::path>& AppConfig::trustedCertificateFile() { return derived().trustedCA; }
std::vector<std::string> AppConfig::standInHosts()
{
    std::vector<std::string> hosts;
    const std::string domain = kDefaultServiceDomain;
    // Matches the domain itself or a suffix preceded by a dot. "api.orvel.ai" (12 characters,
    // domain 8) has '.' at index 3 and matches; "notorvel.ai" has 't' at index 2 and does not.
    auto isBuiltIn = [&](const std::string& host) {
        std::string lower = toLower(host);
        return lower == domain ||
               (lower.size() > domain.size() && lower.compare(lower.size() - domain.size(), domain.size(), domain) == 0 &&
                lower[lower.size() - domain.size() - 1] == '.');
    };
    auto add = [&](const std::string& host) {
        if (!host.empty() && !isBuiltIn(host) && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    };
    add(webOrigin().host());
    add(apiOrigin().host());
    for (const auto& host : webHosts())
        add(host);
    if (const auto& canvas = canvasHost())
        add(*canvas);
    return hosts;
}

DevelopmentTrust AppConfig::developmentTrust()
{
    const auto& file = trustedCertificateFile();
    if (!file)
        return {};
    return {file, standInHosts()};
}

const Url& AppConfig::appSessionURL() { return derived().appSession; }
const Url& AppConfig::webHandoffURL() { return derived().webHandoff; }
const Url& AppConfig::studyContextURL() { return derived().studyContext; }

Url AppConfig::builtInManifestURL()
{
    return *Url::parse(webOrigin().origin() + manifestPath);
}

Url AppConfig::updateManifestURL()
{
    std::string value = env("ORVEL_UPDATE_MANIFEST");
    if (value.empty())
        return builtInManifestURL();
    if (value[0] == '/')
        return Url::fromFilePath(value);
    // Only a file or a web address; anything else (a data: or custom
    // scheme) could make the check read what it should not.
    if (auto url = Url::parse(value); url && (url->rawScheme() == "https" || url->rawScheme() == "http" || url->rawScheme() == "file"))
        return *url;
    Log::write("warn", "ORVEL_UPDATE_MANIFEST is neither a file path nor a web address; the built-in manifest is used.");
    return builtInManifestURL();
}

const std::filesystem::path& AppConfig::supportDirectory()
{
    // The folder is created on the first call only, with access for its owner alone; later calls
    // return the stored path without checking the disk.
    static const std::filesystem::path dir = [] {
        std::filesystem::path path = std::filesystem::path(g_get_user_data_dir()) / "Orvel";
        // Failure is not reported here; writes into the folder report their own.
        files::makeDirectory(path, 0700);
        return path;
    }();
    return dir;
}

bool AppConfig::isOrvelWeb(const std::optional<Url>& url)
{
    if (!url || url->rawScheme() != "https" || !url->hasHost() || url->host().empty())
        return false;
    // Hosts are stored in lower case, hence the conversion. The match is exact, so a subdomain
    // missing from the set is refused, and the port plays no part.
    return webHosts().count(toLower(url->host())) > 0;
}

// Destroys the current values, so references obtained earlier from the accessors dangle and must
// be fetched again. The next accessor call rebuilds them.
void AppConfig::reloadForTesting()
{
    std::lock_guard lock(derivedMutex);
    derivedValues.reset();
}

} // namespace orvel
