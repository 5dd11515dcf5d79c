// ctest: RESOURCE_LOCK keyring
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/TestSupport.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>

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

    Keychain keychain{"com.orvel.ai.mac.test", std::make_shared<LibsecretStore>()};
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
    Keychain otherService{"com.orvel.ai.mac.test.other", std::make_shared<LibsecretStore>()};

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

} // namespace
} // namespace orvel
