// ctest: RESOURCE_LOCK keyring
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace orvel {
namespace {

// True when an unlocked keyring daemon owns the Secret Service name. Asks
// the bus itself, so that no second daemon is bus-activated by the check.
bool secretServiceRunning()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

std::shared_ptr<LibsecretStore> realStore()
{
    return std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName);
}

struct RealKeychainTest : ::testing::Test {
    void SetUp() override
    {
        if (!secretServiceRunning())
            GTEST_SKIP() << "no Secret Service in this session; run inside scripts/desktop-session";
        // Parallel runs may share one keyring: every test uses its own accounts.
        suffix = crypto::hex(crypto::secureRandomBytes(6));
    }
    void TearDown() override
    {
        for (const std::string& account : used)
            keychain.remove(account);
    }
    std::string account(const std::string& name)
    {
        used.push_back(name + "-" + suffix);
        return used.back();
    }

    Keychain keychain{"com.orvel.ai.mac.test", realStore()};
    std::string suffix;
    std::vector<std::string> used;
};

TEST_F(RealKeychainTest, StoreReadOverwriteRemove)
{
    const std::string acct = account("token");
    EXPECT_FALSE(keychain.data(acct));

    ASSERT_TRUE(keychain.set(std::string_view("first value"), acct));
    auto read = keychain.data(acct);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), "first value");

    ASSERT_TRUE(keychain.set(std::string_view("second"), acct));
    read = keychain.data(acct);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(read->begin(), read->end()), "second");

    keychain.remove(acct);
    EXPECT_FALSE(keychain.data(acct));
    // Removing again is no error and changes nothing.
    keychain.remove(acct);
    EXPECT_FALSE(keychain.data(acct));
}

TEST_F(RealKeychainTest, BinaryValuesComeBackByteExact)
{
    const std::string acct = account("binary");
    Keychain::Bytes value{0, 1, 2, 0, 0xff, 0xfe, 'x', 0xc3, 0x28, 0};
    for (int i = 0; i < 256; ++i)
        value.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(keychain.set(value, acct));
    EXPECT_EQ(keychain.data(acct), value);

    const std::string text = "tök—en 🔑";
    ASSERT_TRUE(keychain.set(std::string_view(text), acct));
    EXPECT_EQ(keychain.data(acct), Keychain::Bytes(text.begin(), text.end()));
}

TEST_F(RealKeychainTest, AccountsAndServicesAreSeparateItems)
{
    const std::string a = account("a");
    const std::string b = account("b");
    Keychain otherService{"com.orvel.ai.mac.test.other", realStore()};

    ASSERT_TRUE(keychain.set(std::string_view("value a"), a));
    ASSERT_TRUE(keychain.set(std::string_view("value b"), b));
    EXPECT_FALSE(otherService.data(a));
    ASSERT_TRUE(otherService.set(std::string_view("other"), a));

    keychain.remove(a);
    EXPECT_FALSE(keychain.data(a));
    auto stillB = keychain.data(b);
    ASSERT_TRUE(stillB);
    EXPECT_EQ(std::string(stillB->begin(), stillB->end()), "value b");
    auto stillOther = otherService.data(a);
    ASSERT_TRUE(stillOther);
    EXPECT_EQ(std::string(stillOther->begin(), stillOther->end()), "other");
    otherService.remove(a);
}

// The queued forms against the real daemon: they answer from the main loop,
// in order, and leave the item as the last one says.
TEST_F(RealKeychainTest, QueuedWritesReachTheKeyringInOrder)
{
    const std::string acct = account("queued");
    std::vector<std::string> done;
    keychain.setLater(Keychain::Bytes{'a', 'b'}, acct, [&](bool ok) { done.push_back(ok ? "set" : "set failed"); });
    keychain.removeLater(acct, [&] { done.push_back("removed"); });
    keychain.setLater(Keychain::Bytes{'c'}, acct, [&](bool ok) { done.push_back(ok ? "set again" : "set again failed"); });
    // Nothing is answered inside the call.
    EXPECT_TRUE(done.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return !keychain.writing(); }, 10000));
    EXPECT_EQ(done, (std::vector<std::string>{"set", "removed", "set again"}));
    EXPECT_EQ(keychain.data(acct), Keychain::Bytes{'c'});

    keychain.removeLater(acct);
    ASSERT_TRUE(test::pumpUntil([&] { return !keychain.writing(); }, 10000));
    EXPECT_FALSE(keychain.data(acct));
}

