#pragma once

#include "OrvelCore/ExtensionHost/ContentScriptRule.h"
#include "OrvelCore/ExtensionHost/MatchPattern.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Url.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel {

// Decides which site a URL belongs to: the extension, the service's web
// app, the student's Canvas site, or the outside world. Which site is the
// student's Canvas is known only to the extension, which writes it into its
// local storage; every query reads the current values, so a change the
// extension makes counts from the next call on. All queries are pure and
// never fail: input of an unexpected shape gives a negative answer.
class UrlClassifier {
public:
    enum class Destination { extensionPage, webApp, canvas, browser };

    // Where the changing inputs come from. Each is read on every call.
    struct Sources {
        // A value of the extension's local storage area, or nothing.
        std::function<std::optional<Json>(const std::string& key)> localValue;
        // The manifest's content-script rules in manifest order, followed by
        // those the extension registered while running.
        std::function<std::vector<ContentScriptRule>()> contentScriptRules;
        // The manifest's "host_permissions" as it stands in the manifest.
        Json hostPermissions;
        // The extension's own base URL ("orvel-ext://extension/"); a URL of
        // its scheme is an extension page.
        Url extensionBase;
    };

    // The fixed host values. `fromAppConfig()` gives the program's own.
    struct Config {
        // Hosts under the service's own domain that are always Canvas sites.
        std::set<std::string> serviceCanvasHosts;
        // The API origin's host: never a site the extension reaches for the
        // student, whatever its host permissions say.
        std::string apiHost;
        // The cloud object store's domain suffix (with its leading dot):
        // uploads go there directly, never as a Canvas-related site.
        std::string objectStoreSuffix;
        // Whether a URL is the service's web app.
        std::function<bool(const Url&)> isOrvelWeb;

        static Config fromAppConfig();
    };

    static constexpr const char* kObjectStoreSuffix = ".amazonaws.com";
    // Prefixed to the service's domain to make its Canvas host.
    static constexpr const char* kServiceCanvasHostLabel = "canvas.";

    explicit UrlClassifier(Sources sources, Config config = Config::fromAppConfig());

    // The student's Canvas site as the extension stored it ("canvasOrigin",
    // else the school's "origin"). Only an https URL with a host counts: the
    // program opens Canvas tabs at it and hands them the student's session.
    std::optional<Url> canvasOrigin() const;
    // Lower-case hosts of the stored Canvas origins and the granted hosts.
    std::set<std::string> canvasHosts() const;
    bool isCanvasURL(const Url& url) const;
    // A Canvas URL, or a site the extension may reach on the student's behalf.
    bool isCanvasRelated(const Url& url) const;
    Destination destination(const Url& url) const;

private:
    std::optional<Json> stored(const std::string& key) const;

    Sources sources_;
    Config config_;
};

} // namespace orvel
