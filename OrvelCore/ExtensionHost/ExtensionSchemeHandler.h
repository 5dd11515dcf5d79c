#pragma once

#include "OrvelCore/Platform/SchemeHandler.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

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
class ExtensionSchemeHandler final : public SchemeRequestHandler {
public:
    // The root of every extension URL.
    static constexpr const char* base = "orvel-ext://extension/";

    // The roots are the "Extension" and "Host" resource folders. `proxy` may
    // be null (then "/__net/" requests fail) and must outlive the handler.
    // `pagePolicy` is the extension pages' content security policy.
    ExtensionSchemeHandler(std::filesystem::path extensionRoot, std::filesystem::path hostRoot,
                           NetHandoff* proxy, std::optional<std::string> pagePolicy);

    // Answers one request: a file, a 404, a failure, or a hand-off.
    void start(std::unique_ptr<SchemeTask> task) const override;
    // Tells the proxy that the view's requests are no longer wanted.
    void stopRequestsOf(uint64_t extensionView) const override;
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
