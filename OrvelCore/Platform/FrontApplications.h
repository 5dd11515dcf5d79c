#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvel {

// A program running on the desktop, as the window system sees it.
struct RunningApp {
    int pid = 0;
    // The name the desktop shows for it (its desktop entry's Name); absent
    // when nothing names it.
    std::optional<std::string> name;
    // Its desktop entry id or application id, when known.
    std::optional<std::string> bundleID;
    // When the process started (clock ticks since boot), so that a process
    // id that was reused is not taken for the same program.
    uint64_t startTime = 0;

    bool operator==(const RunningApp& other) const { return pid == other.pid && startTime == other.startTime; }
};

// Which program is in front, and which one became active last.
class FrontApplications {
public:
    virtual ~FrontApplications() = default;
    // The program that owns the active window; nothing when no window is
    // active or its owner cannot be told.
    virtual std::optional<RunningApp> frontmost() = 0;
    // The running program with this process id, if there is one.
    virtual std::optional<RunningApp> application(int pid) = 0;
    // False once the program has quit (also when its id was reused since).
    virtual bool isRunning(const RunningApp& app) = 0;
    // This process's id.
    virtual int selfPid() = 0;
    // Called on the main thread each time another program becomes active.
    virtual void onActivated(std::function<void(const RunningApp&)> handler) = 0;
};

} // namespace orvel
