#pragma once

#include <string>
#include <vector>

namespace orvel::test {

// An X server of the test's own (Xvfb), optionally with a window manager,
// so that which window is in front and which keys are grabbed depend on
// nothing else running in the session. Its processes end with the object,
// or with the thread that made it when the test dies.
class PrivateDisplay {
public:
    explicit PrivateDisplay(bool windowManager = true, const std::string& size = "1280x800x24");
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

private:
    std::string name_;
    int server_ = 0;
    int windowManager_ = 0;
};

// Moves this test process onto an X server of its own (with a window
// manager unless asked otherwise), so that which window has the focus, where
// input goes and what covers a window depend on this test alone. The first
// call starts the server and points DISPLAY at it: it must come before GTK or
// any other X client of the process opens a display. Later calls return the
// same server (each test runs in a process of its own). The name, or the
// empty text when no server could start.
const std::string& useOwnDisplay(bool windowManager = true);

// A child process whose standard output is read line by line.
class ChildProcess {
public:
    // Runs `argv` with DISPLAY set to `display` (when not empty).
    ChildProcess(const std::vector<std::string>& argv, const std::string& display);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Waits for a line that starts with `prefix`; returns it, or the empty
    // text after `ms` milliseconds.
    std::string waitForLine(const std::string& prefix, int ms = 10000);
    // Sends a line to the child's standard input.
    void send(const std::string& line);

private:
    int pid_ = 0;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

} // namespace orvel::test
