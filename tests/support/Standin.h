#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "support/TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace orvel::test {

// The stand-in service (tests/standin/standin.py) as a subprocess: HTTPS
// origins for the service's web app, its API, a Canvas site and a foreign
// host, each on its own loopback address, with a test CA made at start in a
// fresh temporary state directory.
//
//   Standin standin;
//   standin.start();
//   standin.script({{"origin", "api"}, {"path", "/x"}, {"status", 500}});
//   ... fetch standin.apiOrigin() + "/x", trusting standin.caFile() ...
//   auto seen = standin.requests({{"origin", "api"}});
//
// Scripts and request records are JSON in the form the stand-in's control
// API takes and gives (tests/standin/README.md). Every call throws
// std::runtime_error when the stand-in cannot be reached or refuses it.
// The stand-in is stopped by stop() or when the object goes away, and by
// the system when the thread that started it ends (so a crashed or killed
// test leaves no server behind): start it from the test's main thread.
class Standin {
public:
    Standin();
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // Starts the stand-in and waits (bounded) until it serves.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Ends the process (SIGTERM, then SIGKILL after a grace period) and reaps it.
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    const std::string& webOrigin() const { return webOrigin_; }
    const std::string& apiOrigin() const { return apiOrigin_; }
    const std::string& canvasOrigin() const { return canvasOrigin_; }
    const std::string& foreignOrigin() const { return foreignOrigin_; }
    // "web", "api", "canvas" or "foreign".
    std::string origin(std::string_view name) const;
    std::string canvasHost() const;
    const std::string& controlOrigin() const { return control_; }
    std::filesystem::path caFile() const;
    // The server certificate that every origin presents (PEM), for clients
    // that allow one certificate for a host rather than trust a CA.
    std::filesystem::path certFile() const;
    std::filesystem::path stateDirectory() const;
    // The stand-in's ready document: origins, hosts, control, caFile, env.
    const Json& info() const { return info_; }

    // The program's environment variables that point it at this stand-in.
    std::vector<std::pair<std::string, std::string>> env() const;
    // The same, set in this process until the returned objects go away.
    std::vector<std::unique_ptr<ScopedEnv>> applyEnv() const;

    // Adds a scripted reply; returns its id.
    int script(const Json& reply);
    // Adds several at once, in order; returns their ids.
    std::vector<int> scripts(const std::vector<Json>& replies);
    // Removes one scripted reply; false when it was already gone.
    bool unscript(int id);
    // The requests received so far that pass `filter` (members origin,
    // method, path, prefix, since), oldest first.
    Json requests(const Json& filter = Json::object());
    // Waits (bounded) until at least `count` requests pass `filter`, and
    // returns those that do (fewer when the wait ran out).
    Json waitForRequests(const Json& filter, size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Forgets every script and every recorded request.
    void reset();

    // The stand-in's own output (its log), for failure messages.
    std::string log() const;

    // A header of a recorded request, its name compared without regard to case.
    static std::optional<std::string> header(const Json& record, std::string_view name);

private:
    Json control(const char* method, const std::string& path, const std::string& body = {});
    std::pair<unsigned, std::string> exchange(const char* method, const std::string& path,
                                              const std::string& body = {});

    std::unique_ptr<TempDir> state_;
    pid_t pid_ = -1;
    Json info_;
    std::string webOrigin_, apiOrigin_, canvasOrigin_, foreignOrigin_, control_;
    SoupSession* session_ = nullptr;
};

} // namespace orvel::test
