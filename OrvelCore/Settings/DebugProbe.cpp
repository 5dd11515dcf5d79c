#include "OrvelCore/Settings/DebugProbe.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Settings/DebugRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

namespace orvel {

namespace {

constexpr const char* commandPrefix = "cmd-";
constexpr const char* commandSuffix = ".json";

bool isCommandName(const std::string& name)
{
    return name.size() >= 9 && name.compare(0, 4, commandPrefix) == 0
           && name.compare(name.size() - 5, 5, commandSuffix) == 0;
}

std::string errorText(int error) { return std::strerror(error); }

// Why a directory may not serve as the probe's; empty when it may.
std::string unsafeBecause(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return "it is not a directory";
    if (info.st_uid != geteuid())
        return "it belongs to another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "others may write to it";
    return {};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string replyText(const Json& reply)
{
    try {
        // Objects keep their keys sorted; text that is not UTF-8 (an id made
        // of odd bytes) is replaced rather than refused.
        return reply.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        return "{}";
    }
}

// The script's value as compact JSON text, worked out in the page so that
// values without a JSON form (functions, symbols, cycles) give "null".
std::string evalBody(const std::string& js)
{
    return "const __orvelProbeValue = await (async () => {\n" + js
           + "\n})();\n"
             "if (__orvelProbeValue === undefined) return 'null';\n"
             "try { const text = JSON.stringify(__orvelProbeValue); return text === undefined ? 'null' : text; }\n"
             "catch (e) { return 'null'; }";
}

} // namespace

WebView* DebugProbeApp::debugWebView(const std::string& name)
{
    for (const auto& entry : debugWebViews())
        if (entry.name == name)
            return entry.webView;
    return nullptr;
}

std::shared_ptr<DebugProbe> DebugProbe::fromEnvironment(DebugProbeApp& app, std::weak_ptr<void> appAlive,
                                                        Options options)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return nullptr;
    return make(value, app, std::move(appAlive), options);
}

std::shared_ptr<DebugProbe> DebugProbe::make(const std::string& value, DebugProbeApp& app,
                                             std::weak_ptr<void> appAlive, Options options)
{
    if (value.empty())
        return nullptr;
    std::error_code error;
    std::filesystem::path directory = std::filesystem::absolute(value, error);
    if (error)
        directory = value;
    directory = directory.lexically_normal();
    if (directory.has_parent_path() && directory.filename().empty())
        directory = directory.parent_path();

    // Missing parents are made as usual; the probe's own directory is made
    // private from the start.
    std::filesystem::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        Log::write("warn", "Debug probe not started: " + debugtext::forLog(value)
                               + " could not be created (" + errorText(errno) + ").");
        return nullptr;
    }
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        Log::write("warn", "Debug probe not started: " + debugtext::forLog(value) + " cannot be read ("
                               + errorText(errno) + ").");
        return nullptr;
    }
    std::string unsafe = S_ISLNK(info.st_mode) ? "it is a symbolic link" : unsafeBecause(info);
    if (!unsafe.empty()) {
        Log::write("warn", "Debug probe not started: " + debugtext::forLog(value) + " is not a private directory ("
                               + unsafe + ").");
        return nullptr;
    }

    auto probe = std::make_shared<DebugProbe>(Private{}, directory, app, std::move(appAlive), options);
    probe->startTimer();
    Log::write("warn", "Debug probe listening in " + debugtext::forLog(value));
    return probe;
}

DebugProbe::DebugProbe(Private, std::filesystem::path directory, DebugProbeApp& app, std::weak_ptr<void> appAlive,
                       Options options)
    : directory_(std::move(directory)), app_(app), appAlive_(std::move(appAlive)), options_(options)
{
}

DebugProbe::~DebugProbe() = default;

void DebugProbe::startTimer()
{
    // The timer holds the probe weakly: once the program lets it go, the
    // loop ends at its next turn.
    auto loop = [](std::weak_ptr<DebugProbe> weak, std::chrono::milliseconds interval) -> Task<void> {
        for (;;) {
            co_await sleepFor(interval);
            auto probe = weak.lock();
            if (!probe)
                co_return;
            probe->poll();
        }
    };
    spawn(loop(weak_from_this(), options_.interval));
}

