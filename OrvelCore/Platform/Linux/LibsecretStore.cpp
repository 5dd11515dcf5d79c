#include "OrvelCore/Platform/Linux/LibsecretStore.h"

#include "OrvelCore/Foundation/Log.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace orvel {

namespace {

// The attribute table libsecret matches items by; it borrows the key's texts.
struct Attributes {
    GHashTable* table;
    explicit Attributes(const SecretItemKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// One asynchronous operation in flight. It is shared between the waiting
// caller and the completion callback, so that an operation abandoned after
// its time limit can still complete later without touching freed memory.
struct Operation {
    GAsyncResult* result = nullptr;
    bool done = false;
    ~Operation()
    {
        if (result)
            g_object_unref(result);
    }
};

void completed(GObject*, GAsyncResult* result, gpointer data)
{
    auto* holder = static_cast<std::shared_ptr<Operation>*>(data);
    (*holder)->result = G_ASYNC_RESULT(g_object_ref(result));
    (*holder)->done = true;
    delete holder;
}

// How much longer than its limit a cancelled operation may take to report
// the cancellation before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{500};

// Starts an operation on a private main context, cancels it at the time
// limit and waits for it. Returns its result (owned by the caller), or
// nothing when it had to be abandoned; `timedOut` tells whether the limit
// was reached.
GAsyncResult* runBounded(const std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>& start,
                         std::chrono::milliseconds timeLimit, bool* timedOut)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();

    struct Deadline {
        GCancellable* cancellable;
        bool fired = false;
    } deadline{cancellable};
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, timeLimit.count())));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<Deadline*>(data);
            d->fired = true;
            g_cancellable_cancel(d->cancellable);
            return G_SOURCE_REMOVE;
        },
        &deadline, nullptr);
    g_source_attach(timer, context);

    auto operation = std::make_shared<Operation>();
    start(cancellable, completed, new std::shared_ptr<Operation>(operation));

    gint64 giveUpAt = 0;
    while (!operation->done) {
        if (deadline.fired && giveUpAt == 0)
            giveUpAt = g_get_monotonic_time() + kCancelGrace.count() * 1000;
        if (giveUpAt != 0 && g_get_monotonic_time() >= giveUpAt)
            break;
        // Blocking iterations, but never past the grace period once cancelled.
        if (giveUpAt != 0) {
            GSource* wake = g_timeout_source_new(10);
            g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(wake, context);
            g_main_context_iteration(context, TRUE);
            g_source_destroy(wake);
            g_source_unref(wake);
        } else {
            g_main_context_iteration(context, TRUE);
        }
    }

    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    g_object_unref(cancellable);
    g_main_context_unref(context);

    *timedOut = deadline.fired;
    if (!operation->done)
        return nullptr;
    return G_ASYNC_RESULT(g_object_ref(operation->result));
}

// Sorts a libsecret failure into the kinds that the program reacts to.
SecretStoreError describe(const GError* error, bool timedOut)
{
    SecretStoreError out;
    out.code = error ? error->code : 0;
    out.message = error && error->message ? error->message : "no answer";
    if (timedOut && (!error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
        out.kind = SecretStoreError::Kind::timedOut;
        if (!error)
            out.code = G_IO_ERROR_TIMED_OUT;
        return out;
    }
    if (error && error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            out.kind = SecretStoreError::Kind::unavailable;
            return out;
        default:
            break;
        }
    }
    out.kind = SecretStoreError::Kind::failed;
    return out;
}

// The session bus, or the failure to reach one, under the same time limit.
std::optional<SecretStoreError> connectBus(std::chrono::milliseconds timeLimit)
{
    bool timedOut = false;
    GAsyncResult* result = runBounded(
        [](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, c, cb, data); },
        timeLimit, &timedOut);
    GError* error = nullptr;
    GDBusConnection* bus = result ? g_bus_get_finish(result, &error) : nullptr;
    if (result)
        g_object_unref(result);
    if (bus) {
        g_object_unref(bus);
        return std::nullopt;
    }
    SecretStoreError out = describe(error, timedOut);
    if (out.kind != SecretStoreError::Kind::timedOut)
        out.kind = SecretStoreError::Kind::unavailable;
    if (error)
        g_error_free(error);
    return out;
}