// The item as other keyring tools see it: the program's schema, its two
// attributes and a label that names the account; one item however often it
// is written.
TEST_F(RealKeychainTest, ItemCarriesSchemaAttributesAndLabel)
{
    const std::string acct = account("labelled");
    ASSERT_TRUE(keychain.set(std::string_view("one"), acct));
    ASSERT_TRUE(keychain.set(std::string_view("two"), acct));

    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.orvel.ai.mac.test"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(acct.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = SECRET_ITEM(items->data);
    gchar* label = secret_item_get_label(item);
    EXPECT_STREQ(label, ("Orvel: " + acct).c_str());
    g_free(label);
    gchar* schemaName = secret_item_get_schema_name(item);
    EXPECT_STREQ(schemaName, "com.orvel.ai.mac.Keychain");
    g_free(schemaName);
    g_list_free_full(items, g_object_unref);
}

// Items read ahead, as the launch reads its own while the web engine starts:
// the next read of each gives what the keyring holds at that moment, whatever
// the program wrote in between.
TEST_F(RealKeychainTest, AnItemReadAheadIsReadAsTheKeyringHoldsIt)
{
    using Change = std::function<void(Keychain&, const std::string&)>;
    auto pumpWrites = [](Keychain& k) { ASSERT_TRUE(test::pumpUntil([&] { return !k.writing(); }, 10000)); };
    struct Case {
        const char* name;
        std::optional<std::string> before; // the item when the read starts
        Change between;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", "kept", {}, "kept"},
        {"missing", std::nullopt, {}, std::nullopt},
        {"written", "old", [](Keychain& k, const std::string& a) { k.set(std::string_view("new"), a); }, "new"},
        {"created", std::nullopt, [](Keychain& k, const std::string& a) { k.set(std::string_view("new"), a); }, "new"},
        {"removed", "old", [](Keychain& k, const std::string& a) { k.remove(a); }, std::nullopt},
        {"written later", "old",
         [&](Keychain& k, const std::string& a) {
             k.setLater(Keychain::Bytes{'n', 'e', 'w'}, a);
             pumpWrites(k);
         },
         "new"},
        {"removed later", "old",
         [&](Keychain& k, const std::string& a) {
             k.removeLater(a);
             pumpWrites(k);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string acct = account(std::string("ahead-") + c.name);
        if (c.before) {
            ASSERT_TRUE(keychain.set(std::string_view(*c.before), acct));
        }
        keychain.readAhead({acct});
        // Long enough for the read to have its answer: a change after it
        // must still be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.between)
            c.between(keychain, acct);
        auto read = keychain.data(acct);
        EXPECT_EQ(read ? std::optional<std::string>(std::string(read->begin(), read->end())) : std::nullopt, c.expected);
    }
}

// An answer read ahead serves one read: a later read asks the keyring again
// and sees what another program (here another store) wrote meanwhile.
TEST_F(RealKeychainTest, AReadAheadAnswersOneReadOnly)
{
    const std::string acct = account("ahead-once");
    ASSERT_TRUE(keychain.set(std::string_view("first"), acct));
    keychain.readAhead({acct, acct});
    EXPECT_EQ(keychain.data(acct), (Keychain::Bytes{'f', 'i', 'r', 's', 't'}));

    Keychain elsewhere{"com.orvel.ai.mac.test", realStore()};
    ASSERT_TRUE(elsewhere.set(std::string_view("second"), acct));
    EXPECT_EQ(keychain.data(acct), (Keychain::Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
}

// A Secret Service that takes every call and never answers, as a daemon does
// while it waits for an unlock prompt that nobody can see. It runs in a child
// process on a bus of its own, so the process's shared bus connection is the
// hung service's.
const char* kHungServiceXml = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>)";

// Puts the hung service on the session bus, under the Secret Service's name;
// `node` is the caller's to free.
::testing::AssertionResult serveHungService(GDBusNodeInfo*& node)
{
    GError* error = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        return ::testing::AssertionFailure() << "no session bus";
    GDBusConnection* server = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!server)
        return ::testing::AssertionFailure() << error->message;
    node = g_dbus_node_info_new_for_xml(kHungServiceXml, &error);
    if (!node)
        return ::testing::AssertionFailure() << error->message;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer) { g_object_ref(invocation); },
        nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(server, "/org/freedesktop/secrets", node->interfaces[0], &vtable, nullptr,
                                          nullptr, &error) == 0)
        return ::testing::AssertionFailure() << error->message;
    GVariant* owned = g_dbus_connection_call_sync(
        server, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!owned)
        return ::testing::AssertionFailure() << error->message;
    g_variant_unref(owned);
    return ::testing::AssertionSuccess();
}

