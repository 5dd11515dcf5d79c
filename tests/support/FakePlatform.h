#pragma once

#include "OrvelCore/Platform/Platform.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWebView.h"

#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

// A desktop without a display: windows and application calls are recorded
// in `events`, in the order they happened.
class FakePlatform : public Platform, public ApplicationHost {
public:
    struct FakeWindow : Window {
        FakePlatform* owner;
        std::string title;
        bool visible = false;
        std::function<void()> closed;
        FakeWindow(FakePlatform* o, std::string t) : owner(o), title(std::move(t)) {}
        void present() override;
        void hide() override { visible = false; }
        bool isVisible() const override { return visible; }
        void setTitle(const std::string& t) override { title = t; }
        void onClosed(std::function<void()> handler) override { closed = std::move(handler); }
        // The student closes the window.
        void close()
        {
            visible = false;
            if (closed)
                closed();
        }
    };

    ApplicationHost& application() override { return *this; }
    std::unique_ptr<Window> makeWindow(const WindowOptions& options) override;
    bool hasVisibleWindows() const override;
    std::shared_ptr<SecretStore> secretStore() override { return secrets; }
    WebViewFactory& webViews() override { return views; }

    void quit() override { events.push_back("quit"); quitCalled = true; }
    void replyToTerminate(bool terminate) override { events.push_back(terminate ? "terminate" : "cancel-terminate"); }
    void activate() override { events.push_back("activate"); }
    uint32_t inhibit(const std::string& reason) override;
    void uninhibit(uint32_t token) override;
    void runAlert(const std::string& message, const std::string& detail, std::function<void()> done) override;

    std::vector<std::string> events;
    std::vector<FakeWindow*> windows;
    uint32_t nextInhibit = 1;
    std::vector<uint32_t> activeInhibits;
    bool quitCalled = false;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeWebViewFactory views;
};

} // namespace orvel::test
