#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"

namespace orvel {

std::unique_ptr<WebView> LinuxWebViewFactory::makeWebView(const WebViewConfiguration& configuration)
{
    bool extension = configuration.context == WebViewConfiguration::Context::extension;
    auto view = std::make_unique<LinuxWebView>(
        configuration,
        environment_.context(extension ? WebEnvironment::Context::extension : WebEnvironment::Context::app),
        environment_.networkSession());
    if (extension)
        environment_.markExtensionView(view->webKitView(), view->id());
    return view;
}

} // namespace orvel
