/*
 * Runs a Python script as a child process and drives it over HTTP with JSON bodies. start() forks
 * the child and polls for a ready file in a temporary state directory; that document then supplies
 * the origins, certificate paths, environment and control address that the accessors hand out.
 * Calls that script replies or read requests pass through exchange(), which needs a running child;
 * control() adds a status check and JSON parsing. stop() ends the child but keeps the state
 * directory, so the log can still be read afterwards.
 */
#include "support/Standin.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ORVEL_STANDIN
#error "ORVEL_STANDIN must name tests/standin/standin.py"
#endif

namespace orvel::test {

namespace {

// Marked noreturn so that functions with a return value can end in a call to it.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("stand-in: " + what);
}

// Debian's interpreter first: it is the one the dependency list installs,
// while a python3 found on PATH may be a private build without ssl.
std::string findPython()
{
    if (::access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    if (gchar* found = g_find_program_in_path("python3")) {
        std::string path = found;
        g_free(found);
        return path;
    }
    fail("python3 was not found in /usr/bin or on PATH");
}

std::string readFile(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string rather than an error, so log() is
    // usable in failure messages even when there is no log.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string escape(const std::string& text)
{
    // With no reserved characters allowed and FALSE for UTF-8, everything but unreserved ASCII is
    // percent-encoded: "a b&c" becomes "a%20b%26c", so a value cannot split the query.
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// Turns a filter object into a query string: {"path": "/x", "since": 3} gives
// "?path=%2Fx&since=3". Strings are taken raw because dump() would wrap them in quotes. An empty
// or non-object filter gives "", that is, no filtering.
std::string queryOf(const Json& filter)
{
    std::string query;
    if (!filter.is_object())
        return query;
    for (const auto& [key, value] : filter.items()) {
        query += query.empty() ? "?" : "&";
        query += escape(key) + "=" + escape(value.is_string() ? value.get<std::string>() : value.dump());
    }
    return query;
}

} // namespace

Standin::Standin() = default;

Standin::~Standin()
{
    // Must come before the unref, since stop() still aborts connections on session_.
    stop();
    if (session_)
        g_object_unref(session_);
}

void Standin::start(std::chrono::milliseconds timeout)
{
    // A second start() while the child runs changes nothing; after stop() it launches a new one.
    if (running())
        return;
    // A new directory for each start, so a ready.json left by an earlier run cannot be taken for
    // this one's.
    state_ = std::make_unique<TempDir>();
    const std::filesystem::path ready = state_->path() / "ready.json";
    const std::string python = findPython();
    const std::string script = ORVEL_STANDIN;
    const std::string stateDir = state_->path().string();
    const std::string readyFile = ready.string();
    const std::string logFile = (state_->path() / "standin.log").string();

    // Everything the child needs is prepared before fork(): after it, only
    // async-signal-safe calls are allowed in a process with threads.
    const char* argv[] = {python.c_str(), "-I", script.c_str(), "--state-dir", stateDir.c_str(),
                          "--ready-file", readyFile.c_str(), nullptr};
    // Close-on-exec applies to these descriptors but not to the copies dup2() makes, so the script
    // inherits only its standard streams from here.
    int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0)
        fail("cannot open its log file " + logFile);
    // Taken before fork() so the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid == 0) {
        // The stand-in must not outlive a test process that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl(). If it died earlier, the
        // child has been re-parented and getppid() differs, so it exits by itself.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0)
        fail(std::string("fork failed: ") + std::strerror(errno));
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (std::filesystem::exists(ready)) {
            // The file may be seen while it is still being written; text that does not parse yet
            // just leads to another poll.
            auto parsed = json::tryParse(readFile(ready));
            if (parsed && parsed->is_object()) {
                info_ = *parsed;
                break;
            }
        }
        int status = 0;
        // Also catches a failed execv(), which ends the child with 127. This waitpid() has reaped
        // the child, so pid_ is cleared at once: stop() must not signal a number the system may
        // reuse.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            fail("it exited before it was ready:\n" + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Stopped before the log is read, so the message holds all the child wrote.
            stop();
            fail("it was not ready within " + std::to_string(timeout.count()) + " ms:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const Json& origins = info_["origins"];
    webOrigin_ = origins.value("web", "");
    apiOrigin_ = origins.value("api", "");
    canvasOrigin_ = origins.value("canvas", "");
    foreignOrigin_ = origins.value("foreign", "");
    control_ = info_.value("control", "");
}

void Standin::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child is still running. Once five seconds pass, SIGKILL is sent and the wait
    // blocks, so no zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // Connections to the control port died with the process.
    if (session_)
        soup_session_abort(session_);
}

std::string Standin::origin(std::string_view name) const
{
    if (name == "web")
        return webOrigin_;
    if (name == "api")
        return apiOrigin_;
    if (name == "canvas")
        return canvasOrigin_;
    if (name == "foreign")
        return foreignOrigin_;
    fail("no origin named " + std::string(name));
}

std::string Standin::canvasHost() const
{
    return info_.contains("hosts") ? info_["hosts"].value("canvas", "") : "";
}

std::filesystem::path Standin::caFile() const
{
    return info_.value("caFile", "");
}

std::filesystem::path Standin::certFile() const
{
    return info_.value("certFile", "");
}

std::filesystem::path Standin::stateDirectory() const
{
    // Empty before the first start(); still set after stop().
    return state_ ? state_->path() : std::filesystem::path();
}

std::vector<std::pair<std::string, std::string>> Standin::env() const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!info_.contains("env"))
        return pairs;
    // A value that is not a string throws here rather than being converted.
    for (const auto& [name, value] : info_["env"].items())
        pairs.emplace_back(name, value.get<std::string>());
    return pairs;
}

