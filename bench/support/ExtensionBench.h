// A temporary extension (a manifest, the given background script and one
// page) with the real host scripts, run by the real runtime in WebKitGTK
// views, and one extension page whose bridge calls are stamped as they
// arrive. Needs a display (run the bench in scripts/desktop-session).
#pragma once

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "bench/support/BenchFigures.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::bench {

class ExtensionBench {
public:
    explicit ExtensionBench(const std::string& backgroundScript, const DevelopmentTrust& trust = {});
    ~ExtensionBench();
    ExtensionBench(const ExtensionBench&) = delete;
    ExtensionBench& operator=(const ExtensionBench&) = delete;

    WebEnvironment& environment() { return *environment_; }
    LinuxWebViewFactory& factory() { return *factory_; }
    ExtensionRuntime& runtime() { return *runtime_; }
    WebView& page() { return *page_; }

    // Starts the runtime (`proxy` serves the pages' network requests) and
    // waits for "host.ready"; the time it took, or nothing when it never came.
    std::optional<double> start(NetHandoff* proxy = nullptr);
    // Opens the extension page and waits until it has loaded.
    bool openPage();

    // Runs an async function body in `view` and waits for its result.
    static ScriptResult call(WebView& view, const std::string& body, const Json& arguments = Json::object());

    // Runs `body` in the page, which makes bridge calls named `op` back to
    // back, and returns the gaps between their arrivals after the first
    // `warmup`: each gap is one whole call, timed at the native side.
    // Nothing (and a line on stderr) when the body failed.
    std::optional<std::vector<double>> callGaps(const std::string& op, const std::string& body, const Json& arguments,
                                                size_t warmup);

private:
    std::filesystem::path dir_;
    std::unique_ptr<WebEnvironment> environment_;
    std::unique_ptr<LinuxWebViewFactory> factory_;
    ExtensionStorage storage_{std::nullopt, std::nullopt};
    Settings defaults_;
    std::unique_ptr<ExtensionRuntime> runtime_;
    std::unique_ptr<WebView> page_;
    std::string stampedOp_;
    std::vector<Clock::time_point> arrivals_;
};

} // namespace orvel::bench
