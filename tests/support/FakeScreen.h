/*
 * Lets a test script the desktop by setting public fields, which the service interfaces then read
 * back on each call. Calls worth checking are counted or logged, so a test can also see what was
 * asked for and how often. Accessible windows are trees of FakeNode, which the test owns and may
 * keep changing, while FakeAxNode is the short-lived view of one node that a walk receives.
 * FakeScreen holds one of each service and bundles them; FakePanel is made separately because it
 * needs an event log to write to.
 */
#pragma once

// Fakes of the desktop services behind "Ask About My Screen".
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Platform/ScreenServices.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvel::test {

struct FakeApplications : FrontApplications {
    std::optional<RunningApp> front;
    std::vector<RunningApp> running;
    int self = 100;
    std::vector<std::function<void(const RunningApp&)>> handlers;

    std::optional<RunningApp> frontmost() override { return front; }
    std::optional<RunningApp> application(int pid) override
    {
        for (const auto& app : running)
            if (app.pid == pid)
                return app;
        return std::nullopt;
    }
    // Compares the whole record with RunningApp's own equality, while application() matches on the
    // pid alone. The two can therefore disagree about an app whose pid is listed with other
    // details.
    bool isRunning(const RunningApp& app) override
    {
        for (const auto& other : running)
            if (other == app)
                return true;
        return false;
    }
    int selfPid() override { return self; }
    void onActivated(std::function<void(const RunningApp&)> handler) override { handlers.push_back(std::move(handler)); }
    // Another program (or this one) becomes the front one.
    void activate(const RunningApp& app)
    {
        // Set before the handlers run, so a handler that calls frontmost() already gets the new
        // app. The running list is left alone: a test that wants application() to find this app
        // must add it there itself.
        front = app;
        for (auto& handler : handlers)
            handler(app);
    }
};

// An accessible element with fixed answers.
struct FakeNode {
    AxRole role = AxRole::other;
    std::optional<std::string> name, description, text, selection, document;
    bool active = false, showing = true, visible = true, focused = false, defaultButton = false;
    std::vector<std::shared_ptr<FakeNode>> children;
    int* visits = nullptr;

    static std::shared_ptr<FakeNode> make(AxRole role, std::optional<std::string> text = {},
                                          std::optional<std::string> name = {})
    {
        auto node = std::make_shared<FakeNode>();
        node->role = role;
        node->text = std::move(text);
        node->name = std::move(name);
        return node;
    }
    // Returns the child, not this node, so a test can keep a handle to it and change it later.
    // Chained calls thus go one level deeper each time.
    std::shared_ptr<FakeNode> add(std::shared_ptr<FakeNode> child)
    {
        children.push_back(child);
        return child;
    }
};

// Shares ownership of the node and copies nothing from it, so an answer reflects the node's fields
// at the moment of the call.
struct FakeAxNode : AxNode {
    std::shared_ptr<FakeNode> node;
    std::function<void()> onRole;
    explicit FakeAxNode(std::shared_ptr<FakeNode> n, std::function<void()> touch = {})
        : node(std::move(n)), onRole(std::move(touch)) {}
    AxRole role() override
    {
        // Runs before the role is read, which lets a test change the tree in the middle of a walk
        // and have this very answer show the change.
        if (onRole)
            onRole();
        return node->role;
    }
    std::optional<std::string> name() override { return node->name; }
    std::optional<std::string> description() override { return node->description; }
    std::optional<std::string> text() override { return node->text; }
    std::optional<std::string> selectedText() override { return node->selection; }
    std::optional<std::string> documentURL() override { return node->document; }
    bool isActive() override { return node->active; }
    bool isShowing() override { return node->showing; }
    bool isVisible() override { return node->visible; }
    bool isFocused() override { return node->focused; }
    bool isDefault() override { return node->defaultButton; }
    int childCount() override { return static_cast<int>(node->children.size()); }
    std::unique_ptr<AxNode> child(int index) override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The hook is passed down, so it fires for role() calls anywhere below the node it was
        // given to.
        return std::make_unique<FakeAxNode>(node->children[static_cast<size_t>(index)], onRole);
    }
};

