// An HTTPS server on a thread of its own that answers from memory:
//   GET /bytes/<n>   n bytes (at most `maxBytes`), never cached
//   GET /page.html   an empty page, for a page of the same origin to fetch from
// The stand-in service writes its bodies in Python about as fast as a client
// reads them, so a client's figure against it is partly the stand-in's; this
// source keeps ahead of any client on the machine.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace orvel::bench {

class FastSource {
public:
    // Listens on `address` (an IP literal the certificate names) at a free
    // port; throws std::runtime_error when it cannot.
    FastSource(const std::string& address, const std::filesystem::path& certificate, const std::filesystem::path& key,
               size_t maxBytes);
    ~FastSource();
    FastSource(const FastSource&) = delete;
    FastSource& operator=(const FastSource&) = delete;

    // "https://address:port".
    const std::string& origin() const { return origin_; }

private:
    std::string body_;
    std::string origin_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace orvel::bench
