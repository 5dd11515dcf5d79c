#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace orvel::test {

// A fresh directory removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Everything written to standard error while `fn` runs.
std::string captureStderr(const std::function<void()>& fn);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Pumps the default main context until `condition` holds (at most `ms`).
bool pumpUntil(const std::function<bool()>& condition, int ms = 5000);
// Pumps the default main context for `ms` milliseconds.
void pumpFor(int ms);

// A loopback TCP port that nothing listens on right now (taken from the
// system and let go), for addresses that must refuse connections. Ports the
// web engine refuses on its own (9, 1, ...) would not show a network failure.
int closedLoopbackPort();

} // namespace orvel::test