struct FakeAccessibility : AccessibilityService {
    std::map<int, std::vector<std::shared_ptr<FakeNode>>> windows;
    int calls = 0;
    Task<void> withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job) override
    {
        ++calls;
        std::vector<std::unique_ptr<AxNode>> nodes;
        // Indexing with an unknown pid adds an empty entry, so the job still runs and simply gets
        // no windows. The wrappers belong to this coroutine: those the job doesn't move out are
        // destroyed with it.
        for (auto& window : windows[pid])
            nodes.push_back(std::make_unique<FakeAxNode>(window));
        job(nodes);
        co_return;
    }
};

struct FakeCapture : WindowCapture {
    std::vector<CapturableWindow> list;
    bool fail = false;
    int captures = 0;
    // The pid is ignored; the same list is given for any process.
    Task<std::vector<CapturableWindow>> windows(int pid) override { co_return list; }
    Task<WindowPicture> capture(CapturableWindow window) override
    {
        // Counted before the failure check, so failed attempts are included. On success the
        // picture repeats the window's width and height and its third member stays empty.
        ++captures;
        if (fail)
            throw RuntimeError("The window could not be pictured.");
        co_return WindowPicture{window.width, window.height, {}};
    }
};

struct FakeRecognizer : TextRecognizer {
    std::string text;
    int calls = 0;
    Task<std::string> recognize(WindowPicture picture) override
    {
        ++calls;
        co_return text;
    }
};

// Prompting and requesting only add to the log, in call order. They grant nothing: the answers
// stay as they are until the test changes the flags.
struct FakePermissions : ScreenPermissions {
    bool see = true, trusted = true, capture = true;
    std::vector<std::string> calls;
    bool canSeeOtherWindows() override { return see; }
    bool accessibilityTrusted() override { return trusted; }
    void promptAccessibility() override { calls.push_back("prompt"); }
    bool screenCaptureAllowed() override { return capture; }
    void requestScreenCapture() override { calls.push_back("request"); }
    void openSettings(const std::string& anchor) override { calls.push_back("settings:" + anchor); }
};

struct FakeHotKeys : HotKeys {
    // Ties the registration to the lifetime of the grab: destroying it removes the handler, after
    // which press() with that keysym returns false. It keeps a plain pointer to its owner, so the
    // FakeHotKeys must outlive its grabs.
    struct Grab : HotKeyGrab {
        FakeHotKeys* owner;
        uint32_t keysym;
        Grab(FakeHotKeys* o, uint32_t k) : owner(o), keysym(k) {}
        ~Grab() override { owner->pressedBy.erase(keysym); }
    };
    std::map<uint32_t, std::function<void()>> pressedBy;
    std::vector<uint32_t> taken; // held by another program
    std::unique_ptr<HotKeyGrab> grab(const KeyChord& chord, std::function<void()> pressed) override
    {
        for (auto k : taken)
            if (k == chord.keysym)
                return nullptr;
        // Only the keysym serves as the key, so a second chord with the same keysym replaces the
        // handler of the first.
        pressedBy[chord.keysym] = std::move(pressed);
        return std::make_unique<Grab>(this, chord.keysym);
    }
    // Runs the handler inline and returns true once it has finished; false means nothing holds
    // that keysym.
    bool press(uint32_t keysym)
    {
        auto it = pressedBy.find(keysym);
        if (it == pressedBy.end())
            return false;
        it->second();
        return true;
    }
};

struct FakePanel : ScreenPanel {
    // Not owned. The log is supplied from outside, so panel events can be ordered against whatever
    // else is written to it.
    std::vector<std::string>* events;
    bool visible = false;
    explicit FakePanel(std::vector<std::string>* e) : events(e) {}
    void present() override
    {
        visible = true;
        events->push_back("panel:present");
    }
    void hide() override
    {
        visible = false;
        events->push_back("panel:hide");
    }
    bool isVisible() const override { return visible; }
};

// All of the above, as the controller takes them.
struct FakeScreen {
    FakeApplications apps;
    FakeAccessibility accessibility;
    FakeCapture capture;
    FakeRecognizer recognizer;
    FakePermissions permissions;
    FakeHotKeys hotKeys;
    ScreenServices services() { return ScreenServices{apps, accessibility, capture, recognizer, permissions, hotKeys}; }
};

} // namespace orvel::test
