#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The development setting that lets the program reach a stand-in service:
// one more certificate authority (a PEM file), and the stand-in hosts that
// the web engine may trust its certificates for. Empty in a normal run.
struct DevelopmentTrust {
    std::optional<std::filesystem::path> certificateFile;
    std::vector<std::string> hosts;
};

// The authority in `file` for the program's own HTTP sessions: a new
// database, or nullptr when no file is named or it cannot be read (a warning
// is logged then).
GTlsDatabase* loadDevelopmentTrust(const std::optional<std::filesystem::path>& file);

// Lets `message` accept a server certificate that the system refused when it
// chains to `trust` for the request's own host. The system's authorities
// stay in force for every other certificate. `trust` may be nullptr.
void acceptDevelopmentCertificates(SoupMessage* message, GTlsDatabase* trust);

} // namespace orvel
