#pragma once

#include <functional>

namespace orvel {

// One press of a key or mouse button that reached the desktop while the
// computer-use agent works, as the student input watcher saw it.
struct StudentInput {
    enum class Kind { key, button };
    Kind kind = Kind::key;
    // The key was Escape.
    bool escape = false;
    // The program posted this event itself (it was found in the ledger of
    // posted events), so it is not the student's.
    bool ours = false;
    // The event went to one of the program's own windows (the key focus or
    // the window under the pointer is ours).
    bool toOwnWindow = false;
};

// Watches every key and button press on the desktop, whichever window gets
// it, and reports each one on the main thread.
class StudentInputSource {
public:
    virtual ~StudentInputSource() = default;
    // Begins reporting to `handler`; false when the desktop cannot be
    // watched (then nothing is reported). Replaces an earlier handler.
    virtual bool start(std::function<void(const StudentInput&)> handler) = 0;
    // Stops reporting; harmless when not started.
    virtual void stop() = 0;
};

} // namespace orvel
