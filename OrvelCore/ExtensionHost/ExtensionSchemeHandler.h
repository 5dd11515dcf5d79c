#pragma once

#include <cstdint>
#include <filesystem>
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

// Where "/__net/" requests go: the network proxy implements this.
class NetHandoff {
public:
    virtual ~NetHandoff() = default;
    // The request belongs to the proxy from this call on.
    virtual void start(std::unique_ptr<SchemeTask> task) = 0;
    // The web engine has no stop notice for a single request, so the view's
    // owner says when nothing more is wanted: the view committed a new
    // document or went away. Every request of that view may be dropped.
    virtual void stopRequestsOf(uint64_t extensionView) = 0;
    // The page aborted one of its requests (the shim's private "net.abort"
    // call): `requestID` is the id the shim put in the request description.
    virtual void abort(const std::string& requestID, uint64_t extensionView)
    {
        (void)requestID;
        (void)extensionView;
    }
};

// Serves the "orvel-ext" scheme to the extension's views, under the one host
// "extension": "__host/..." from the program's host files, "/__net/..." to
// the network proxy, anything else from the extension's own files.
class ExtensionSchemeHandler {
public:
    // The root of every extension URL.
    static constexpr const char* base = "orvel-ext://extension/";

    // The roots are the "Extension" and "Host" resource folders. `proxy` may
    // be null (then "/__net/" requests fail) and must outlive the handler.
    // `pagePolicy` is the extension pages' content security policy.
    ExtensionSchemeHandler(std::filesystem::path extensionRoot, std::filesystem::path hostRoot,
                           NetHandoff* proxy, std::optional<std::string> pagePolicy);

    // Answers one request: a file, a 404, a failure, or a hand-off.
    void start(std::unique_ptr<SchemeTask> task) const;
    // The same decision as a value, without touching any task. A "/__net/"
    // request comes back as `handedOff`.
    SchemeResponse respond(const SchemeRequest& request) const;

    // The file that `path` names, or nothing when the path is empty, leaves
    // its root (also through a symbolic link), or holds a NUL byte or an
    // encoded slash. The file need not exist.
    static std::optional<std::filesystem::path> file(std::string_view path, const std::filesystem::path& extensionRoot,
                                                     const std::filesystem::path& hostRoot);
    // The Content-Type header for a file-name extension (without the dot).
    static std::string contentType(std::string_view extension);

    const std::filesystem::path& extensionRoot() const { return extensionRoot_; }
    const std::filesystem::path& hostRoot() const { return hostRoot_; }
    NetHandoff* proxy() const { return proxy_; }
    const std::optional<std::string>& pagePolicy() const { return pagePolicy_; }

private:
    std::filesystem::path extensionRoot_;
    std::filesystem::path hostRoot_;
    NetHandoff* proxy_;
    std::optional<std::string> pagePolicy_;
};

} // namespace orvel
