#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvel {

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
