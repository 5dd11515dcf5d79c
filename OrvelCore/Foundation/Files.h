#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvel::files {

// The whole file as bytes; nothing when it does not exist or cannot be read.
std::optional<std::string> readText(const std::filesystem::path& path);

// Writes `contents` durably and atomically: into a temporary file beside the
// target with `mode`, flushed to disk, then renamed over the target, and the
// directory synced. Creates the parent directory (0700) when missing. On
// failure returns false and describes the error in `error`.
bool writeAtomically(const std::filesystem::path& path, const std::string& contents, mode_t mode,
                     std::string* error = nullptr);

// Renames a file aside to "<name>.corrupt-<timestamp>" and returns the new
// path, so that an unreadable file is kept rather than overwritten.
std::filesystem::path keepAside(const std::filesystem::path& path);

// Creates a directory and its parents; the last one gets `mode`, and an
// existing one is narrowed to it. Errors are returned, not thrown: `error`
// (when given) gets the system's reason.
bool makeDirectory(const std::filesystem::path& path, mode_t mode, std::string* error = nullptr);

// Makes `path` as `makeDirectory` does and checks that files can be made in
// it. Nothing when it can be used; otherwise a sentence that names the
// folder and why, for a person to act on (a file in the way is named).
std::optional<std::string> prepareDirectory(const std::filesystem::path& path, mode_t mode);

} // namespace orvel::files
