#pragma once

#include "OrvelCore/Foundation/Json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvel {

// The program's small preferences ("user defaults"): one JSON object whose
// values keep their JSON types, kept in $XDG_CONFIG_HOME/Orvel/defaults.json
// and rewritten atomically after every change. A store made without a file
// lives in memory only (tests).
class Settings {
public:
    explicit Settings(std::optional<std::filesystem::path> file = std::nullopt);

    // The store of the running program.
    static Settings& standard();
    static std::filesystem::path standardFile();

    std::optional<Json> value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    bool boolean(const std::string& key, bool fallback = false) const;

    void set(const std::string& key, Json value);
    void remove(const std::string& key);

    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    void load();
    void save() const;

    std::optional<std::filesystem::path> file_;
    Json values_ = Json::object();
};

} // namespace orvel
