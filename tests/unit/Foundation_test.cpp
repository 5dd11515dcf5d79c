/*
 * Exercises the shared helpers for JSON, URLs, hashing, files and settings through their public
 * calls. Table-driven tests push rows of input and expected output through one loop and stream the
 * input or a trace into the failure, so a broken row can be told apart. Results that may be absent
 * are checked with ASSERT before they are dereferenced. Disk tests work inside a test::TempDir,
 * and warnings are checked by capturing standard error around the calls that should cause them.
 */
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Url.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

using namespace orvel;

TEST(Json, LiteralIsAValidJsonStringThatScriptsCannotBreakOutOf)
{
    // The last row passes its length, 3 + 1 + 4 = 8, because building the string from a bare
    // pointer would stop at the embedded zero and test just "nul".
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", "\"plain\""},
        {"quote \" and \\ backslash", "\"quote \\\" and \\\\ backslash\""},
        {"line\nbreak\t", "\"line\\nbreak\\t\""},
        {"</script><script>alert(1)</script>", "\"\\u003c/script>\\u003cscript>alert(1)\\u003c/script>\""},
        {"sep\u2028para\u2029", "\"sep\\u2028para\\u2029\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
    };
    for (const auto& c : cases) {
        std::string literal = json::literal(c.input);
        EXPECT_EQ(literal, c.expected) << c.input;
        // The literal reads back as the same text.
        auto back = json::tryParse(literal);
        ASSERT_TRUE(back) << literal;
        EXPECT_EQ(back->get<std::string>(), c.input);
    }
    // Invalid UTF-8 is replaced, never thrown.
    EXPECT_NO_THROW(json::literal("\xff\xfe"));
}