// What is left of a call's time limit after reaching the bus.
std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace

LibsecretStore::LibsecretStore(std::string schemaName, std::string labelPrefix)
    : schemaName_(std::move(schemaName)), labelPrefix_(std::move(labelPrefix))
{
    schema_.name = schemaName_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
}

void LibsecretStore::reportUnusable(const SecretStoreError& error, std::chrono::milliseconds timeLimit)
{
    if (error.kind == SecretStoreError::Kind::unavailable && !reportedUnavailable_.exchange(true)) {
        Log::write("warn", "Keychain unavailable: no Secret Service is running (" + error.message +
                               "); secrets are not kept");
    } else if (error.kind == SecretStoreError::Kind::timedOut && !reportedTimeout_.exchange(true)) {
        Log::write("warn", "Keychain unavailable: the Secret Service did not answer within " +
                               std::to_string(timeLimit.count()) + " ms (is the keyring locked?)");
    }
}

std::optional<SecretStoreError> LibsecretStore::store(const SecretItemKey& key, const Bytes& value,
                                                      std::chrono::milliseconds timeLimit)
{
    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    if (auto error = connectBus(timeLimit)) {
        reportUnusable(*error, timeLimit);
        return error;
    }
    Attributes attributes(key);
    std::string label = labelPrefix_ + ": " + key.account;
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    bool timedOut = false;
    GAsyncResult* result = runBounded(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_storev_binary(&schema_, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                          c, cb, data);
        },
        remaining(deadline), &timedOut);
    secret_value_unref(secret);
    GError* error = nullptr;
    bool stored = result && secret_password_store_finish(result, &error);
    if (result)
        g_object_unref(result);
    if (stored)
        return std::nullopt;
    SecretStoreError out = describe(error, timedOut);
    if (error)
        g_error_free(error);
    reportUnusable(out, timeLimit);
    return out;
}

std::optional<SecretStore::Bytes> LibsecretStore::lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                                         SecretStoreError* errorOut)
{
    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    if (auto error = connectBus(timeLimit)) {
        reportUnusable(*error, timeLimit);
        if (errorOut)
            *errorOut = *error;
        return std::nullopt;
    }
    Attributes attributes(key);
    bool timedOut = false;
    GAsyncResult* result = runBounded(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_lookupv(&schema_, attributes.table, c, cb, data);
        },
        remaining(deadline), &timedOut);
    GError* error = nullptr;
    SecretValue* secret = result ? secret_password_lookup_binary_finish(result, &error) : nullptr;
    if (result)
        g_object_unref(result);
    if (secret) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        Bytes out(bytes, bytes + length);
        secret_value_unref(secret);
        return out;
    }
    if (error || !result) {
        SecretStoreError out = describe(error, timedOut);
        if (error)
            g_error_free(error);
        reportUnusable(out, timeLimit);
        if (errorOut)
            *errorOut = out;
    }
    return std::nullopt;
}

std::optional<SecretStoreError> LibsecretStore::clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit)
{
    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    if (auto error = connectBus(timeLimit)) {
        reportUnusable(*error, timeLimit);
        return error;
    }
    Attributes attributes(key);
    bool timedOut = false;
    GAsyncResult* result = runBounded(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_clearv(&schema_, attributes.table, c, cb, data);
        },
        remaining(deadline), &timedOut);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    if (result)
        secret_password_clear_finish(result, &error);
    if (result)
        g_object_unref(result);
    if (!error && result)
        return std::nullopt;
    SecretStoreError out = describe(error, timedOut);
    if (error)
        g_error_free(error);
    reportUnusable(out, timeLimit);
    return out;
}

} // namespace orvel
