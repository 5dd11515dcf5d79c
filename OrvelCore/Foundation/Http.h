#pragma once

#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

struct HttpRequest {
    std::string method = "GET";
    Url url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string contentType;
    std::chrono::milliseconds timeout{30000};
    // Requests that carry the student's credentials never follow a redirect:
    // a 3xx comes back as it is.
    bool followRedirects = false;
    // When set, the body is read as it arrives and reading stops once it
    // holds more than this many bytes (`HttpResponse::truncated`), so an
    // oversized answer is never buffered whole.
    std::optional<size_t> maxBodyBytes;
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body went past the request's `maxBodyBytes` and was cut there.
    bool truncated = false;
    std::optional<std::string> header(const std::string& name) const;
};

// The program's own HTTP requests. A transport failure (no connection, time
// out, TLS) is thrown as a RuntimeError; any HTTP status is a response.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

// Over libsoup, on the main loop. Trusts the system's authorities and, when
// a development authority's file is given, that file's as well.
class SoupHttpClient final : public HttpClient {
public:
    explicit SoupHttpClient(const std::optional<std::filesystem::path>& trustedCertificateFile = std::nullopt);
    ~SoupHttpClient() override;
    Task<HttpResponse> send(HttpRequest request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvel
