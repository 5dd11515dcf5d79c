#pragma once

#include "OrvelCore/Foundation/DevelopmentTrust.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Url.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel {

// The program's fixed configuration. The service's domain is a deployment
// setting: its built-in value is kDefaultServiceDomain, and for development
// against a stand-in service these environment variables replace it:
//   ORVEL_WEB_ORIGIN   the web origin, e.g. https://127.0.0.2:8443
//   ORVEL_API_ORIGIN   the API origin
//   ORVEL_WEB_HOSTS    the service's web host names, comma-separated
//   ORVEL_CANVAS_HOST  a Canvas host treated as the student's school site
//   ORVEL_TRUSTED_CA   a PEM file with one more certificate authority to trust
struct AppConfig {
    static constexpr const char* kDefaultServiceDomain = "orvel.ai";

    static constexpr const char* appName = "Orvel";
    static constexpr const char* bundleID = "com.orvel.ai.mac";
    static constexpr const char* callbackScheme = "orvel-mac";
    // The Secret Service schema of the keychain's items.
    static constexpr const char* secretSchema = "com.orvel.ai.mac.Keychain";

    // What the program tells the service about itself. The service knows its
    // desktop clients by these values, so they stay as the service expects.
    static constexpr const char* clientName = "mac";
    static constexpr const char* platformName = "macos";
    static constexpr const char* deviceName = "Mac";
    static constexpr const char* manifestPath = "/downloads/orvel-mac.json";
    static constexpr const char* downloadPath = "/downloads/orvel.dmg";

    static std::string version();
    static std::string build();

    static const Url& webOrigin();
    static const Url& apiOrigin();
    static const std::set<std::string>& webHosts();
    // The registrable domain that the web and API origins share: the bare
    // host among `webHosts`.
    static const std::string& serviceDomain();
    // Development setting: an extra Canvas host, when set.
    static const std::optional<std::string>& canvasHost();
    // Development setting: one more trusted certificate authority (PEM file).
    static const std::optional<std::filesystem::path>& trustedCertificateFile();
    // The hosts of the configured origins, web hosts and Canvas host that a
    // development certificate may speak for: never the built-in service
    // domain or its subdomains, even where only some origins were replaced.
    static std::vector<std::string> standInHosts();
    // The trusted file and the stand-in hosts together, for the web engine.
    static DevelopmentTrust developmentTrust();

    static const Url& appSessionURL();
    static const Url& webHandoffURL();
    static const Url& studyContextURL();
    static Url builtInManifestURL();
    static Url updateManifestURL();

    static const std::filesystem::path& supportDirectory();

    static bool isOrvelWeb(const std::optional<Url>& url);

    // The bundle's version keys. The build stamps them in; tests replace them
    // to see the fallbacks.
    static Json& bundleInfo();

    // Rebuilds the values derived from the environment (tests only).
    static void reloadForTesting();
};

} // namespace orvel
