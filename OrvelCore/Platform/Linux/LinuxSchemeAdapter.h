#pragma once

#include "OrvelCore/Platform/SchemeHandler.h"

#include <webkit/webkit.h>

#include <memory>
#include <optional>

namespace orvel {

// WebKit's request for an "orvel-ext" URL as a SchemeTask. It holds its own
// reference to the request; a task dropped unanswered fails with
// `cancelled`, so that the page's load or fetch ends.
class LinuxSchemeTask final : public SchemeTask {
public:
    LinuxSchemeTask(WebKitURISchemeRequest* request, std::optional<uint64_t> extensionView);
    ~LinuxSchemeTask() override;
    LinuxSchemeTask(const LinuxSchemeTask&) = delete;
    LinuxSchemeTask& operator=(const LinuxSchemeTask&) = delete;

    const SchemeRequest& request() const override { return description_; }
    void readBody(std::function<void(std::optional<std::string> body)> done) override;
    void respond(const SchemeResponse& response) override;
    void respondStreaming(int status, const HeaderList& headers, GInputStream* body) override;
    void fail(const SchemeError& error) override;

    bool answered() const { return answered_; }

    // What the handler needs to know of a request.
    static SchemeRequest describe(WebKitURISchemeRequest* request, std::optional<uint64_t> extensionView);
    // The error a page's load or fetch sees for a failure.
    static GError* makeError(const SchemeError& error);
    // `body` as the engine is given it: read in chunks that reach the
    // page's process inline, each served from a larger read of `body`.
    static GInputStream* inChunks(GInputStream* body);
    // The most such a stream gives the engine at a time: a message to the
    // page's process of up to 4 KiB, its own header included, travels on
    // the socket; a larger one gets a shared-memory file of its own.
    static constexpr size_t largestChunk = 4096 - 128;

private:
    void finish(GInputStream* body, gint64 length, int status, const HeaderList& headers);

    WebKitURISchemeRequest* request_;
    SchemeRequest description_;
    bool answered_ = false;
    bool bodyRequested_ = false;
    std::shared_ptr<bool> alive_;
};

// Answers one WebKit scheme request with `handler`; without a handler the
// request fails. `extensionView` names the requesting extension view, if the
// request comes from one.
void answerSchemeRequest(WebKitURISchemeRequest* request, const SchemeRequestHandler* handler,
                         std::optional<uint64_t> extensionView);

} // namespace orvel
