/*
 * Exercises a key-value store with a file-backed local area and a memory-only session area. A test
 * sets up the directory and the fake secret store, builds a store on them, changes it, and then
 * looks at the values, the delivered change sets, the file text and the keychain items. Loading
 * happens while the store is built, so files, keychain items and failures meant for the load must
 * be in place first, and a second store on the same directory stands for a restart. Writing is
 * delayed by a timer, so tests either call save() or pump the event loop until the timer has run.
 */
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Files.h"
#include "support/FakeSecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sys/stat.h>

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Area = ExtensionStorage::Area;
using test::FakeSecretStore;

// Used both to build the keychain wrapper and to look up items in the fake; the two must match or
// the lookups would find nothing.
constexpr const char* kService = "com.orvel.ai.mac";

// The member order matters: keychain is built from secrets, so secrets must be declared first.
// GoogleTest makes a new fixture for each test, so no file or secret carries over, and the members
// outlive stores held as locals of a test body.
struct StorageTest : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    Keychain keychain{kService, secrets};

    fs::path file() const { return dir / "extension-storage.json"; }
    // Each call loads afresh from the same directory and keychain, so a new store knows nothing of
    // an earlier one except what reached the disk or the secrets.
    std::unique_ptr<ExtensionStorage> make() { return std::make_unique<ExtensionStorage>(dir.path(), keychain); }
    // A file that cannot be read gives a marker that is not valid JSON, so a comparison with
    // expected contents fails with a readable message instead of throwing.
    std::string fileText() const { return files::readText(file()).value_or("<missing>"); }
    // The ASSERT returns from this helper only; after a failed write the calling test is marked as
    // failed but still runs on.
    void writeFile(const std::string& text) const { ASSERT_TRUE(files::writeAtomically(file(), text, 0600)); }
};

// Collects every delivery to an observer.
struct Recorder {
    // Holds copies, because the observer receives the change set by reference and the recorder is
    // read after the operation has ended.
    struct Delivery {
        StorageChanges changes;
        Area area;
    };
    std::vector<Delivery> deliveries;
    // The returned function keeps a pointer to this recorder, so the recorder must stay alive and
    // in place as long as the store can notify it.
    ExtensionStorage::Observer observer()
    {
        return [this](const StorageChanges& changes, Area area) { deliveries.push_back({changes, area}); };
    }
};

// Turns a change set into JSON so that it can be compared with a literal. A side that is absent is
// left out, whereas a stored JSON null stays visible: setting a new key to null gives {"newValue":
// null} without oldValue.
Json changeJson(const StorageChanges& changes)
{
    Json out = Json::object();
    for (const auto& [key, change] : changes) {
        Json record = Json::object();
        // Tests whether the optional holds something, not what the JSON is, so null, 0 and false
        // are still written out.
        if (change.newValue)
            record["newValue"] = *change.newValue;
        if (change.oldValue)
            record["oldValue"] = *change.oldValue;
        out[key] = record;
    }
    return out;
}

// Absent or null keys ask for the whole area, a string for one entry and an array for several,
// where non-strings and unknown names are skipped. An object names keys with their defaults; other
// JSON types select nothing.
TEST_F(StorageTest, GetAnswersEveryFormOfKeys)
{
    auto storage = make();
    storage->set(Area::local, Json::parse(R"({"a": 1, "b": "two", "c": {"x": [1, 2]}})").get<ExtensionStorage::Items>());

    struct Case {
        const char* keys; // JSON text, or nullptr for absent
        const char* expected;
    };
    // In the case {"a": 0, "x": 5} the stored a wins over its default, giving 1, while x is not
    // stored and takes 5.
    const Case cases[] = {
        {nullptr, R"({"a": 1, "b": "two", "c": {"x": [1, 2]}})"},
        {"null", R"({"a": 1, "b": "two", "c": {"x": [1, 2]}})"},
        {R"("b")", R"({"b": "two"})"},
        {R"("zz")", "{}"},
        {R"(["a", 3, "b", "zz", null])", R"({"a": 1, "b": "two"})"},
        {"[]", "{}"},
        {R"({"a": 0, "x": 5})", R"({"a": 1, "x": 5})"},
        {R"({"x": {"deep": true}})", R"({"x": {"deep": true}})"},
        {"{}", "{}"},
        {"3", "{}"},
        {"true", "{}"},
        {"0.5", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys ? c.keys : "<absent>");
        // Stays empty for the nullptr case, while the text "null" becomes an optional that holds a
        // JSON null. Both routes have to return the whole area.
        std::optional<Json> keys;
        if (c.keys)
            keys = Json::parse(c.keys);
        Json result = storage->get(Area::local, keys);
        EXPECT_TRUE(result.is_object());
        EXPECT_EQ(result, Json::parse(c.expected));
    }
    // The session area is separate and starts empty.
    EXPECT_EQ(storage->get(Area::session), Json::object());
    // A default is handed back even though the area holds nothing; the 1 stored under a in the
    // local area must not show through.
    EXPECT_EQ(storage->get(Area::session, Json::parse(R"({"a": 9})")), Json::parse(R"({"a": 9})"));
}

