// The developer probe's channel over a fake program and a temporary folder:
// which files it takes and in what order, its replies and error texts, the
// eval and snapshot commands, and the checks that keep the folder private.
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Settings/DebugProbe.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace orvel;
using test::FakeWebView;

namespace {

// A window that is on screen or not, and pictures itself as `picture`.
struct ShownWindow : Window {
    bool visible = true;
    // The hex escape ends at P, which is not a hex digit, so the text starts with the single byte
    // 0x89. That byte on its own is not valid UTF-8, so a picture must travel as raw bytes.
    std::optional<std::string> picture = std::string("\x89PNG-window");
    void present() override { visible = true; }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setTitle(const std::string&) override {}
    void onClosed(std::function<void()>) override {}
    std::optional<std::string> snapshot() override { return visible ? picture : std::nullopt; }
};

// A web view whose pictures are answered at once, or held until `answer`.
struct PicturedView : FakeWebView {
    // A default configuration lets tests declare several views in one line without arguments.
    PicturedView() : FakeWebView(WebViewConfiguration{}) {}
    std::optional<std::string> picture = std::string("\x89PNG-view");
    bool hold = false;
    // A test moves a callback out of here to answer after the view is destroyed, or never calls it
    // at all.
    std::vector<std::function<void(std::optional<std::string>)>> held;
    int pictures = 0;
    void snapshot(std::function<void(std::optional<std::string>)> done) override
    {
        // Counted before the hold check, so zero means that no picture was asked for, not merely
        // that none was delivered.
        ++pictures;
        if (hold)
            held.push_back(std::move(done));
        else
            done(picture);
    }
};

// The program as the probe sees it.
struct FakeApp : DebugProbeApp {
    // The keys are out of alphabetical order at both levels, so the reply's text can show that
    // nested objects are sorted too.
    Json state = Json{{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}};
    // Holds plain pointers to views the tests own. Clearing the list is how a test says that a
    // view has closed, and it must happen before the view is destroyed.
    std::vector<DebugWebView> views;
    std::vector<DebugWindow> windows;
    std::vector<DebugNativeView> natives;
    std::vector<std::pair<std::string, std::optional<std::string>>> actions;
    // Actions named "hold" wait until this is resolved.
    std::optional<Completion<>> holding;

    Json debugState() override { return state; }
    std::vector<DebugWebView> debugWebViews() override { return views; }
    std::vector<DebugWindow> debugWindows() override { return windows; }
    std::vector<DebugNativeView> debugNativeViews() override { return natives; }
    Task<Json> debugAction(std::string name, std::optional<std::string> argument) override
    {
        // Recorded before any wait, so the list shows the order in which actions start, and an
        // action still on hold is already in it.
        actions.emplace_back(name, argument);
        if (name == "hold") {
            holding.emplace();
            // The coroutine awaits a local copy while the test resolves the member. This works
            // because both refer to the same completion.
            Completion<> wait = *holding;
            co_await wait;
        }
        co_return Json{{"ran", name}};
    }
};

class DebugProbeTest : public ::testing::Test {
protected:
    // The folder does not exist until the probe creates it, so files are dropped after this call.
    // It is not part of the fixture's set-up because some tests make the probe themselves, from
    // the environment or with another path.
    void start(DebugProbe::Options options = fastOptions())
    {
        probe = DebugProbe::make(directory.string(), app, alive, options);
        ASSERT_TRUE(probe);
    }
    static DebugProbe::Options fastOptions()
    {
        DebugProbe::Options options;
        // Short enough that the 100 ms waits below span about ten intervals. A test that expects
        // nothing to happen relies on that margin.
        options.interval = std::chrono::milliseconds(10);
        return options;
    }
    std::filesystem::path at(const std::string& name) const { return directory / name; }
    void drop(const std::string& name, const std::string& content) const
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // this returns. Binary mode keeps the byte counts exact for the size limit test.
        std::ofstream(at(name), std::ios::binary) << content;
    }
    // Content that must reach the file exactly as written, such as broken JSON, goes through the
    // string overload instead.
    void drop(const std::string& name, const Json& command) const { drop(name, command.dump()); }
    bool exists(const std::string& name) const { return std::filesystem::exists(at(name)); }
    // The reply in out-<id>.json, once it exists.
    Json reply(const std::string& id, int ms = 5000)
    {
        std::string name = "out-" + id + ".json";
        // Waiting for the probe to be idle as well means the command has fully ended, not just
        // that a file appeared. The reply is not deleted, so a reused id would return the old
        // answer at once; each command in a test needs its own id. On a timeout the returned text
        // names the missing file in the failed comparison.
        if (!test::pumpUntil([&] { return exists(name) && !probe->busy(); }, ms))
            return Json("no reply in " + name);
        return json::parse(files::readText(at(name)).value_or(""));
    }
    Json ask(const std::string& id, const Json& command)
    {
        drop("cmd-" + id + ".json", command);
        return reply(id);
    }