int DebugProbe::openDirectory()
{
    FileDescriptor fd(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return -1;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return -1;
    std::string unsafe = unsafeBecause(info);
    if (!unsafe.empty()) {
        if (!warnedUnsafe_)
            Log::write("warn", "Debug probe paused: " + debugtext::forLog(directory_.string())
                                   + " is no longer a private directory (" + unsafe + ").");
        warnedUnsafe_ = true;
        return -1;
    }
    warnedUnsafe_ = false;
    return fd.release();
}

void DebugProbe::poll()
{
    if (busy_)
        return;
    FileDescriptor directory(openDirectory());
    if (!directory)
        return;

    std::vector<std::string> names;
    {
        int listed = ::dup(directory.get());
        if (listed < 0)
            return;
        DIR* dir = ::fdopendir(listed);
        if (!dir) {
            ::close(listed);
            return;
        }
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (isCommandName(name))
                names.push_back(std::move(name));
        }
        ::closedir(dir);
    }
    // Byte order, which is code-point order for UTF-8 names: cmd-10 before cmd-9.
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        struct stat seen {};
        if (::fstatat(directory.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone since the listing
        FileIdentity identity{name, static_cast<uint64_t>(seen.st_dev), static_cast<uint64_t>(seen.st_ino),
                              static_cast<int64_t>(seen.st_mtim.tv_sec) * 1000000000 + seen.st_mtim.tv_nsec,
                              static_cast<int64_t>(seen.st_size)};
        if (refused_.count(identity))
            continue;
        std::string id = name.substr(4, name.size() - 9);

        // Never wait on the file (a FIFO would block the main loop) and
        // never follow a link out of the directory.
        FileDescriptor file(
            ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        std::string unreadable;
        std::string content;
        if (!file) {
            unreadable = errno == ELOOP ? "it is a symbolic link" : errorText(errno);
        } else {
            struct stat info {};
            if (::fstat(file.get(), &info) != 0)
                unreadable = errorText(errno);
            else if (!S_ISREG(info.st_mode))
                unreadable = "it is not a regular file";
            else if (info.st_uid != geteuid())
                unreadable = "it belongs to another user";
            else if (static_cast<uint64_t>(info.st_size) > options_.maxCommandBytes)
                unreadable = "it is larger than " + std::to_string(options_.maxCommandBytes) + " bytes";
            else {
                char buffer[65536];
                for (;;) {
                    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0) {
                        unreadable = errorText(errno);
                        break;
                    }
                    if (n == 0)
                        break;
                    content.append(buffer, static_cast<size_t>(n));
                    if (content.size() > options_.maxCommandBytes) {
                        unreadable = "it is larger than " + std::to_string(options_.maxCommandBytes) + " bytes";
                        break;
                    }
                }
            }
        }
        if (!unreadable.empty()) {
            refuse(directory.get(), name, id, identity, "command file could not be read: " + unreadable);
            return;
        }
        // Removed before it runs, so that it runs once; one that stays in
        // place is answered once and never run.
        if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
            std::string why = errorText(errno);
            refused_.insert(identity);
            writeReply(id, Json{{"error", "command file could not be removed: " + why}});
            return;
        }

        Json command = Json::object();
        if (auto parsed = json::tryParse(content); parsed && parsed->is_object())
            command = std::move(*parsed);
        busy_ = true;
        spawn(carryOut(std::move(command), std::move(id)));
        return;
    }
}

void DebugProbe::refuse(int directory, const std::string& name, const std::string& id,
                        const FileIdentity& identity, const std::string& error)
{
    if (::unlinkat(directory, name.c_str(), 0) != 0)
        refused_.insert(identity);
    writeReply(id, Json{{"error", error}});
}

Task<void> DebugProbe::carryOut(Json command, std::string id)
{
    // The task holds the probe until the reply is written.
    auto self = shared_from_this();
    Json reply;
    try {
        reply = co_await run(std::move(command), id);
    } catch (const std::exception& e) {
        reply = Json{{"error", std::string(e.what())}};
    }
    writeReply(id, reply);
    busy_ = false;
}

Task<Json> DebugProbe::run(Json command, std::string id)
{
    if (!appAlive())
        co_return Json{{"error", "no app"}};
    std::string cmd = json::stringOr(command, "cmd");
    if (cmd == "state")
        co_return app_.debugState();
    if (cmd == "eval")
        co_return co_await eval(command);
    if (cmd == "snapshot") {
        auto files = co_await snapshot(id);
        co_return Json{{"files", files}};
    }
    if (cmd == "action") {
        std::string name = json::stringOr(command, "name");
        std::optional<std::string> argument = json::optionalString(command, "arg");
        Json reply = co_await app_.debugAction(std::move(name), std::move(argument));
        co_return reply.is_object() ? reply : Json{{"error", "the action gave no answer"}};
    }
    co_return Json{{"error", "unknown command " + cmd}};
}

