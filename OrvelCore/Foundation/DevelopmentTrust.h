#pragma once

#include <libsoup/soup.h>

namespace orvel {

// The development setting's certificate authority (ORVEL_TRUSTED_CA) for the
// program's own HTTP sessions: a new database, or nullptr when the setting is
// absent or its file cannot be read (a warning is logged then).
GTlsDatabase* loadDevelopmentTrust();

// Lets `message` accept a server certificate that the system refused when it
// chains to `trust` for the request's own host. The system's authorities
// stay in force for every other certificate. `trust` may be nullptr.
void acceptDevelopmentCertificates(SoupMessage* message, GTlsDatabase* trust);

} // namespace orvel