TEST(LibsecretStoreHungService, DISABLED_ChildGivesUpAtTheTimeLimit)
{
    GDBusNodeInfo* node = nullptr;
    ASSERT_TRUE(serveHungService(node));

    Keychain keychain{"com.orvel.ai.mac.test", realStore(), std::chrono::milliseconds(300)};
    bool stored = true;
    std::optional<Keychain::Bytes> read;
    auto started = std::chrono::steady_clock::now();
    std::string log = test::captureStderr([&] {
        stored = keychain.set(std::string_view("s3cret"), "acct");
        read = keychain.data("acct");
        keychain.remove("acct");
    });
    auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(stored);
    EXPECT_FALSE(read);
    // Three calls of 300 ms each, plus the grace a cancelled call is given.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
    EXPECT_GE(elapsed, std::chrono::milliseconds(850));
    EXPECT_NE(log.find("[Orvel] warn: Keychain update for acct failed: "), std::string::npos) << log;
    const std::string notice = "[Orvel] warn: Keychain unavailable: the Secret Service did not answer within 300 ms";
    size_t first = log.find(notice);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("did not answer", first + notice.size()), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    g_dbus_node_info_unref(node);
}

// A read ahead that the service never answers: the read waits no longer
// than its own limit, and a store that goes while its read ahead still waits
// leaves that read to end by itself.
TEST(LibsecretStoreHungService, DISABLED_ChildAReadAheadGivesUpAtTheReadsLimit)
{
    GDBusNodeInfo* node = nullptr;
    ASSERT_TRUE(serveHungService(node));

    std::optional<Keychain::Bytes> read;
    std::chrono::steady_clock::duration elapsed{};
    std::string log = test::captureStderr([&] {
        auto gone = std::make_unique<Keychain>("com.orvel.ai.mac.test", realStore(), std::chrono::milliseconds(300));
        gone->readAhead({"acct"});
        gone.reset();

        Keychain keychain{"com.orvel.ai.mac.test", realStore(), std::chrono::milliseconds(300)};
        keychain.readAhead({"acct"});
        auto started = std::chrono::steady_clock::now();
        read = keychain.data("acct");
        elapsed = std::chrono::steady_clock::now() - started;
        // Both reads' limits and the grace of their cancellation pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });

    EXPECT_FALSE(read);
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(800));
    // Said once, by the store whose read failed.
    const std::string notice = "[Orvel] warn: Keychain unavailable: the Secret Service did not answer within 300 ms";
    size_t first = log.find(notice);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("did not answer", first + notice.size()), std::string::npos) << log;
    g_dbus_node_info_unref(node);
}

// Runs the children above against a private bus and reports their results.
TEST(LibsecretStoreHungService, GivesUpAtTheTimeLimit)
{
    test::runChildOnPrivateBus("LibsecretStoreHungService.DISABLED_ChildGivesUpAtTheTimeLimit", 20000);
}

TEST(LibsecretStoreHungService, AReadAheadGivesUpAtTheReadsLimit)
{
    test::runChildOnPrivateBus("LibsecretStoreHungService.DISABLED_ChildAReadAheadGivesUpAtTheReadsLimit", 20000);
}

} // namespace
} // namespace orvel