    test::TempDir dir;
    // A child of the temporary folder that is not created here, so a test can see whether the
    // probe made it and with which mode.
    std::filesystem::path directory = dir / "probe";
    FakeApp app;
    // Stands for the program's lifetime: resetting it tells the probe that the app is gone,
    // although the fixture's object still exists.
    std::shared_ptr<int> alive = std::make_shared<int>(1);
    // Declared last, so this handle is released first, before the app and the temporary folder.
    std::shared_ptr<DebugProbe> probe;
};

Json error(const std::string& text) { return Json{{"error", text}}; }

} // namespace

TEST_F(DebugProbeTest, OffWithoutTheVariable)
{
    // Unset and empty must both mean off. The cast gives both list elements one type; a bare
    // nullptr beside a string literal would not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        test::ScopedEnv env(DebugProbe::variable, value);
        std::shared_ptr<DebugProbe> made;
        std::string log = test::captureStderr([&] { made = DebugProbe::fromEnvironment(app, alive); });
        EXPECT_FALSE(made);
        EXPECT_EQ(log, "");
    }
    // Being off also means leaving no trace on disk.
    EXPECT_FALSE(std::filesystem::exists(directory));

    test::ScopedEnv env(DebugProbe::variable, directory.c_str());
    std::string log = test::captureStderr([&] { probe = DebugProbe::fromEnvironment(app, alive, fastOptions()); });
    ASSERT_TRUE(probe);
    EXPECT_EQ(log, "[Orvel] warn: Debug probe listening in " + directory.string() + "\n");
    struct stat info {};
    // lstat does not follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DebugProbeTest, RelativeDirectoryAndEscapedLogLine)
{
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::string log = test::captureStderr([&] { probe = DebugProbe::make("rel\ndir", app, alive, fastOptions()); });
    // Restored before the assertions, so a failure cannot leave later tests in the temporary
    // folder. It also shows that the relative path was resolved when the probe was made, not when
    // it is asked for.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->directory(), dir.path() / "rel\ndir");
    // One line, whatever the value holds.
    EXPECT_EQ(log, "[Orvel] warn: Debug probe listening in rel\\ndir\n");
}

TEST_F(DebugProbeTest, CommandsRunOneAtATimeInNameOrder)
{
    start();
    // cmd-10 sorts before cmd-9, and cmd-9 waits while cmd-10 runs.
    drop("cmd-9.json", Json{{"cmd", "action"}, {"name", "nine"}});
    // Dropped second, with no pumping in between, so the order of arrival cannot explain why it
    // runs first.
    drop("cmd-10.json", Json{{"cmd", "action"}, {"name", "hold"}});
    // Once this is set, cmd-10 has started and is suspended inside the action.
    ASSERT_TRUE(test::pumpUntil([&] { return app.holding.has_value(); }));
    test::pumpFor(100);
    EXPECT_TRUE(probe->busy());
    EXPECT_FALSE(exists("cmd-10.json")) << "taken and removed before it runs";
    EXPECT_TRUE(exists("cmd-9.json")) << "nothing is read ahead";
    EXPECT_FALSE(exists("out-10.json"));
    app.holding->resolve();
    EXPECT_EQ(reply("10"), Json({{"ran", "hold"}}));
    EXPECT_EQ(reply("9"), Json({{"ran", "nine"}}));
    ASSERT_EQ(app.actions.size(), 2u);
    EXPECT_EQ(app.actions[0].first, "hold");

    // The empty id.
    EXPECT_EQ(ask("", Json{{"cmd", "state"}}), app.state);
}