TEST_F(StorageTest, ChangeSetsOfSetRemoveAndClear)
{
    for (Area area : {Area::local, Area::session}) {
        SCOPED_TRACE(ExtensionStorage::name(area));
        auto storage = make();
        Recorder recorder;
        storage->addObserver(recorder.observer());

        storage->set(area, {{"a", 1}, {"b", "x"}});
        // Only a and c may be reported: b keeps its value, and c is new although its value is
        // null.
        storage->set(area, {{"a", 2}, {"b", "x"}, {"c", nullptr}});
        // The unknown zz is passed over and the repeated a counts once, so the delivery holds a
        // single entry with the old value 2.
        storage->remove(area, {"zz", "a", "a"});
        storage->clear(area);

        // Must stop the test on a mismatch, since the loop below indexes four deliveries.
        ASSERT_EQ(recorder.deliveries.size(), 4u);
        const char* expected[] = {
            R"({"a": {"newValue": 1}, "b": {"newValue": "x"}})",
            R"({"a": {"newValue": 2, "oldValue": 1}, "c": {"newValue": null}})",
            R"({"a": {"oldValue": 2}})",
            R"({"b": {"oldValue": "x"}, "c": {"oldValue": null}})",
        };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(changeJson(recorder.deliveries[i].changes), Json::parse(expected[i])) << "delivery " << i;
            EXPECT_EQ(recorder.deliveries[i].area, area);
        }
        EXPECT_EQ(storage->get(area), Json::object());
    }
}

TEST_F(StorageTest, SameValueIsNoChange)
{
    auto storage = make();
    storage->set(Area::local, {{"o", Json::parse(R"({"a": [1, {"b": 2, "c": 3}], "d": null})")}, {"n", 1}});
    // Clears the save that the first set scheduled; otherwise the later check could not tell
    // whether the no-change calls had scheduled one.
    storage->save();
    ASSERT_FALSE(storage->saveScheduled());
    Recorder recorder;
    storage->addObserver(recorder.observer());

    // The object has the same members in another order, at the top and inside the array, and must
    // still count as equal.
    storage->set(Area::local, {{"o", Json::parse(R"({"d": null, "a": [1, {"c": 3, "b": 2}]})")}, {"n", 1}});
    storage->remove(Area::local, {"missing"});
    storage->remove(Area::local, {});
    // Nothing was stored in the session area, so clearing it has no removals to report and
    // notifies nobody.
    storage->clear(Area::session);
    EXPECT_TRUE(recorder.deliveries.empty());
    EXPECT_FALSE(storage->saveScheduled());

    // Values of other JSON types are changes, even where they compare loosely.
    storage->set(Area::local, {{"n", true}});
    storage->set(Area::local, {{"n", "1"}});
    storage->set(Area::local, {{"n", Json::array({1})}});
    // The value goes from 1 to true, then to "1", then to [1]; each step changes the JSON type,
    // which makes three deliveries.
    EXPECT_EQ(recorder.deliveries.size(), 3u);
    EXPECT_TRUE(storage->saveScheduled());
}

