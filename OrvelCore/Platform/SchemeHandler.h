#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GInputStream GInputStream;

namespace orvel {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request for an "orvel-ext" URL, as the web engine reports it.
struct SchemeRequest {
    // The request's URL as the engine gives it: the path is still
    // percent-encoded, and "." and ".." segments are already resolved.
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    // The extension view (background page, popup, extension-page window)
    // that made the request; nothing when any other view made it.
    std::optional<uint64_t> extensionView;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Why a request was not answered with a response.
enum class SchemeFailure {
    unsupportedURL,    // no URL, no host, or a host other than "extension"
    notAllowed,        // the requester may not use the scheme
    unavailable,       // no network proxy is there to take a "/__net/" request
    badURL,            // the proxy could not read the request's description
    badServerResponse, // the real request ended without a response
    cancelled,
    transport,         // the real request failed on the network
};

struct SchemeError {
    SchemeFailure code = SchemeFailure::unsupportedURL;
    std::string message;
};

// The handler's decision for one request: a complete response, a failure,
// or a hand-off to the network proxy.
struct SchemeResponse {
    enum class Outcome { answered, failed, handedOff };
    Outcome outcome = Outcome::answered;
    int status = 200;
    HeaderList headers; // in the order they are sent
    std::string body;
    SchemeError error;  // when failed

    std::optional<std::string> header(std::string_view name) const;
};

// A request in flight, owned by whoever answers it. Every operation that
// answers (respond, respondStreaming, fail) may be called once, and only one
// of them; a task dropped unanswered fails with `cancelled`.
class SchemeTask {
public:
    virtual ~SchemeTask() = default;
    virtual const SchemeRequest& request() const = 0;
    // The request body, read without blocking the main loop; nothing when the
    // request has none. Call at most once.
    virtual void readBody(std::function<void(std::optional<std::string> body)> done) = 0;
    // A whole answer at once (the headers of `response` are sent as given).
    virtual void respond(const SchemeResponse& response) = 0;
    // The head now and a body that the engine reads from `body` as it needs
    // it, so that a long answer streams. Takes its own reference to `body`.
    virtual void respondStreaming(int status, const HeaderList& headers, GInputStream* body) = 0;
    virtual void fail(const SchemeError& error) = 0;
};

// Answers the "orvel-ext" requests that the web engine receives. The web
// engine's adapter knows only this; the extension host implements it.
class SchemeRequestHandler {
public:
    virtual ~SchemeRequestHandler() = default;
    // The request belongs to the handler from this call on.
    virtual void start(std::unique_ptr<SchemeTask> task) const = 0;
    // An extension view went away or committed a new document: nothing more
    // is wanted of its requests still in flight.
    virtual void stopRequestsOf(uint64_t extensionView) const = 0;
};

} // namespace orvel
