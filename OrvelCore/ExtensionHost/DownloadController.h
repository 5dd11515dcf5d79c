#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace orvel {

// Saves what a web view downloads into the student's Downloads folder under
// a cleaned, unique name.
class DownloadController {
public:
    // The file name for a suggested one: "/" and ":" become "-"; a name of
    // nothing but white space becomes "download".
    static std::string cleanedName(const std::string& suggested);
    // The first free name: the candidate itself, else "name 2.ext",
    // "name 3.ext" ... up to 999, else the candidate.
    static std::filesystem::path unique(const std::filesystem::path& candidate);
    // Where a download of `suggested` goes in `folder`.
    static std::filesystem::path destination(const std::string& suggested, const std::filesystem::path& folder);
    // The student's Downloads folder.
    static std::filesystem::path downloadsFolder();
};

} // namespace orvel
