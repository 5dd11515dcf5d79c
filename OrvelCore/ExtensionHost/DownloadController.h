#pragma once

#include "OrvelCore/Platform/WebView.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvel {

// Saves what a web view downloads into the student's Downloads folder under
// a cleaned, unique name, and shows each finished file in the file manager.
// A window owns one (as a shared object) and hands it to its web view as the
// view's download delegate; a download that outlives the window finishes
// without being shown.
class DownloadController final : public DownloadDelegate {
public:
    using Reveal = std::function<void(const std::filesystem::path&)>;

    explicit DownloadController(Reveal reveal, std::filesystem::path folder = downloadsFolder());

    // DownloadDelegate
    std::optional<std::string> decideDestination(Id download, const std::string& suggestedName) override;
    void downloadFinished(Id download) override;
    void downloadFailed(Id download, const std::string& description) override;

    // Where each running download goes.
    const std::map<Id, std::filesystem::path>& destinations() const { return destinations_; }

    // The file name for a suggested one: "/" and ":" become "-" and control
    // characters go; a name of nothing but white space, "." or ".." becomes
    // "download". So a name never leaves the folder it is put in.
    static std::string cleanedName(const std::string& suggested);
    // The first free name: the candidate itself, else "name 2.ext",
    // "name 3.ext" ... up to 999, else the candidate. `taken` says whether a
    // name is in use by something other than a file (a running download).
    static std::filesystem::path unique(const std::filesystem::path& candidate,
                                        const std::function<bool(const std::filesystem::path&)>& taken = nullptr);
    // Where a download of `suggested` goes in `folder`.
    static std::filesystem::path destination(const std::string& suggested, const std::filesystem::path& folder);
    // The student's Downloads folder.
    static std::filesystem::path downloadsFolder();

private:
    Reveal reveal_;
    std::filesystem::path folder_;
    std::map<Id, std::filesystem::path> destinations_;
};

} // namespace orvel
