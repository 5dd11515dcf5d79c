#include "OrvelCore/Foundation/Log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace orvel {

void Log::write(std::string_view level, std::string_view message) noexcept
{
    try {
        std::string line;
        line.reserve(10 + level.size() + 2 + message.size() + 1);
        line.append("[Orvel] ").append(level).append(": ").append(message).push_back('\n');
        // One write call per line, so that lines from several threads never
        // interleave; only a short write or an interruption continues it.
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace orvel
