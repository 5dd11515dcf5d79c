#include "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"

#include "OrvelCore/Foundation/Url.h"

#include <gio/gio.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view hostPrefix = "__host/";
constexpr std::string_view netPrefix = "/__net/";
constexpr std::string_view extensionOrigin = "orvel-ext://extension";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes every escape once. Text with an escape that does not decode (not
// two hexadecimal digits, or bytes that are not UTF-8) is kept as written.
std::string percentDecodedOnce(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::string(text);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr))
        return std::string(text);
    return out;
}

// Escapes that no extension file name needs and that only serve to smuggle
// a separator or a terminator past a check: "%2F" and "%00".
bool holdsForbiddenEscape(std::string_view text)
{
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        char a = text[i + 1], b = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 2])));
        if ((a == '2' && b == 'f') || (a == '0' && b == '0'))
            return true;
    }
    return false;
}

bool isStrictlyInside(const std::string& path, const std::string& root)
{
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string withoutTrailingSlash(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The whole file, or nothing when it is missing, not a regular file, or
// unreadable.
std::optional<std::string> readRegularFile(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string mimeTypeOf(std::string_view contentType)
{
    auto semicolon = contentType.find(';');
    return toLower(contentType.substr(0, semicolon));
}

// Documents that run scripts when they are loaded as a page: HTML, and
// every XML type (an XML file may hold XHTML or SVG with scripts, or an XSL
// sheet that makes a page of it). The extension pages' policy guards all of
// them, whatever the letter case of the file name: an "Options.HTML" is as
// much a page as "options.html".
bool isScriptableDocument(std::string_view contentType)
{
    std::string mime = mimeTypeOf(contentType);
    auto endsWith = [&](std::string_view suffix) {
        return mime.size() >= suffix.size() && mime.compare(mime.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return mime == "text/html" || mime == "text/xml" || mime == "application/xml" || mime == "text/xsl"
           || mime == "application/xslt+xml" || mime == "application/xsl+xml" || endsWith("+xml");
}

SchemeResponse failure(SchemeFailure code, std::string message)
{
    SchemeResponse response;
    response.outcome = SchemeResponse::Outcome::failed;
    response.status = 0;
    response.error = {code, std::move(message)};
    return response;
}

SchemeResponse notFound()
{
    SchemeResponse response;
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body = "Not found";
    return response;
}

} // namespace

ExtensionSchemeHandler::ExtensionSchemeHandler(fs::path extensionRoot, fs::path hostRoot, NetHandoff* proxy,
                                               std::optional<std::string> pagePolicy)
    : extensionRoot_(extensionRoot.lexically_normal())
    , hostRoot_(hostRoot.lexically_normal())
    , proxy_(proxy)
    , pagePolicy_(std::move(pagePolicy))
{
}

std::optional<fs::path> ExtensionSchemeHandler::file(std::string_view path, const fs::path& extensionRoot,
                                                     const fs::path& hostRoot)
{
    if (path.find('\0') != std::string_view::npos || holdsForbiddenEscape(path))
        return std::nullopt;
    std::string text = percentDecodedOnce(path);
    if (text.find('\0') != std::string::npos)
        return std::nullopt;

    size_t start = text.find_first_not_of('/');
    if (start == std::string::npos)
        return std::nullopt;
    text.erase(0, start);

    const fs::path* root = &extensionRoot;
    if (text.compare(0, hostPrefix.size(), hostPrefix) == 0) {
        text.erase(0, hostPrefix.size());
        root = &hostRoot;
    }
    const std::string rootText = withoutTrailingSlash(root->lexically_normal().string());
    if (rootText.empty())
        return std::nullopt;

    // Joined as text, never with path's operator/, which would let a second
    // leading slash ("__host//etc/passwd") replace the root.
    fs::path candidate = fs::path(rootText + "/" + text).lexically_normal();
    if (!isStrictlyInside(candidate.string(), rootText))
        return std::nullopt;

    // The same test on the real locations: a symbolic link inside the
    // folder may point anywhere.
    std::error_code ec;
    fs::path realRoot = fs::weakly_canonical(rootText, ec);
    if (ec)
        return std::nullopt;
    fs::path realCandidate = fs::weakly_canonical(candidate, ec);
    if (ec)
        return std::nullopt;
    if (!isStrictlyInside(realCandidate.string(), withoutTrailingSlash(realRoot.string())))
        return std::nullopt;
    return candidate;
}

std::string ExtensionSchemeHandler::contentType(std::string_view extension)
{
    static const std::pair<const char*, const char*> table[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
    };
    const std::string lower = toLower(extension);
    for (const auto& [name, type] : table)
        if (lower == name)
            return type;

    std::string answer = "application/octet-stream";
    if (lower.empty() || lower.find('/') != std::string::npos)
        return answer;
    // The shared MIME database, asked by file name alone.
    const std::string name = "x." + lower;
    gboolean uncertain = FALSE;
    char* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (guessed) {
        if (char* mime = g_content_type_get_mime_type(guessed)) {
            answer = mime;
            g_free(mime);
        }
        g_free(guessed);
    }
    return answer;
}

SchemeResponse ExtensionSchemeHandler::respond(const SchemeRequest& request) const
{
    // Only the extension's own views reach the extension's files and its
    // proxy; a page of any other view that reaches the scheme is refused
    // before anything is read or sent.
    if (!request.extensionView)
        return failure(SchemeFailure::notAllowed, "Only the extension's own pages may load orvel-ext addresses.");

    auto url = Url::parse(request.url);
    if (!url || !url->hasHost() || url->host() != "extension")
        return failure(SchemeFailure::unsupportedURL, "The address is not one the extension serves.");

    if (percentDecodedOnce(url->path()).compare(0, netPrefix.size(), netPrefix) == 0) {
        // A frame of another origin inside an extension page sends its own
        // Origin; only the extension's origin may use the proxy.
        auto origin = request.header("Origin");
        if (origin && !origin->empty() && *origin != extensionOrigin)
            return failure(SchemeFailure::notAllowed, "Only the extension's own pages may use its network access.");
        SchemeResponse response;
        response.outcome = SchemeResponse::Outcome::handedOff;
        response.status = 0;
        return response;
    }

    auto path = file(url->path(), extensionRoot_, hostRoot_);
    if (!path)
        return notFound();
    auto bytes = readRegularFile(*path);
    if (!bytes)
        return notFound();

    std::string extension = path->extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    SchemeResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", contentType(extension));
    response.headers.emplace_back("Cache-Control", "no-store");
    if (pagePolicy_ && isScriptableDocument(response.headers.front().second))
        response.headers.emplace_back("Content-Security-Policy", *pagePolicy_);
    response.body = std::move(*bytes);
    return response;
}

void ExtensionSchemeHandler::stopRequestsOf(uint64_t extensionView) const
{
    if (proxy_)
        proxy_->stopRequestsOf(extensionView);
}

void ExtensionSchemeHandler::start(std::unique_ptr<SchemeTask> task) const
{
    SchemeResponse response = respond(task->request());
    switch (response.outcome) {
    case SchemeResponse::Outcome::handedOff:
        if (proxy_)
            proxy_->start(std::move(task));
        else
            task->fail({SchemeFailure::unavailable, "The extension's network access is not available."});
        return;
    case SchemeResponse::Outcome::failed:
        task->fail(response.error);
        return;
    case SchemeResponse::Outcome::answered:
        task->respond(response);
        return;
    }
}

} // namespace orvel