// Member order inside objects is ignored but array order counts, and a number never equals a
// boolean, so 0 and false differ.
TEST(StorageSame, ComparesSortedSerialisations)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {R"({"x": 1, "y": 2})", R"({"y": 2, "x": 1})", true},
        {"1", "true", false},
        {"1", "1", true},
        {"null", "null", true},
        {R"("a")", R"("a")", true},
        {"[1, 2]", "[2, 1]", false},
        {"{}", "[]", false},
        {"0", "false", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(ExtensionStorage::same(Json::parse(c.a), Json::parse(c.b)), c.same);
    }
    // Values that cannot be written (invalid UTF-8) equal each other only.
    Json broken = std::string("\xff\xfe");
    // Serialising such a string is the hard case: the comparison has to give an answer for it
    // rather than fail.
    EXPECT_TRUE(ExtensionStorage::same(broken, broken));
    EXPECT_FALSE(ExtensionStorage::same(broken, "x"));
}

TEST_F(StorageTest, ObserversRunInOrderInsideTheOperation)
{
    auto storage = make();
    std::vector<std::string> calls;
    bool returned = false;
    for (const char* name : {"first", "second", "third"}) {
        // The name is captured by value because the loop variable is gone by the time the observer
        // runs. The store is captured as a raw pointer, which stays valid because storage outlives
        // the operations below.
        storage->addObserver([&, name, s = storage.get()](const StorageChanges& changes, Area) {
            EXPECT_FALSE(returned) << name << " was called after the operation returned";
            // The store already holds the new state.
            calls.push_back(std::string(name) + "=" + s->value("k").value_or("absent").dump());
        });
    }
    // The flag is still false while set() runs and turns true right after it, so a delivery put
    // off until later would trip the check in the observer.
    storage->set(Area::local, {{"k", "v"}});
    returned = true;
    EXPECT_EQ(calls, (std::vector<std::string>{"first=\"v\"", "second=\"v\"", "third=\"v\""}));

    // Needs resetting before the second operation, or the observers would report a late call
    // during remove().
    returned = false;
    calls.clear();
    storage->remove(Area::local, {"k"});
    returned = true;
    EXPECT_EQ(calls, (std::vector<std::string>{"first=\"absent\"", "second=\"absent\"", "third=\"absent\""}));
}

// Setting a makes the observer register a second one and then set b from inside the delivery. The
// nested change reaches both observers before the outer set() returns.
TEST_F(StorageTest, ObserversMayChangeTheStoreAndAddObservers)
{
    auto storage = make();
    Recorder late;
    std::vector<std::string> seen;
    bool added = false;
    storage->addObserver([&](const StorageChanges& changes, Area area) {
        for (const auto& entry : changes)
            seen.push_back(entry.first);
        // The observer runs twice, for a and for the nested b; without the guard the late recorder
        // would be registered a second time.
        if (!added) {
            added = true;
            storage->addObserver(late.observer());
        }
        // Ends the recursion: the nested change contains only b, so the observer does not set
        // anything again.
        if (changes.count("a"))
            storage->set(Area::local, {{"b", 1}});
    });
    storage->set(Area::local, {{"a", 1}});
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storage->value("b"), Json(1));
    // Added while the first change was delivered: sees the nested change
    // that came after it, not the one it was added in.
    ASSERT_EQ(late.deliveries.size(), 1u);
    EXPECT_EQ(late.deliveries[0].changes.count("b"), 1u);
}

TEST_F(StorageTest, ValuesSurviveARestartExactly)
{
    // Covers each JSON type, text beyond ASCII, a negative fraction and an integer that does not
    // fit in 32 bits.
    const Json values = Json::parse(R"({"s": "tök — ✓", "n": -12.5, "big": 12345678901234, "b": false,
        "z": null, "arr": [1, "two", [3]], "obj": {"k": {"deep": []}}})");
    {
        auto storage = make();
        storage->set(Area::local, values.get<ExtensionStorage::Items>());
        storage->set(Area::session, {{"only", "memory"}});
        // Must come before the scope ends, because destroying a store drops its pending save.
        storage->save();
    }
    auto storage = make();
    EXPECT_EQ(storage->get(Area::local), values);
    EXPECT_EQ(storage->get(Area::session), Json::object());
    EXPECT_EQ(storage->value("arr"), values["arr"]);
    EXPECT_FALSE(storage->value("only", Area::session));
}

