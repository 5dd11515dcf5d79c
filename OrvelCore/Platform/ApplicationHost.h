#pragma once

#include "OrvelCore/Foundation/Url.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {

// What the application object asks of the program: the shell's delegate.
// The platform calls it on the main thread from the running main loop.
class ApplicationDelegate {
public:
    enum class TerminateReply { now, later };

    virtual ~ApplicationDelegate() = default;

    // The primary instance has started: build everything.
    virtual void applicationDidFinishLaunching() = 0;
    // The program was launched again, or the desktop asked to show it.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // URLs opened with the program (also those a second launch handed over).
    virtual void applicationOpen(const std::vector<Url>& urls) = 0;
    // The student or the session asked to quit. `later` means the delegate
    // answers through `ApplicationHost::replyToTerminate`.
    virtual TerminateReply applicationShouldTerminate() = 0;
};

// What the shell asks of the desktop's application object: the single
// running instance that owns the main loop.
class ApplicationHost {
public:
    virtual ~ApplicationHost() = default;

    // Ends the main loop now.
    virtual void quit() = 0;
    // Answers an earlier "quit later": the program may now end.
    virtual void replyToTerminate(bool terminate) = 0;
    // Brings the program to the front, ignoring other programs.
    virtual void activate() = 0;
    // Keeps the system from sleeping while work runs; returns a token for
    // `uninhibit`, 0 when the desktop refused.
    virtual uint32_t inhibit(const std::string& reason) = 0;
    virtual void uninhibit(uint32_t token) = 0;
    // A modal alert; `done` runs when the student has dismissed it.
    virtual void runAlert(const std::string& message, const std::string& detail, std::function<void()> done) = 0;
    // A modal question with two buttons, `confirm` first; `done` gets true
    // when the student chose it.
    virtual void runQuestion(const std::string& message, const std::string& detail, const std::string& confirm,
                             const std::string& cancel, std::function<void(bool)> done)
    {
        (void)message, (void)detail, (void)confirm, (void)cancel;
        if (done)
            done(false);
    }
};

} // namespace orvel