TEST_F(DebugProbeTest, OnlyCommandFilesAreTaken)
{
    start();
    // Each name misses the pattern in one way: wrong extension, text before the prefix, a reply's
    // own name, a further suffix, a leading dot, no hyphen, upper case. Taking out-*.json would
    // make the probe read its own replies as commands.
    const std::vector<std::string> others = {"cmd-a.txt", "x-cmd-a.json", "out-a.json", "cmd-a.json.tmp",
                                             ".cmd-a.json", "cmd.json", "CMD-a.json"};
    for (const auto& name : others)
        drop(name, Json{{"cmd", "action"}, {"name", name}});
    // The answer proves that the folder was read while the other names were in it; the wait after
    // it gives the probe more rounds to take one wrongly.
    EXPECT_EQ(ask("z", Json{{"cmd", "state"}}), app.state);
    test::pumpFor(100);
    for (const auto& name : others)
        EXPECT_TRUE(exists(name)) << name;
    EXPECT_TRUE(app.actions.empty());
}

TEST_F(DebugProbeTest, ErrorTable)
{
    start();
    // Content without a string under "cmd" counts as an empty command name, so the error ends in a
    // space. Names are case-sensitive. A missing target means "main", which fails here because the
    // app lists no views. An action without a name still runs, with an empty one.
    struct Case {
        const char* content;
        Json reply;
    } cases[] = {
        {"[1, 2]", error("unknown command ")},
        {"not json", error("unknown command ")},
        {"", error("unknown command ")},
        {"{}", error("unknown command ")},
        {R"({"cmd": 5})", error("unknown command ")},
        {R"({"cmd": "dance"})", error("unknown command dance")},
        {R"({"cmd": "State"})", error("unknown command State")},
        {R"({"cmd": "eval", "target": "canvas7", "js": "return 1"})", error("no such web view")},
        {R"({"cmd": "eval", "js": "return 1"})", error("no such web view")}, // no "main" here
        {R"({"cmd": "action"})", Json{{"ran", ""}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "e" + std::to_string(n++);
        drop("cmd-" + id + ".json", std::string(c.content));
        EXPECT_EQ(reply(id), c.reply) << c.content;
        // A command that fails is removed as well, otherwise it would be answered again in the
        // next round.
        EXPECT_FALSE(exists("cmd-" + id + ".json")) << c.content;
    }
    // A wrong type counts as absent: no argument.
    EXPECT_EQ(ask("arg", Json{{"cmd", "action"}, {"name", "x"}, {"arg", 3}}), Json({{"ran", "x"}}));
    ASSERT_FALSE(app.actions.empty());
    EXPECT_EQ(app.actions.back().second, std::nullopt);

    // Once the program is gone, every command is answered "no app".
    alive.reset();
    // The probe itself keeps running and still writes replies; it just no longer asks the app for
    // its state.
    EXPECT_EQ(ask("gone", Json{{"cmd", "state"}}), error("no app"));
}

TEST_F(DebugProbeTest, RepliesArePrivateSortedAndIndented)
{
    start();
    EXPECT_EQ(ask("s", Json{{"cmd", "state"}}), app.state);
    std::string text = files::readText(at("out-s.json")).value_or("");
    // The comparison above has shown that the keys are present, so these positions are real ones.
    // Only the raw text can show order and indentation, which parsing discards.
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("\"c\""), text.find("\"d\""));
    EXPECT_NE(text.find("\n  \"a\""), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(at("out-s.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing is left beside the reply.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        EXPECT_EQ(entry.path().filename(), "out-s.json");

    // A reply over a planted link replaces the link, not what it points to.
    drop("target.txt", std::string("keep"));
    std::filesystem::create_symlink(at("target.txt"), at("out-l.json"));
    drop("cmd-l.json", Json{{"cmd", "state"}});
    // This wait is needed because the existence check follows links: out-l.json already leads to
    // target.txt, so reply() alone would read "keep" before the command had run.
    EXPECT_TRUE(test::pumpUntil([&] { return !std::filesystem::is_symlink(at("out-l.json")); }));
    EXPECT_EQ(reply("l"), app.state);
    EXPECT_EQ(files::readText(at("target.txt")), "keep");

    // Text that is not UTF-8 is replaced, never a reason to answer nothing.
    app.state = Json{{"bad", std::string("\xff\xfe")}};
    // The bytes 0xff and 0xfe never occur in UTF-8. Only the key is checked afterwards, which
    // leaves the replacement text open.
    Json bad = ask("u", Json{{"cmd", "state"}});
    EXPECT_TRUE(bad.contains("bad")) << bad;
}

TEST_F(DebugProbeTest, EvalRunsInTheNamedViewAndWorld)
{
    FakeWebView main{WebViewConfiguration{}}, canvas{WebViewConfiguration{}};
    // Both views have no window, which does not matter to eval: it finds its view by name alone.
    app.views = {{"main", &main, nullptr, false}, {"canvas0", &canvas, nullptr, false}};
    start();
    auto answer = [](std::optional<Json> value, std::optional<std::string> error = std::nullopt) {
        // Captures by value, because the returned responder outlives this call and its arguments.
        return [value, error](const FakeWebView::Call&) {
            ScriptResult result;
            result.value = value;
            result.error = error;
            result.scriptError = error.has_value();
            return result;
        };
    };
    // The fake runs no script, so the text "2" is simply what it was told to answer. It must come
    // back as a string, not turned into a number.
    main.responder = answer(Json("2"));
    EXPECT_EQ(ask("1", Json{{"cmd", "eval"}, {"js", "return 1 + 1"}}), Json({{"result", "2"}}));
    ASSERT_EQ(main.calls.size(), 1u);
    // Looks for the script inside the body, so the probe may wrap it in code of its own.
    EXPECT_NE(main.calls[0].body.find("return 1 + 1"), std::string::npos);
    EXPECT_EQ(main.calls[0].world, ContentWorld::page);

    canvas.responder = answer(std::nullopt, std::string("Error: boom"));
    struct Case {
        const char* world;
        // Only the exact word "extension" selects that world. Any other spelling tried here, the
        // empty one included, falls back to the page instead of giving an error.
        ContentWorld expected;
    } worlds[] = {{"extension", ContentWorld::extension}, {"Extension", ContentWorld::page}, {"", ContentWorld::page}};
    int n = 0;
    for (const auto& w : worlds) {
        std::string id = "w" + std::to_string(n++);
        EXPECT_EQ(ask(id, Json{{"cmd", "eval"}, {"target", "canvas0"}, {"world", w.world}, {"js", "throw 1"}}),
                  error("Error: boom"));
        // The calls pile up over the loop, so the newest one belongs to this case.
        EXPECT_EQ(canvas.calls.back().world, w.expected) << w.world;
    }
}

TEST_F(DebugProbeTest, AViewThatClosesWhileItRunsAScriptEndsTheCommand)
{
    auto view = std::make_unique<FakeWebView>(WebViewConfiguration{});
    app.views = {{"canvas0", view.get(), nullptr, false}};
    start();
    drop("cmd-1.json", Json{{"cmd", "eval"}, {"target", "canvas0"}, {"js", "await new Promise(() => {})"}});
    // With no responder set, the fake keeps the call pending, which leaves the command running.
    ASSERT_TRUE(test::pumpUntil([&] { return view->pendingCalls.size() == 1; }));
    drop("cmd-2.json", Json{{"cmd", "state"}});
    test::pumpFor(100);
    EXPECT_TRUE(exists("cmd-2.json"));
    // The window closes: its view leaves the list and is gone.
    app.views.clear();
    // The call is moved out so that its callback survives the view and can be used late. Nothing
    // is pumped between clearing the list and destroying the view, so the probe cannot run while
    // the two disagree.
    auto call = std::move(view->pendingCalls.front());
    view->pendingCalls.clear();
    view.reset();
    // The callback has not been called yet, so the probe must have ended the command by noticing
    // that the view is gone. The error's wording is left open.
    Json first = reply("1");
    ASSERT_TRUE(first.contains("error")) << first;
    EXPECT_EQ(reply("2"), app.state);
    // A late answer changes nothing.
    call.done(ScriptResult{Json("late"), std::nullopt, false});
    test::pumpFor(50);
    EXPECT_EQ(reply("1"), first);
}

TEST_F(DebugProbeTest, SnapshotsNameOnlyTheFilesWritten)
{
    PicturedView main, background, popup, canvas, blank;
    ShownWindow mainWindow, canvasWindow, hiddenWindow, popupWindow;
    hiddenWindow.visible = false;
    popupWindow.visible = false;
    blank.picture = std::nullopt;
    // A view is pictured if its window is visible or its last field is true. So main, popup and
    // canvas1 are asked, and canvas1 then yields no file because its answer is empty.
    app.views = {
        {"main", &main, &mainWindow, false},
        {"background", &background, nullptr, false}, // never on screen
        {"popup", &popup, &popupWindow, true},       // pictured while closed
        {"canvas0", &canvas, &hiddenWindow, false},  // its window is hidden
        {"canvas1", &blank, &canvasWindow, false},   // no picture comes
    };
    ShownWindow settings;
    // The main window is listed here as well as behind the main view, and gives a separate picture
    // under each name.
    app.windows = {{"window", &mainWindow}, {"settingswindow", &settings}};
    app.natives = {{"signin", [] { return std::optional<std::string>("\x89PNG-native"); }},
                   {"screenpanel", [] { return std::optional<std::string>(); }}};
    start();

    Json files = ask("s", Json{{"cmd", "snapshot"}});
    auto path = [&](const std::string& view) { return at("snap-s-" + view + ".png").string(); };
    // The order is part of the check: views first, then windows, then native views, each in the
    // app's own order.
    EXPECT_EQ(files, Json({{"files", {path("main"), path("popup"), path("window"), path("settingswindow"),
                                      path("signin")}}}));
    // Views that are not on screen are never asked, rather than asked and their pictures thrown
    // away.
    EXPECT_EQ(background.pictures, 0);
    EXPECT_EQ(canvas.pictures, 0);
    EXPECT_EQ(files::readText(at("snap-s-main.png")), "\x89PNG-view");
    EXPECT_EQ(files::readText(at("snap-s-signin.png")), "\x89PNG-native");
    struct stat info {};
    ASSERT_EQ(::stat(at("snap-s-main.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(exists("snap-s-canvas1.png"));

    // A name too long for the file system is left out, not listed.
    std::string id(246, 'x'); // cmd-<id>.json is 255 bytes long
    EXPECT_EQ(ask(id, Json{{"cmd", "snapshot"}}), Json({{"files", Json::array()}}));
}

TEST_F(DebugProbeTest, AViewThatClosesWhileItIsPicturedIsLeftOut)
{
    auto view = std::make_unique<PicturedView>();
    view->hold = true;
    // Stays visible throughout, so the view qualifies for a picture and the window can still be
    // pictured after the view has gone.
    ShownWindow window;
    app.views = {{"canvas0", view.get(), &window, false}};
    app.windows = {{"window", &window}};
    start();
    drop("cmd-p.json", Json{{"cmd", "snapshot"}});
    ASSERT_TRUE(test::pumpUntil([&] { return view->held.size() == 1; }));
    app.views.clear();
    auto late = std::move(view->held.front());
    view.reset();
    // Losing one view does not fail the whole command: it goes on to the windows and lists what it
    // could write.
    EXPECT_EQ(reply("p"), Json({{"files", {at("snap-p-window.png").string()}}}));
    // The command has already been answered, so this late picture must not create a file that no
    // reply mentions.
    late(std::string("\x89PNG"));
    test::pumpFor(50);
    EXPECT_FALSE(exists("snap-p-canvas0.png"));
}

TEST_F(DebugProbeTest, RefusesADirectoryOthersCouldWrite)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* because;
    } cases[] = {
        {"a symbolic link",
         [&](const std::filesystem::path& p) {
             // The link's target is private and owned by this user, so the link itself is the only
             // ground for refusal.
             std::filesystem::create_directory(dir / "real");
             ::chmod((dir / "real").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "real", p);
         },
         "it is a symbolic link"},
        {"group-writable",
         [](const std::filesystem::path& p) {
             // The mode is set in a second step because the umask could strip the write bit when
             // the directory is created.
             std::filesystem::create_directory(p);
             ::chmod(p.c_str(), 0770);
         },
         "others may write to it"},
        {"world-writable",
         [](const std::filesystem::path& p) {
             // Mode 0707 gives the group nothing, so the bits for others must be enough on their
             // own to cause a refusal.
             std::filesystem::create_directory(p);
             ::chmod(p.c_str(), 0707);
         },
         "others may write to it"},
        {"a file",
         [](const std::filesystem::path& p) { std::ofstream(p) << "x"; },
         "it is not a directory"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto path = dir / ("case" + std::to_string(n++));
        c.make(path);
        std::shared_ptr<DebugProbe> made;
        std::string log = test::captureStderr([&] { made = DebugProbe::make(path.string(), app, alive); });
        EXPECT_FALSE(made) << c.what;
        // A refusal is one line in the log and an empty pointer, not an exception, so the program
        // can carry on without a probe.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << ": " << log;
        EXPECT_NE(log.find("[Orvel] warn: Debug probe not started: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.because), std::string::npos) << c.what << ": " << log;
    }
    // A directory of another user (only root can make one here).
    if (::geteuid() == 0) {
        auto path = dir / "theirs";
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), 0700);
        // With mode 0700 already set, ownership is the one thing left to object to.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        std::string log = test::captureStderr([&] { EXPECT_FALSE(DebugProbe::make(path.string(), app, alive)); });
        EXPECT_NE(log.find("it belongs to another user"), std::string::npos) << log;
    }
}

TEST_F(DebugProbeTest, PausesWhileTheDirectoryIsOpenToOthers)
{
    // The folder is private when the probe starts, so this covers the check made while it is
    // running.
    start();
    ::chmod(directory.c_str(), 0777);
    std::string log = test::captureStderr([&] {
        drop("cmd-1.json", Json{{"cmd", "state"}});
        test::pumpFor(200);
    });
    EXPECT_TRUE(exists("cmd-1.json")) << "not taken while others may write";
    // 200 ms is about twenty intervals, yet there is one line: the warning is given once for the
    // pause, not in every round.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Debug probe paused"), std::string::npos) << log;
    ::chmod(directory.c_str(), 0700);
    // Nothing new is dropped: the probe resumes by itself and takes the command that was left
    // waiting.
    EXPECT_EQ(reply("1"), app.state);
}

TEST_F(DebugProbeTest, UnusableCommandFilesAreAnsweredOnceAndNeverRun)
{
    start();
    // A FIFO would block a reader for good; a link leads outside.
    ASSERT_EQ(::mkfifo(at("cmd-fifo.json").c_str(), 0600), 0);
    // Its name lacks the cmd- prefix, so it can run only if the link is followed, and then
    // "linked" would show up among the actions.
    drop("elsewhere.json", Json{{"cmd", "action"}, {"name", "linked"}});
    std::filesystem::create_symlink(at("elsewhere.json"), at("cmd-link.json"));
    // Over the size limit by one byte, and exactly at it.
    const size_t limit = 1024 * 1024;
    std::string big = Json{{"cmd", "action"}, {"name", "big"}, {"pad", ""}}.dump();
    // Position size - 2 lies between the quotes of the empty "pad" value, so the padding keeps the
    // JSON valid and size is the only fault. Inserting limit + 1 - size characters makes the file
    // 1048577 bytes long.
    drop("cmd-big.json", big.insert(big.size() - 2, limit + 1 - big.size(), 'x'));
    std::string fits = Json{{"cmd", "action"}, {"name", "fits"}, {"pad", ""}}.dump();
    drop("cmd-fits.json", fits.insert(fits.size() - 2, limit - fits.size(), 'x'));
    // Confirms the padding sum, since the test is worthless if the file is a byte off the
    // boundary.
    ASSERT_EQ(std::filesystem::file_size(at("cmd-fits.json")), limit);
    // A directory of that name can be neither read nor removed (as a file).
    std::filesystem::create_directory(at("cmd-dir.json"));

    struct Case {
        const char* id;
        const char* error; // the start of the error text
    } cases[] = {
        {"big", "command file could not be read: it is larger than 1048576 bytes"},
        {"dir", "command file could not be read: it is not a regular file"},
        {"fifo", "command file could not be read: it is not a regular file"},
        {"link", "command file could not be read: it is a symbolic link"},
    };
    for (const auto& c : cases) {
        Json answer = reply(c.id);
        ASSERT_TRUE(answer.contains("error")) << c.id << ": " << answer;
        // rfind from position 0 can match only at the start, so the probe may add details after
        // the expected text.
        EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << c.id << ": " << answer;
    }
    EXPECT_EQ(reply("fits"), Json({{"ran", "fits"}}));
    for (const char* gone : {"cmd-big.json", "cmd-fifo.json", "cmd-link.json", "cmd-fits.json"})
        EXPECT_FALSE(exists(gone)) << gone;
    // Removing the link must leave the file it points to untouched.
    EXPECT_EQ(files::readText(at("elsewhere.json")), Json({{"cmd", "action"}, {"name", "linked"}}).dump());
    ASSERT_EQ(app.actions.size(), 1u) << "only the file that fits ran";

    // The one that stays is answered once, and later commands still run.
    std::filesystem::remove(at("out-dir.json"));
    // The old reply was deleted just before, so a second answer to cmd-dir would bring the file
    // back and be noticed below.
    EXPECT_EQ(ask("after", Json{{"cmd", "state"}}), app.state);
    test::pumpFor(100);
    EXPECT_FALSE(exists("out-dir.json"));
    EXPECT_TRUE(exists("cmd-dir.json"));
}