TEST_F(StorageTest, FileIsCompactJsonPrivateToTheStudent)
{
    // Neither of the two directories exists yet, so saving also depends on the store creating the
    // whole path.
    const fs::path nested = dir / "support" / "Orvel";
    {
        ExtensionStorage storage(nested, keychain);
        // Given in the order b, a, u, the keys are expected in the file sorted as a, b, u and
        // without spaces.
        storage.set(Area::local, {{"b", Json::array({true, nullptr})}, {"a", 1}, {"u", "é"}});
        storage.save();
    }
    const fs::path path = nested / "extension-storage.json";
    EXPECT_EQ(files::readText(path), std::string(R"({"a":1,"b":[true,null],"u":"é"})"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps just the permission bits; st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The write helper creates the file with 0600, so chmod widens both modes first. One save has to
// narrow the existing file and its existing directory, not just new ones.
TEST_F(StorageTest, AnOlderFileWithWiderModesIsNarrowed)
{
    writeFile(R"({"a":1})");
    ::chmod(file().c_str(), 0644);
    ::chmod(dir.path().c_str(), 0755);
    auto storage = make();
    storage->set(Area::local, {{"a", 2}});
    storage->save();
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StorageTest, TheSecretKeyLivesInTheKeychainNeverInTheFile)
{
    {
        auto storage = make();
        storage->set(Area::local, {{"orvelAppToken", "tok-123"}, {"orvelUserId", "u1"}});
        // Checked before save(): the keychain is updated within set() itself and does not wait for
        // the delayed file write.
        EXPECT_EQ(secrets->peek(kService, "orvelAppToken"), "tok-123");
        storage->save();
        EXPECT_EQ(fileText(), R"({"orvelUserId":"u1"})");
    }
    {
        // After a restart the token is back, read from the keychain.
        auto storage = make();
        EXPECT_EQ(storage->value("orvelAppToken"), Json("tok-123"));
        EXPECT_EQ(storage->get(Area::local), Json::parse(R"({"orvelAppToken":"tok-123","orvelUserId":"u1"})"));

        storage->set(Area::local, {{"orvelAppToken", "tok-456"}});
        EXPECT_EQ(secrets->peek(kService, "orvelAppToken"), "tok-456");
        // Clearing the local area has to delete the keychain item as well, or the token would come
        // back at the next load.
        storage->clear(Area::local);
        EXPECT_FALSE(secrets->peek(kService, "orvelAppToken"));
        storage->save();
        EXPECT_EQ(fileText(), "{}");
    }
    // A third store confirms that the cleared token returns from neither the file nor the
    // keychain.
    auto storage = make();
    EXPECT_FALSE(storage->value("orvelAppToken"));
}

TEST_F(StorageTest, ANonTextTokenDeletesTheKeychainItemButStaysInMemory)
{
    for (const Json& value : {Json(5), Json(nullptr), Json::object({{"t", "x"}})}) {
        SCOPED_TRACE(value.dump());
        auto storage = make();
        // Puts an item into the keychain first, so that the next set has something to delete.
        storage->set(Area::local, {{"orvelAppToken", "text"}});
        ASSERT_TRUE(secrets->peek(kService, "orvelAppToken"));
        storage->set(Area::local, {{"orvelAppToken", value}});
        EXPECT_FALSE(secrets->peek(kService, "orvelAppToken"));
        EXPECT_EQ(storage->value("orvelAppToken"), value);
        storage->save();
        // The key is left out of the file whatever type its value has, so a number or an object
        // under it is not written either.
        EXPECT_EQ(fileText(), "{}");
    }
}

TEST_F(StorageTest, TheSessionAreaNeverTouchesKeychainOrFile)
{
    auto storage = make();
    // Emptied after the store is built, so that only calls made by the session operations below
    // can show up.
    secrets->calls.clear();
    storage->set(Area::session, {{"orvelAppToken", "session-token"}, {"k", 1}});
    storage->remove(Area::session, {"orvelAppToken"});
    EXPECT_TRUE(secrets->calls.empty());
    EXPECT_FALSE(storage->saveScheduled());
    EXPECT_FALSE(fs::exists(file()));
}

// The second case has a token in both places: "from-file" is discarded and "from-keychain" is the
// value returned.
TEST_F(StorageTest, ATokenFoundInTheFileIsDroppedNotTakenOver)
{
    struct Case {
        std::optional<std::string> inKeychain;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},         // dropped: the keychain stays empty
        {"from-keychain", "from-keychain"}, // the keychain's item counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.value_or("none"));
        // The fixture is shared by both rounds, so the item of an earlier round has to go.
        secrets->items.clear();
        if (c.inKeychain)
            keychain.set(std::string_view(*c.inKeychain), "orvelAppToken");
        writeFile(R"({"orvelAppToken":"from-file","x":1})");

        auto storage = make();
        EXPECT_EQ(storage->value("orvelAppToken"), c.expected ? std::optional<Json>(*c.expected) : std::nullopt);
        EXPECT_EQ(storage->value("x"), Json(1));
        EXPECT_EQ(secrets->peek(kService, "orvelAppToken"), c.expected);
        // The clear-text copy is gone from the disk at once.
        EXPECT_EQ(fileText(), R"({"x":1})");
    }
}

TEST_F(StorageTest, ATokenInTheFileIsDroppedEvenWhenTheKeychainFails)
{
    writeFile(R"({"orvelAppToken":"from-file"})");
    // Set before the store is built so that the failure hits the load. Removing the token from the
    // file must not depend on a working keychain.
    secrets->failWith = SecretStoreError{SecretStoreError::Kind::unavailable, 1, "no service"};
    std::unique_ptr<ExtensionStorage> storage;
    test::captureStderr([&] { storage = make(); });
    EXPECT_FALSE(storage->value("orvelAppToken"));
    EXPECT_EQ(fileText(), "{}");
}

TEST_F(StorageTest, TextThatIsNotUtf8DoesNotStopLaterSaves)
{
    auto storage = make();
    std::string log = test::captureStderr([&] {
        storage->set(Area::local, {{"bad", std::string("caf\xe9 \xff")}});
        storage->save();
        storage->set(Area::local, {{"good", 1}});
        storage->save();
    });
    EXPECT_EQ(log, "");
    // The two bytes 0xE9 and 0xFF are each replaced by U+FFFD, written as EF BF BD, while the rest
    // of the text and the later key are kept.
    EXPECT_EQ(fileText(), "{\"bad\":\"caf\xEF\xBF\xBD \xEF\xBF\xBD\",\"good\":1}");
    // The file reads back.
    storage.reset();
    auto again = make();
    EXPECT_EQ(again->value("good"), Json(1));
}

TEST_F(StorageTest, TemporariesOfAnInterruptedSaveAreRemovedAtLoad)
{
    writeFile(R"({"x":1})");
    // What a save killed between write and rename leaves behind, next to
    // files that only look alike.
    const char* leftovers[] = {".extension-storage.json.a1B2c3", ".extension-storage.json.XXXXXX"};
    // A leftover is recognised by a leading dot, the storage file's name, another dot and six more
    // characters. These differ in one point or more: eight characters at the end, no leading dot,
    // or another name.
    const char* others[] = {".extension-storage.json.toolong7", "extension-storage.json.a1B2c3", ".other.json.a1B2c3",
                            "notes.txt"};
    for (const char* name : leftovers)
        ASSERT_TRUE(files::writeAtomically(dir / name, R"({"orvelUserEmail":"me@example.com"})", 0600));
    for (const char* name : others)
        ASSERT_TRUE(files::writeAtomically(dir / name, "keep", 0600));
    auto storage = make();
    EXPECT_EQ(storage->value("x"), Json(1));
    for (const char* name : leftovers)
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : others)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(StorageTest, ACorruptFileKeptAsideIsPrivateToTheStudent)
{
    writeFile("not json");
    ::chmod(file().c_str(), 0644);
    // The store is dropped at once; moving the file aside happens during the load, so building it
    // is enough.
    test::captureStderr([&] { make(); });
    int kept = 0;
    // A name matches when rfind, limited to position 0, finds the prefix there. The counter is
    // needed because the mode check inside the loop would otherwise pass when no file was kept.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("extension-storage.json.corrupt-", 0) == 0) {
            ++kept;
            struct stat info {};
            ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
    EXPECT_EQ(kept, 1);
}

TEST_F(StorageTest, AKeychainItemThatIsNotUtf8IsIgnored)
{
    // Placed in the fake directly as raw bytes. The load must treat such an item as absent, since
    // it cannot become a JSON string.
    secrets->items[{kService, "orvelAppToken"}] = {0xff, 0xfe, 'x'};
    auto storage = make();
    EXPECT_FALSE(storage->value("orvelAppToken"));
}

TEST_F(StorageTest, AFailingKeychainKeepsTheTokenInMemoryOnly)
{
    auto storage = make();
    // Set after the store is built, so it is the update that fails and not the load.
    secrets->failWith = SecretStoreError{SecretStoreError::Kind::timedOut, 19, "locked"};
    std::string log = test::captureStderr([&] { storage->set(Area::local, {{"orvelAppToken", "s3cret"}}); });
    // The message names the key and the status 19 but not the token's value, which must stay out
    // of the log.
    EXPECT_EQ(log, "[Orvel] warn: Keychain update for orvelAppToken failed: 19\n");
    EXPECT_EQ(storage->value("orvelAppToken"), Json("s3cret"));
    storage->save();
    EXPECT_EQ(fileText().find("s3cret"), std::string::npos);
}

TEST_F(StorageTest, ABurstOfChangesIsWrittenOnce)
{
    auto storage = make();
    const auto first = std::chrono::steady_clock::now();
    // Ten rounds of about 10 ms take roughly 100 ms, well inside the 0.4 s delay, so the changes
    // share one pending save and the file ends up with the last value, 9.
    for (int i = 0; i < 10; ++i) {
        storage->set(Area::local, {{"n", i}});
        EXPECT_TRUE(storage->saveScheduled());
        test::pumpFor(10);
    }
    // Not before 0.4 s after the first change (timers only ever run late).
    test::pumpUntil([&] { return fs::exists(file()); }, 5000);
    // The clock was read before the first change, so slow test steps can lengthen the measured
    // time but not shorten it.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(400));
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_EQ(fileText(), R"({"n":9})");
    EXPECT_FALSE(storage->saveScheduled());

    // And only once: the file is not replaced again.
    std::set<ino_t> inodes;
    // A save puts a new file in place by renaming, which shows as a new inode number. The callback
    // returns false so that it is polled for the full 700 ms, longer than the save delay.
    test::pumpUntil([&] {
        struct stat st {};
        if (::stat(file().c_str(), &st) == 0)
            inodes.insert(st.st_ino);
        return false;
    }, 700);
    EXPECT_EQ(inodes.size(), 1u);
}

TEST_F(StorageTest, SaveAtOnceLeavesThePendingTimerNothingToDo)
{
    auto storage = make();
    storage->set(Area::local, {{"k", "v"}});
    ASSERT_TRUE(storage->saveScheduled());
    storage->save();
    EXPECT_FALSE(storage->saveScheduled());
    EXPECT_EQ(fileText(), R"({"k":"v"})");
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // Longer than the 0.4 s delay, so the timer from the first set would have run by now; an
    // unchanged inode shows that it wrote nothing.
    test::pumpFor(600);
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A later change schedules a fresh save.
    storage->set(Area::local, {{"k", "w"}});
    EXPECT_TRUE(storage->saveScheduled());
    // No save() call here: the new text can only come from the timer, which proves that an early
    // save does not block later scheduling.
    EXPECT_TRUE(test::pumpUntil([&] { return fileText() == R"({"k":"w"})"; }));
}

TEST_F(StorageTest, DestroyingTheStoreCancelsItsPendingSave)
{
    {
        auto storage = make();
        // Leaves a save pending when the scope ends, with no save() call to write it.
        storage->set(Area::local, {{"k", "v"}});
    }
    test::pumpFor(600); // would crash or write if the timer outlived the store
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StorageTest, AnUnreadableFileIsKeptAsideNotOverwritten)
{
    // Two texts do not parse, one of them cut off before its closing brace. The other three are
    // valid JSON but not an object at the top level, and are treated the same way.
    const char* contents[] = {"not json", "[1,2]", "\"lone\"", R"({"a":1)", "42"};
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        // Starts each round with an empty directory, so that exactly one kept file can be expected
        // at the end.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        writeFile(text);

        std::unique_ptr<ExtensionStorage> storage;
        std::string log = test::captureStderr([&] { storage = make(); });
        EXPECT_NE(log.find("[Orvel] warn: Extension storage file"), std::string::npos) << log;
        EXPECT_EQ(storage->get(Area::local), Json::object());

        storage->set(Area::local, {{"fresh", true}});
        storage->save();
        // The new contents go under the usual name while the old text stays, byte for byte, in the
        // file kept aside.
        EXPECT_EQ(fileText(), R"({"fresh":true})");

        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("extension-storage.json.corrupt-", 0) == 0)
                kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(files::readText(kept[0]), std::string(text));
    }
}

