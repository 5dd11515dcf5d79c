#pragma once

#include "OrvelCore/Platform/FrontApplications.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

class X11Connection;

// The front program on an X11 desktop: the owner of the window manager's
// active window (_NET_ACTIVE_WINDOW), or without a window manager of the
// top-level window holding the input focus. Process ids come from the X
// server's client ids (XRes), else from the window's _NET_WM_PID; names
// from the desktop entries. Main thread only.
class X11FrontApplications final : public FrontApplications {
public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<X11FrontApplications> open(const std::string& displayName = {});
    ~X11FrontApplications() override;

    std::optional<RunningApp> frontmost() override;
    std::optional<RunningApp> application(int pid) override;
    bool isRunning(const RunningApp& app) override;
    int selfPid() override;
    void onActivated(std::function<void(const RunningApp&)> handler) override;

    // The top-level client window that is active (0 when none).
    unsigned long activeWindow();

    // The start time of a process (field 22 of /proc/PID/stat), 0 when it
    // does not run.
    static uint64_t processStartTime(int pid);

private:
    explicit X11FrontApplications(std::unique_ptr<X11Connection> connection);
    void describe(RunningApp& app, unsigned long window);
    void dispatch();
    void checkActivation();

    std::unique_ptr<X11Connection> x_;
    std::vector<std::function<void(const RunningApp&)>> handlers_;
    std::map<int, RunningApp> known_;
    int lastActivePid_ = 0;
    unsigned sourceId_ = 0;
    unsigned pollId_ = 0;
};

} // namespace orvel
