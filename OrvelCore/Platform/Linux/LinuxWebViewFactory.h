#pragma once

#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Platform/WebView.h"

namespace orvel {

// Makes WebKitGTK views in the program's web environment: extension views in
// the extension context (and known to its scheme handler), the others in the
// app context.
class LinuxWebViewFactory final : public WebViewFactory {
public:
    explicit LinuxWebViewFactory(WebEnvironment& environment) : environment_(environment) {}
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    void setSchemeHandler(const SchemeRequestHandler* handler) override { environment_.setSchemeHandler(handler); }
    std::string userAgent(const WebViewConfiguration& configuration) override;
    void removeWebsiteData(const std::string& domain, std::function<void(size_t)> done) override;
    WebEnvironment& environment() { return environment_; }

private:
    WebEnvironment& environment_;
};

} // namespace orvel
