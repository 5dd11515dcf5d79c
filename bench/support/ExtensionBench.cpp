/*
 * Builds a small extension in a temporary folder, runs it in real web views and times the calls
 * its page makes to the native side. The constructor writes the files and makes the web
 * environment, start() creates the runtime, openPage() needs that runtime, and callGaps() needs
 * that page. Waiting is done by running the main loop until a condition holds or a time limit
 * passes. While callGaps() runs, it shares the operation name and the list of arrival times with
 * the page's message handler.
 */
#include "bench/support/ExtensionBench.h"

#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Shell/AppResources.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvel::bench {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

ExtensionBench::ExtensionBench(const std::string& backgroundScript, const DevelopmentTrust& trust)
{
    char tmpl[] = "/tmp/orvel-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    dir_ = tmpl;
    write(dir_ / "Extension" / "manifest.json",
          R"({"manifest_version":3,"name":"Bench","version":"1.0.0","background":{"service_worker":"bg.js"},)"
          R"("content_security_policy":{"extension_pages":"script-src 'self'; object-src 'self'"}})");
    write(dir_ / "Extension" / "bg.js", backgroundScript);
    write(dir_ / "Extension" / "page.html", "<!doctype html><meta charset=\"utf-8\"><title>page</title>");
    // The host scripts beside this binary (its build's share/orvel), so that
    // a copy of an earlier build, kept to compare with, runs its own scripts.
    fs::path host = AppResources::hostFolder();
    fs::create_directories(dir_ / "Host");
    for (const auto& entry : fs::directory_iterator(host))
        fs::copy(entry.path(), dir_ / "Host" / entry.path().filename());
    environment_ = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir_ / "data", dir_ / "cache"}, trust);
    factory_ = std::make_unique<LinuxWebViewFactory>(*environment_);
}

ExtensionBench::~ExtensionBench()
{
    // Each object goes before those it was built from: page and runtime use the factory, and the
    // factory the environment. The folder goes last, as the environment's data and cache folders
    // lie in it.
    page_.reset();
    runtime_.reset();
    factory_.reset();
    environment_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::optional<double> ExtensionBench::start(NetHandoff* proxy)
{
    runtime_ = std::make_unique<ExtensionRuntime>(storage_, defaults_, *factory_,
                                                  ExtensionRuntime::Resources{dir_ / "Extension", dir_ / "Host"},
                                                  nullptr, proxy);
    auto t0 = Clock::now();
    runtime_->start();
    if (!runMainLoopUntil([&] { return runtime_->backgroundReady(); }, std::chrono::seconds(60)))
        return std::nullopt;
    return ms(Clock::now() - t0);
}

bool ExtensionBench::openPage()
{
    page_ = factory_->makeWebView(runtime_->extensionConfiguration("page"));
    runtime_->attachBridge(*page_);
    runtime_->addPage(*page_);
    // Every call of the page is stamped as it arrives, then handled as usual.
    auto bridge = page_->onScriptMessage;
    page_->onScriptMessage = [this, bridge](const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply) {
        // The name is empty except while callGaps() waits, so messages sent during page load are
        // passed on without a stamp.
        if (!stampedOp_.empty() && json::stringOr(body, "op") == stampedOp_)
            arrivals_.push_back(Clock::now());
        bridge(body, world, std::move(reply));
    };
    bool loaded = false;
    page_->onLoadFinished = [&] { loaded = true; };
    page_->load("orvel-ext://extension/page.html");
    bool ok = runMainLoopUntil([&] { return loaded; }, std::chrono::seconds(60));
    // The handler refers to the local `loaded`, so it must be gone before this function returns.
    page_->onLoadFinished = nullptr;
    return ok;
}

ScriptResult ExtensionBench::call(WebView& view, const std::string& body, const Json& arguments)
{
    std::optional<ScriptResult> result;
    view.callAsyncFunction(body, arguments, ContentWorld::page, [&](ScriptResult r) { result = std::move(r); });
    runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(300));
    // A timeout comes back as an error, so callGaps() reports it like a failed script.
    return result.value_or(ScriptResult{std::nullopt, "timed out"});
}

std::optional<std::vector<double>> ExtensionBench::callGaps(const std::string& op, const std::string& body,
                                                            const Json& arguments, size_t warmup)
{
    arrivals_.clear();
    stampedOp_ = op;
    ScriptResult r = call(*page_, body, arguments);
    stampedOp_.clear();
    if (r.error || !r.value) {
        std::fprintf(stderr, "%s calls failed: %s\n", op.c_str(), r.error.value_or("no result").c_str());
        return std::nullopt;
    }
    // Gaps need one arrival more than calls: 2011 arrivals with a warmup of 10 leave 2000 gaps.
    return gaps(arrivals_, warmup);
}

} // namespace orvel::bench