bool DebugProbe::viewListed(WebView::Id view)
{
    if (!appAlive())
        return false;
    for (const auto& entry : app_.debugWebViews())
        if (entry.webView && entry.webView->id() == view)
            return true;
    return false;
}

template <typename T>
Task<T> DebugProbe::awaitView(Completion<T> answer, WebView::Id view, T gone)
{
    // A web view that closes while it works never answers: the probe would
    // wait for good and every later command with it.
    auto watch = [](std::weak_ptr<DebugProbe> weak, Completion<T> answer, WebView::Id view, T gone,
                    std::chrono::milliseconds interval) -> Task<void> {
        while (!answer.settled()) {
            co_await sleepFor(interval);
            auto probe = weak.lock();
            if (!probe || !probe->viewListed(view))
                answer.resolve(gone);
        }
    };
    spawn(watch(weak_from_this(), answer, view, gone, options_.interval));
    co_return co_await answer;
}

Task<Json> DebugProbe::eval(const Json& command)
{
    std::string target = json::stringOr(command, "target", "main");
    WebView* webView = app_.debugWebView(target);
    if (!webView)
        co_return Json{{"error", "no such web view"}};
    ContentWorld world = json::stringOr(command, "world") == "extension" ? ContentWorld::extension : ContentWorld::page;
    std::string js = json::stringOr(command, "js");

    Completion<ScriptResult> answer;
    webView->callAsyncFunction(evalBody(js), Json::object(), world,
                               [answer](ScriptResult result) mutable { answer.resolve(std::move(result)); });
    ScriptResult gone;
    gone.error = "The web view closed before the script finished.";
    ScriptResult result = co_await awaitView(answer, webView->id(), gone);
    if (result.error)
        co_return Json{{"error", *result.error}};
    if (result.value && result.value->is_string())
        co_return Json{{"result", result.value->get<std::string>()}};
    co_return Json{{"result", result.value ? json::serialize(*result.value) : "null"}};
}

Task<std::vector<std::string>> DebugProbe::snapshot(std::string id)
{
    auto self = shared_from_this();
    std::vector<std::string> files;
    auto keep = [&](const std::string& name, const std::optional<std::string>& png) {
        if (!png || png->empty())
            return;
        std::string fileName = "snap-" + id + "-" + name + ".png";
        if (writeFile(fileName, *png))
            files.push_back((directory_ / fileName).string());
    };

    if (!appAlive())
        co_return files;
    // Web views one after another; a view is taken again by name after each
    // wait, since windows may close meanwhile.
    std::vector<std::string> names;
    for (const auto& entry : app_.debugWebViews())
        names.push_back(entry.name);
    for (const auto& name : names) {
        if (!appAlive())
            co_return files;
        auto views = app_.debugWebViews();
        auto it = std::find_if(views.begin(), views.end(), [&](const DebugWebView& v) { return v.name == name; });
        if (it == views.end() || !it->webView)
            continue;
        bool shown = it->window && it->window->isVisible();
        if (!shown && !it->pictureWhenHidden)
            continue;
        Completion<std::optional<std::string>> picture;
        it->webView->snapshot([picture](std::optional<std::string> png) mutable { picture.resolve(std::move(png)); });
        auto png = co_await awaitView(picture, it->webView->id(), std::optional<std::string>());
        keep(name, png);
    }
    if (!appAlive())
        co_return files;
    for (const auto& entry : app_.debugWindows())
        if (entry.window && entry.window->isVisible())
            keep(entry.name, entry.window->snapshot());
    for (const auto& entry : app_.debugNativeViews())
        if (entry.picture)
            keep(entry.name, entry.picture());
    co_return files;
}

bool DebugProbe::writeFile(const std::string& name, const std::string& bytes)
{
    FileDescriptor directory(openDirectory());
    if (!directory)
        return false;
    // A short name of our own beside the target: the target's name may be
    // as long as a name can be, and never matches a command file.
    std::string temporary = ".probe-" + std::to_string(getpid()) + "-" + std::to_string(++temporaryCounter_);
    FileDescriptor file(::openat(directory.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return false;
    bool written = writeAll(file.get(), bytes);
    if (::close(file.release()) != 0)
        written = false;
    if (!written || ::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

void DebugProbe::writeReply(const std::string& id, const Json& reply)
{
    writeFile("out-" + id + ".json", replyText(reply));
}

} // namespace orvel