TEST_F(StorageTest, AMissingOrEmptyFileStartsEmptySilently)
{
    // The missing case has to come first, as the second round leaves a file in the shared
    // directory.
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "missing");
        if (empty)
            writeFile("");
        std::unique_ptr<ExtensionStorage> storage;
        std::string log = test::captureStderr([&] { storage = make(); });
        EXPECT_EQ(log, "");
        EXPECT_EQ(storage->get(Area::local), Json::object());
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
            ++entries;
        // The count shows that loading creates no file and that an empty one is left where it is
        // rather than being moved aside as corrupt.
        EXPECT_EQ(entries, empty ? 1u : 0u);
    }
}

TEST_F(StorageTest, AFailedSaveLogsAndKeepsEverythingInMemory)
{
    // A plain file where the support directory should be.
    const fs::path blocked = dir / "blocked";
    // A directory cannot be created where a plain file has the same name, so the save fails
    // whatever the user's permissions are.
    ASSERT_TRUE(files::writeAtomically(blocked, "x", 0600));
    ExtensionStorage storage(blocked, keychain);
    storage.set(Area::local, {{"k", "v"}});
    std::string log = test::captureStderr([&] { storage.save(); });
    EXPECT_EQ(log.rfind("[Orvel] error: Could not save extension storage: ", 0), 0u) << log;
    EXPECT_EQ(storage.value("k"), Json("v"));
    // A failed save is not retried by itself; the next change schedules a new attempt, as checked
    // below.
    EXPECT_FALSE(storage.saveScheduled());
    storage.set(Area::local, {{"k", "w"}});
    EXPECT_TRUE(storage.saveScheduled());
    EXPECT_EQ(files::readText(blocked), std::string("x"));
}