// A null from parse is ambiguous: valid "null" and broken "{bad" both give it. A caller who must
// tell them apart needs tryParse, which is empty on bad input but holds a JSON null for "null".
TEST(Json, ParseAcceptsFragmentsAndGivesNullOnFailure)
{
    EXPECT_EQ(json::parse("3"), Json(3));
    EXPECT_EQ(json::parse("\"a\""), Json("a"));
    EXPECT_TRUE(json::parse("null").is_null());
    EXPECT_TRUE(json::parse("{bad").is_null());
    EXPECT_TRUE(json::parse("").is_null());
    EXPECT_FALSE(json::tryParse("{bad"));
    EXPECT_TRUE(json::tryParse("null"));
    EXPECT_EQ(json::serialize(Json("x")), "\"x\"");
    EXPECT_EQ(json::serialize(Json()), "null");
    // The lone byte 0xff is not valid UTF-8, so it comes out as U+FFFD, whose UTF-8 form is EF BF
    // BD.
    EXPECT_EQ(json::serialize(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

TEST(Url, KeepsRawTextAndSchemeSpelling)
{
    auto url = Url::parse("HTTPS://WWW.Example.com:8443/a%2Fb?x=1&y=%20z#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->rawScheme(), "HTTPS");
    EXPECT_EQ(url->port(), 8443);
    // The path stays encoded. Decoding %2F here would turn the one segment "a%2Fb" into two.
    EXPECT_EQ(url->path(), "/a%2Fb");
    EXPECT_EQ(url->queryValue("y"), " z");
    EXPECT_EQ(url->fragment(), "frag");
    // The origin has scheme and host in lower case, so origins can be compared as text, while
    // text() below still returns the input unchanged.
    EXPECT_EQ(url->origin(), "https://www.example.com:8443");
    EXPECT_EQ(url->text(), "HTTPS://WWW.Example.com:8443/a%2Fb?x=1&y=%20z#frag");

    EXPECT_FALSE(Url::parse("not a url"));
    EXPECT_FALSE(Url::parse("/relative/path"));
    auto mail = Url::parse("mailto:someone@example.com");
    ASSERT_TRUE(mail);
    // A mailto address parses but has no host, so a successful parse does not promise one.
    EXPECT_FALSE(mail->hasHost());
    EXPECT_EQ(Url::fromFilePath("/tmp/a b.json").text(), "file:///tmp/a%20b.json");
    // Resolving replaces path and query and drops the old fragment. The scheme comes out in lower
    // case here, but the host keeps its spelling, unlike in origin().
    EXPECT_EQ(url->resolve("/home?x")->text(), "https://WWW.Example.com:8443/home?x");
}

TEST(Url, PathQueryAndFragmentAreKeptExactlyAsWritten)
{
    struct Case {
        const char* text;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    } cases[] = {
        {"https://h/a%2fb%7E~", "/a%2fb%7E~", std::nullopt, std::nullopt},
        {"https://h/a/../b/./c", "/a/../b/./c", std::nullopt, std::nullopt},
        {"https://h?q=%7e", "", "q=%7e", std::nullopt},
        {"https://h/p?#", "/p", "", ""},
        {"https://h/p#f?x", "/p", std::nullopt, "f?x"},
        {"https://user@h:1/p?a=%2F&b#%41", "/p", "a=%2F&b", "%41"},
        {"mailto:someone@example.com?subject=%7E", "someone@example.com", "subject=%7E", std::nullopt},
        {"file:///tmp/a%20b", "/tmp/a%20b", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        // Comparing whole optionals makes absent and empty count as different, which comparing the
        // strings alone would miss.
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    }
}

// The first item with the name wins even when it is empty, so "a=&a=2" gives "". An item splits at
// its first equals sign, so "a=x=y" gives "x=y". Names and values are percent-decoded, but a plus
// sign stays a plus: "%20%7E+" becomes " ~+". Items in the fragment do not count.
TEST(Url, QueryValueTakesTheFirstItemAndToleratesItemsWithoutValue)
{
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {"orvel-mac://auth/callback?state=S&error", "state", "S"},
        {"orvel-mac://auth/callback?state=S&error", "error", ""},
        {"orvel-mac://auth/callback?error&state=S", "state", "S"},
        {"x://h/?a=1&a=2", "a", "1"},
        {"x://h/?a=&a=2", "a", ""},
        {"x://h/?a", "a", ""},
        {"x://h/?a=x=y", "a", "x=y"},
        {"x://h/?&&a=1&&", "a", "1"},
        {"x://h/?b=1", "a", std::nullopt},
        {"x://h/", "a", std::nullopt},
        {"x://h/?", "a", std::nullopt},
        {"x://h/?a=%20%7E+", "a", " ~+"},
        {"x://h/?%61=decoded", "a", "decoded"},
        {"x://h/?a=1#a=2", "a", "1"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->queryValue(c.name), c.expected) << c.text << " " << c.name;
    }
}

TEST(Url, ResolvingAgainstAHostlessBaseGivesNothingQuietly)
{
    // Counts GLib warnings and criticals, since an empty result alone would not show that GLib had
    // complained on the way.
    int criticals = 0;
    // GLib takes a plain C function, so the lambda captures nothing and reaches the counter
    // through the user data pointer. That pointer refers to a local variable, so the handler must
    // not stay installed beyond this test.
    guint handler = g_log_set_handler("GLib", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer data) {
                                          ++*static_cast<int*>(data);
                                      },
                                      &criticals);
    // These bases have a scheme but no host. Both a relative and an absolute path are tried, as
    // neither can be placed under them.
    for (const char* base : {"mailto:someone@example.com", "data:text/plain,hi", "about:blank", "urn:x:y"}) {
        auto url = Url::parse(base);
        ASSERT_TRUE(url) << base;
        EXPECT_FALSE(url->resolve("page.html")) << base;
        EXPECT_FALSE(url->resolve("/abs")) << base;
    }
    g_log_remove_handler("GLib", handler);
    EXPECT_EQ(criticals, 0);
    // A base with a host still resolves.
    EXPECT_EQ(Url::parse("orvel-ext://extension/")->resolve("src/a.html")->text(), "orvel-ext://extension/src/a.html");
}

TEST(Crypto, Sha256AndBase64urlMatchKnownVectors)
{
    EXPECT_EQ(crypto::hex(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The code challenge example of RFC 7636, appendix B.
    EXPECT_EQ(crypto::base64url(crypto::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // One, two and three bytes give two, three and four characters, with no padding. The bytes fb
    // ff split into the six-bit values 62, 63 and 60, and the first two come out as "-" and "_"
    // where ordinary base64 has "+" and "/".
    std::vector<std::pair<std::string, std::string>> b64 = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}};
    for (auto& [in, out] : b64)
        EXPECT_EQ(crypto::base64url(std::vector<uint8_t>(in.begin(), in.end())), out);

    auto a = crypto::secureRandomBytes(32), b = crypto::secureRandomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so equality means the source
    // repeats itself.
    EXPECT_NE(a, b);
    EXPECT_TRUE(crypto::constantTimeEquals("state", "state"));
    // The difference sits in the last character, so a comparison that stops short would be caught.
    // The next line covers unequal lengths.
    EXPECT_FALSE(crypto::constantTimeEquals("state", "statf"));
    EXPECT_FALSE(crypto::constantTimeEquals("state", "stat"));
}

TEST(Files, AtomicWriteReplacesWholeFileWithModeAndCreatesFolder)
{
    test::TempDir dir;
    auto file = dir / "nested" / "data.json";
    ASSERT_TRUE(files::writeAtomically(file, "first", 0600));
    ASSERT_TRUE(files::writeAtomically(file, "second", 0600));
    EXPECT_EQ(files::readText(file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "nested").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file is left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "nested"))
        (void)e, ++entries;
    // Two writes have happened by now, so a single entry shows that neither left its temporary
    // file behind.
    EXPECT_EQ(entries, 1);

    std::string error;
    // The proc file system does not let folders be made in it, even by root, so this write fails
    // whoever runs the test.
    EXPECT_FALSE(files::writeAtomically("/proc/orvel-cannot/x", "y", 0600, &error));
    EXPECT_FALSE(error.empty());
}

// A folder that cannot be made is described so that a person can mend it:
// a file in the way is named, wherever it is on the path.
TEST(Files, PrepareDirectoryNamesWhatIsInTheWay)
{
    struct Case {
        const char* file;   // a file made first, relative to the temporary folder
        const char* folder; // the folder asked for
        const char* expected; // in the sentence; nothing when it can be used
    };
    const Case cases[] = {
        {nullptr, "data/Orvel/WebKit", nullptr},
        {"data/Orvel", "data/Orvel/WebKit", "cannot be made because a file is in the way: @/data/Orvel. "},
        {"data/Orvel/WebKit", "data/Orvel/WebKit", "cannot be made because a file is in the way: @/data/Orvel/WebKit. "},
        {"data", "data/Orvel/WebKit", "cannot be made because a file is in the way: @/data. "},
    };
    for (const Case& c : cases) {
        // A new folder for each row keeps a blocking file from one row out of the next.
        test::TempDir dir;
        SCOPED_TRACE(c.folder + std::string(" with a file at ") + (c.file ? c.file : "nothing"));
        if (c.file) {
            // Only the parent is made, so the file can take a name that the wanted path needs for
            // a folder. For "data/Orvel" this makes "data" and then puts a file where the folder
            // "Orvel" should go.
            std::filesystem::create_directories((dir / c.file).parent_path());
            ASSERT_TRUE(files::writeAtomically(dir / c.file, "not a folder", 0600));
        }
        auto problem = files::prepareDirectory(dir / c.folder, 0700);
        if (!c.expected) {
            // The dereference is evaluated only if the expectation fails, which is when there is a
            // problem to print.
            EXPECT_FALSE(problem) << *problem;
            struct stat st {};
            ASSERT_EQ(::stat((dir / c.folder).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            // An existing folder is fine too.
            EXPECT_FALSE(files::prepareDirectory(dir / c.folder, 0700));
            continue;
        }
        ASSERT_TRUE(problem);
        std::string expected = c.expected;
        // The at sign stands for the temporary folder, whose path is known only at run time.
        expected.replace(expected.find('@'), 1, dir.path().string());
        EXPECT_NE(problem->find("The folder " + (dir / c.folder).string() + " " + expected), std::string::npos)
            << *problem;
        // The file in the way is left alone.
        EXPECT_EQ(files::readText(dir / c.file), "not a folder");
    }
}

TEST(Settings, ASaveThatCannotMakeItsFolderSaysWhy)
{
    test::TempDir dir;
    ASSERT_TRUE(files::writeAtomically(dir / "config", "a file", 0600));
    // "config" is a regular file, so no folder can be made below it and the save has to fail.
    Settings settings(dir / "config" / "Orvel" / "defaults.json");
    std::string log = test::captureStderr([&] { settings.set("sidebarHidden", true); });
    // The reason is the folder's, not whatever errno held before.
    EXPECT_NE(log.find("[Orvel] warn: The settings could not be saved: cannot create " + (dir / "config" / "Orvel").string() +
                       ": Not a directory"),
              std::string::npos)
        << log;
    // A failed save does not undo the change: the value is still there to read from this instance.
    EXPECT_EQ(settings.value("sidebarHidden"), Json(true));
}

TEST(Settings, PersistsTypedValuesAcrossInstances)
{
    test::TempDir dir;
    auto file = dir / "Orvel" / "defaults.json";
    {
        // The inner scope ends this instance before the second one opens, so what is read
        // afterwards must have come from the file.
        Settings s(file);
        s.set("extensionVersionInstalled", "1.2.0");
        s.set("sidebarHidden", true);
        s.set("updateCheckedAt", 1700000000.5);
        s.set("gone", 1);
        s.remove("gone");
    }
    Settings again(file);
    EXPECT_EQ(again.string("extensionVersionInstalled"), "1.2.0");
    EXPECT_TRUE(again.boolean("sidebarHidden"));
    EXPECT_DOUBLE_EQ(*again.number("updateCheckedAt"), 1700000000.5);
    EXPECT_FALSE(again.value("gone"));
    EXPECT_FALSE(again.string("sidebarHidden")); // a Boolean is not a string
}

TEST(Settings, UnreadableFileIsKeptAsideNotOverwritten)
{
    test::TempDir dir;
    auto file = dir / "defaults.json";
    ASSERT_TRUE(files::writeAtomically(file, "{not json", 0600));
    std::string log = test::captureStderr([&] {
        Settings s(file);
        s.set("k", "v");
    });
    EXPECT_NE(log.find("[Orvel] warn: The settings file could not be read"), std::string::npos);
    bool keptAside = false;
    // The end of the kept file's name is not fixed, so the folder is searched for the prefix;
    // rfind from position 0 matches just at the start.
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0)
            keptAside = files::readText(e.path()) == "{not json";
    EXPECT_TRUE(keptAside);
    // A new instance reads the value back, so the normal path now holds a valid file.
    EXPECT_EQ(Settings(file).string("k"), "v");
}