std::vector<std::unique_ptr<ScopedEnv>> Standin::applyEnv() const
{
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto& [name, value] : env())
        scoped.push_back(std::make_unique<ScopedEnv>(name.c_str(), value.c_str()));
    return scoped;
}

// Any status from 300 up becomes an exception carrying the reply's text; an empty body gives a
// null Json.
Json Standin::control(const char* method, const std::string& path, const std::string& body)
{
    auto [status, text] = exchange(method, path, body);
    if (status >= 300)
        fail(std::string(method) + " " + path + " answered " + std::to_string(status) + ": " + text);
    return text.empty() ? Json() : json::parse(text);
}

std::pair<unsigned, std::string> Standin::exchange(const char* method, const std::string& path,
                                                   const std::string& body)
{
    if (!running())
        fail("not running");
    // Created on first use and kept across restarts.
    if (!session_) {
        // Waits on the control port are bounded there at 60 s.
        session_ = soup_session_new_with_options("timeout", 90, nullptr);
        // Without a resolver, proxy settings on the machine cannot divert calls meant for the
        // control port.
        soup_session_set_proxy_resolver(session_, nullptr);
    }
    const std::string uri = control_ + path;
    SoupMessage* message = soup_message_new(method, uri.c_str());
    if (!message)
        fail("bad control address " + uri);
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(message, "application/json", bytes);
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(session_, message, nullptr, &error);
    const guint status = soup_message_get_status(message);
    g_object_unref(message);
    // No reply means the transfer itself failed. An HTTP error status still arrives with a body
    // and is returned for the caller to judge.
    if (!reply) {
        std::string text = error ? error->message : "no reply";
        g_clear_error(&error);
        fail(std::string(method) + " " + path + ": " + text);
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
    // GLib may return null data for an empty body, hence the fallback.
    std::string text(data ? data : "", size);
    g_bytes_unref(reply);
    return {status, text};
}

int Standin::script(const Json& reply)
{
    // The endpoint takes a list, so a single reply is sent as an array of one and its id is the
    // first of "ids".
    Json answer = control("POST", "/scripts", Json::array({reply}).dump());
    return answer.at("ids").at(0).get<int>();
}

std::vector<int> Standin::scripts(const std::vector<Json>& replies)
{
    Json answer = control("POST", "/scripts", Json(replies).dump());
    return answer.at("ids").get<std::vector<int>>();
}

bool Standin::unscript(int id)
{
    // Uses exchange() directly because control() would throw on the 404 that here means "already
    // gone".
    auto [status, text] = exchange("DELETE", "/scripts/" + std::to_string(id));
    if (status == 404)
        return false;
    if (status >= 300)
        fail("DELETE /scripts answered " + std::to_string(status) + ": " + text);
    return true;
}

Json Standin::requests(const Json& filter)
{
    return control("GET", "/requests" + queryOf(filter));
}

Json Standin::waitForRequests(const Json& filter, size_t count, std::chrono::milliseconds timeout)
{
    Json query = filter.is_object() ? filter : Json::object();
    query["count"] = count;
    // The wait is sent in seconds, with fractions: 1500 ms becomes 1.5.
    query["wait"] = static_cast<double>(timeout.count()) / 1000.0;
    return control("GET", "/requests" + queryOf(query));
}

void Standin::reset()
{
    control("POST", "/reset");
}

std::string Standin::log() const
{
    return state_ ? readFile(state_->path() / "standin.log") : std::string();
}

std::optional<std::string> Standin::header(const Json& record, std::string_view name)
{
    if (!record.contains("headers"))
        return std::nullopt;
    // Headers are a list of [name, value] pairs, so a name may repeat; the first match wins.
    for (const auto& pair : record["headers"]) {
        const std::string key = pair.at(0).get<std::string>();
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
            return pair.at(1).get<std::string>();
    }
    return std::nullopt;
}

} // namespace orvel::test