TEST_F(StorageTest, WithoutADirectoryNothingIsReadOrWrittenButTheTokenIsMirrored)
{
    writeFile(R"({"a":1})");
    // Written straight into the fake, so its call log stays empty and any call found below was
    // made by the store.
    secrets->items[{kService, "orvelAppToken"}] = {'o', 'l', 'd'};
    ExtensionStorage storage(std::nullopt, keychain);
    EXPECT_FALSE(storage.fileURL());
    EXPECT_EQ(storage.get(Area::local), Json::object());
    // Without a directory the load skips the keychain too, so the existing item "old" is not taken
    // into memory.
    EXPECT_TRUE(secrets->calls.empty());

    storage.set(Area::local, {{"orvelAppToken", "new"}, {"b", 2}});
    // Changes are still passed on to the keychain, where "new" replaces "old", although no file
    // save is scheduled.
    EXPECT_EQ(secrets->peek(kService, "orvelAppToken"), "new");
    EXPECT_FALSE(storage.saveScheduled());
    storage.save();
    // The file from the start is unchanged even after an explicit save(), which has no path to
    // write to.
    EXPECT_EQ(fileText(), R"({"a":1})");
}

TEST_F(StorageTest, WithoutAKeychainTheTokenStaysInMemory)
{
    writeFile(R"({"orvelAppToken":"from-file"})");
    ExtensionStorage storage(dir.path(), std::nullopt);
    // The token in the file is dropped here as well, although there is no keychain that could
    // supply one instead.
    EXPECT_FALSE(storage.value("orvelAppToken"));
    storage.set(Area::local, {{"orvelAppToken", "t"}});
    EXPECT_EQ(storage.value("orvelAppToken"), Json("t"));
    storage.save();
    // With no keychain to hold it, the token is still kept out of the file, so it lasts no longer
    // than the store.
    EXPECT_EQ(fileText(), "{}");
}

} // namespace
} // namespace orvel
