#include "OrvelCore/Platform/Linux/LibsecretStore.h"

#include "OrvelCore/Foundation/Log.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace orvel {

namespace {

// One item read ahead: its thread fills it in, one lookup takes it.
struct ReadAhead {
    bool done = false;
    std::optional<SecretStore::Bytes> value;
    std::optional<SecretStoreError> failure;
};

} // namespace

struct LibsecretStore::Shared {
    ~Shared()
    {
        if (schema)
            secret_schema_unref(schema);
    }
    // Reference-counted, so that libsecret keeps it for as long as an
    // operation that outlives the store needs it.
    SecretSchema* schema = nullptr;
    std::string labelPrefix;
    std::atomic<bool> reportedUnavailable{false};
    std::atomic<bool> reportedTimeout{false};

    // Items being read, or read, ahead of their lookup, by service and
    // account. A write or delete of an item drops its entry.
    std::mutex readMutex;
    std::condition_variable readDone;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<ReadAhead>> readsAhead;

    std::shared_ptr<ReadAhead> takeReadAhead(const SecretItemKey& key)
    {
        std::lock_guard lock(readMutex);
        auto found = readsAhead.find({key.service, key.account});
        if (found == readsAhead.end())
            return nullptr;
        auto ahead = std::move(found->second);
        readsAhead.erase(found);
        return ahead;
    }
    void dropReadAhead(const SecretItemKey& key)
    {
        std::lock_guard lock(readMutex);
        readsAhead.erase({key.service, key.account});
    }

    // Logs once per store that the secret service cannot be used, so that a
    // session without one says why secrets are not kept, without repeating
    // it for every call.
    void reportUnusable(const SecretStoreError& error, std::chrono::milliseconds timeLimit)
    {
        if (error.kind == SecretStoreError::Kind::unavailable && !reportedUnavailable.exchange(true)) {
            Log::write("warn", "Keychain unavailable: no Secret Service is running (" + error.message +
                                   "); secrets are not kept");
        } else if (error.kind == SecretStoreError::Kind::timedOut && !reportedTimeout.exchange(true)) {
            Log::write("warn", "Keychain unavailable: the Secret Service did not answer within " +
                                   std::to_string(timeLimit.count()) + " ms (is the keyring locked?)");
        }
    }
};

namespace {

// The Secret Service's unlock prompts, as the process's bus connection sees
// them go by: a Prompt call that the service has answered puts its prompt on
// screen, and the prompt's Completed signal (or our Dismiss) takes it off.
// The bus filter runs on GDBus's own thread.
class PromptWatch {
public:
    static PromptWatch& instance()
    {
        static PromptWatch* watch = new PromptWatch; // never freed: filters may run at exit
        return *watch;
    }

    void watch(GDBusConnection* bus)
    {
        static const char* const marker = "orvel-prompt-watch";
        std::lock_guard lock(mutex_);
        if (g_object_get_data(G_OBJECT(bus), marker))
            return;
        g_object_set_data(G_OBJECT(bus), marker, GINT_TO_POINTER(1));
        g_dbus_connection_add_filter(bus, filter, this, nullptr);
    }

    bool anyShown()
    {
        std::lock_guard lock(mutex_);
        return !shown_.empty();
    }

private:
    static constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        static_cast<PromptWatch*>(data)->see(message, incoming);
        return message;
    }

    void see(GDBusMessage* message, bool incoming)
    {
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) {
            if (!incoming)
                return;
            std::lock_guard lock(mutex_);
            auto asked = asked_.find(g_dbus_message_get_reply_serial(message));
            if (asked == asked_.end())
                return;
            if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN)
                shown_.insert(asked->second);
            asked_.erase(asked);
            return;
        }
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        const char* path = g_dbus_message_get_path(message);
        if (incoming && type == G_DBUS_MESSAGE_TYPE_SIGNAL && g_strcmp0(member, "NameOwnerChanged") == 0 &&
            g_strcmp0(interface, "org.freedesktop.DBus") == 0) {
            // A keyring that goes away takes its prompts with it: nothing
            // will complete them, so the calls' limits run again.
            const char* name = nullptr;
            const char* newOwner = nullptr;
            GVariant* body = g_dbus_message_get_body(message);
            if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
                g_variant_get(body, "(&s&s&s)", &name, nullptr, &newOwner);
                if (g_strcmp0(name, "org.freedesktop.secrets") == 0 && newOwner && !*newOwner) {
                    std::lock_guard lock(mutex_);
                    asked_.clear();
                    shown_.clear();
                }
            }
            return;
        }
        if (!interface || !member || !path || g_strcmp0(interface, kPromptInterface) != 0)
            return;
        std::lock_guard lock(mutex_);
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(member, "Prompt") == 0) {
            asked_[g_dbus_message_get_serial(message)] = path;
        } else if ((incoming && type == G_DBUS_MESSAGE_TYPE_SIGNAL && g_strcmp0(member, "Completed") == 0) ||
                   (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && g_strcmp0(member, "Dismiss") == 0)) {
            shown_.erase(path);
        }
    }

    std::mutex mutex_;
    std::map<guint32, std::string> asked_;
    std::set<std::string> shown_;
};

// A call's time limit, which does not run while an unlock prompt is shown:
// each look at it while one is open moves the end to a full limit ahead.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point end) : limit_(limit), end_(end) {}
    bool passed()
    {
        auto now = std::chrono::steady_clock::now();
        if (PromptWatch::instance().anyShown()) {
            end_ = std::max(end_, now + limit_);
            return false;
        }
        return now >= end_;
    }

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point end_;
};

// How often a running call looks at its deadline.
constexpr guint kTickMs = 50;

// How much longer than its limit a cancelled operation may take to report
// the cancellation before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{500};

// The attribute table libsecret matches items by. It owns its texts: an
// operation that goes on after the call that started it keeps a reference.
struct Attributes {
    GHashTable* table;
    explicit Attributes(const SecretItemKey& key) : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free))
    {
        g_hash_table_insert(table, g_strdup("service"), g_strdup(key.service.c_str()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(key.account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// One synchronous operation in flight. It is shared between the waiting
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

// Starts an operation on a private main context, cancels it once its
// deadline has passed and waits for it. Returns its result (owned by the
// caller), or nothing when it had to be abandoned; `timedOut` tells whether
// the deadline was reached.
GAsyncResult* runBounded(const Starter& start, Deadline deadline, bool* timedOut)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();

    struct Watch {
        GCancellable* cancellable;
        Deadline deadline;
        bool fired = false;
    } watch{cancellable, deadline};
    GSource* timer = g_timeout_source_new(kTickMs);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (!w->deadline.passed())
                return G_SOURCE_CONTINUE;
            w->fired = true;
            g_cancellable_cancel(w->cancellable);
            return G_SOURCE_REMOVE;
        },
        &watch, nullptr);
    g_source_attach(timer, context);

    auto operation = std::make_shared<Operation>();
    start(cancellable, completed, new std::shared_ptr<Operation>(operation));

    gint64 giveUpAt = 0;
    while (!operation->done) {
        if (watch.fired && giveUpAt == 0)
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

    *timedOut = watch.fired;
    if (!operation->done)
        return nullptr;
    return G_ASYNC_RESULT(g_object_ref(operation->result));
}

// One operation on the caller's main context: `finish` gets its result (or
// nullptr when it was abandoned) exactly once, from the main loop.
struct LaterOperation {
    using Finish = std::function<void(GAsyncResult* result, bool timedOut)>;

    LaterOperation(Deadline d, Finish f) : deadline(d), finish(std::move(f)), cancellable(g_cancellable_new()) {}
    ~LaterOperation() { g_object_unref(cancellable); }

    Deadline deadline;
    Finish finish;
    GCancellable* cancellable;
    guint ticker = 0;
    bool timedOut = false;
    bool finished = false;
    gint64 giveUpAt = 0;

    void end(GAsyncResult* result)
    {
        if (finished)
            return;
        finished = true;
        if (ticker) {
            g_source_remove(ticker);
            ticker = 0;
        }
        auto call = std::move(finish);
        call(result, timedOut);
    }
};

void runLater(const Starter& start, Deadline deadline, LaterOperation::Finish finish)
{
    auto operation = std::make_shared<LaterOperation>(deadline, std::move(finish));
    operation->ticker = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kTickMs,
        [](gpointer data) -> gboolean {
            auto& op = *static_cast<std::shared_ptr<LaterOperation>*>(data);
            if (!op->timedOut) {
                if (!op->deadline.passed())
                    return G_SOURCE_CONTINUE;
                op->timedOut = true;
                op->giveUpAt = g_get_monotonic_time() + kCancelGrace.count() * 1000;
                g_cancellable_cancel(op->cancellable);
                return G_SOURCE_CONTINUE;
            }
            if (g_get_monotonic_time() < op->giveUpAt)
                return G_SOURCE_CONTINUE;
            op->ticker = 0;
            auto keep = op; // `end` runs the last callback that may drop it
            keep->end(nullptr);
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<LaterOperation>(operation),
        [](gpointer data) { delete static_cast<std::shared_ptr<LaterOperation>*>(data); });
    start(
        operation->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<LaterOperation>> op(static_cast<std::shared_ptr<LaterOperation>*>(data));
            (*op)->end(result);
        },
        new std::shared_ptr<LaterOperation>(operation));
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

// The session bus, or the failure to reach one, under the call's deadline.
// A bus that is reached is watched for unlock prompts from then on.
std::optional<SecretStoreError> busOutcome(GAsyncResult* result, bool timedOut)
{
    GError* error = nullptr;
    GDBusConnection* bus = result ? g_bus_get_finish(result, &error) : nullptr;
    if (bus) {
        PromptWatch::instance().watch(bus);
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

void startBus(GCancellable* c, GAsyncReadyCallback cb, gpointer data)
{
    g_bus_get(G_BUS_TYPE_SESSION, c, cb, data);
}

std::optional<SecretStoreError> connectBus(Deadline deadline)
{
    bool timedOut = false;
    GAsyncResult* result = runBounded(startBus, deadline, &timedOut);
    auto outcome = busOutcome(result, timedOut);
    if (result)
        g_object_unref(result);
    return outcome;
}

void connectBusLater(Deadline deadline, std::function<void(std::optional<SecretStoreError>)> next)
{
    runLater(startBus, deadline,
             [next = std::move(next)](GAsyncResult* result, bool timedOut) { next(busOutcome(result, timedOut)); });
}

// What a finished write or delete reports: nothing on success.
std::optional<SecretStoreError> writeOutcome(GAsyncResult* result, bool timedOut, bool isStore)
{
    GError* error = nullptr;
    bool ok = false;
    if (result) {
        // A delete that finds nothing says FALSE without an error.
        ok = isStore ? secret_password_store_finish(result, &error) : (secret_password_clear_finish(result, &error), !error);
    }
    if (ok)
        return std::nullopt;
    SecretStoreError out = describe(error, timedOut);
    if (error)
        g_error_free(error);
    return out;
}

std::chrono::steady_clock::time_point endAfter(std::chrono::milliseconds limit)
{
    return std::chrono::steady_clock::now() + limit;
}

// Reads one item on the calling thread, on a private main context, until
// `end` (moved on while an unlock prompt is shown). Nothing and no failure:
// there is no such item. Logs nothing.
std::optional<SecretStore::Bytes> readItem(SecretSchema* schema, const SecretItemKey& key,
                                           std::chrono::milliseconds timeLimit,
                                           std::chrono::steady_clock::time_point end,
                                           std::optional<SecretStoreError>& failure)
{
    if (auto error = connectBus(Deadline(timeLimit, end))) {
        failure = std::move(error);
        return std::nullopt;
    }
    Attributes attributes(key);
    bool timedOut = false;
    GAsyncResult* result = runBounded(
        [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            secret_password_lookupv(schema, attributes.table, c, cb, data);
        },
        Deadline(timeLimit, end), &timedOut);
    GError* error = nullptr;
    SecretValue* secret = result ? secret_password_lookup_binary_finish(result, &error) : nullptr;
    if (result)
        g_object_unref(result);
    if (secret) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        SecretStore::Bytes out(bytes, bytes + length);
        secret_value_unref(secret);
        return out;
    }
    if (error || !result) {
        failure = describe(error, timedOut);
        if (error)
            g_error_free(error);
    }
    return std::nullopt;
}

// Starts writing `value` as the item of `key`. libsecret keeps its own
// references to what it is given, so nothing here needs to outlive the call.
void startStore(const LibsecretStore::Shared& shared, const SecretItemKey& key, const SecretStore::Bytes& value,
                GCancellable* c, GAsyncReadyCallback cb, gpointer data)
{
    Attributes attributes(key);
    std::string label = shared.labelPrefix + ": " + key.account;
    SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), "application/octet-stream");
    secret_password_storev_binary(shared.schema, attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, c,
                                  cb, data);
    secret_value_unref(secret);
}

// Starts deleting the item of `key`.
void startClear(const LibsecretStore::Shared& shared, const SecretItemKey& key, GCancellable* c,
                GAsyncReadyCallback cb, gpointer data)
{
    Attributes attributes(key);
    secret_password_clearv(shared.schema, attributes.table, c, cb, data);
}

// A write or a delete (`isStore` says which) within `timeLimit`: the bus
// first, then `start`. Nothing on success; a failure is also reported.
std::optional<SecretStoreError> writeNow(LibsecretStore::Shared& shared, std::chrono::milliseconds timeLimit,
                                         bool isStore, const Starter& start)
{
    const auto end = endAfter(timeLimit);
    if (auto error = connectBus(Deadline(timeLimit, end))) {
        shared.reportUnusable(*error, timeLimit);
        return error;
    }
    bool timedOut = false;
    GAsyncResult* result = runBounded(start, Deadline(timeLimit, end), &timedOut);
    auto out = writeOutcome(result, timedOut, isStore);
    if (result)
        g_object_unref(result);
    if (out)
        shared.reportUnusable(*out, timeLimit);
    return out;
}

// The same on the caller's main context, answered to `done` from there.
// `start` runs after the bus is there, so it holds copies of what it uses.
void writeLater(std::shared_ptr<LibsecretStore::Shared> shared, std::chrono::milliseconds timeLimit, bool isStore,
                Starter start, SecretStore::Done done)
{
    const auto end = endAfter(timeLimit);
    connectBusLater(Deadline(timeLimit, end), [shared, timeLimit, end, isStore, start = std::move(start),
                                               done = std::move(done)](std::optional<SecretStoreError> error) mutable {
        if (error) {
            shared->reportUnusable(*error, timeLimit);
            if (done)
                done(std::move(error));
            return;
        }
        runLater(start, Deadline(timeLimit, end),
                 [shared, timeLimit, isStore, done = std::move(done)](GAsyncResult* result, bool timedOut) {
                     auto out = writeOutcome(result, timedOut, isStore);
                     if (out)
                         shared->reportUnusable(*out, timeLimit);
                     if (done)
                         done(std::move(out));
                 });
    });
}

} // namespace

LibsecretStore::LibsecretStore(std::string schemaName, std::string labelPrefix) : shared_(std::make_shared<Shared>())
{
    shared_->schema = secret_schema_new(schemaName.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                        "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    shared_->labelPrefix = std::move(labelPrefix);
}

LibsecretStore::~LibsecretStore() = default;

bool LibsecretStore::promptShown() { return PromptWatch::instance().anyShown(); }

std::optional<SecretStoreError> LibsecretStore::store(const SecretItemKey& key, const Bytes& value,
                                                      std::chrono::milliseconds timeLimit)
{
    shared_->dropReadAhead(key);
    return writeNow(*shared_, timeLimit, true, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        startStore(*shared_, key, value, c, cb, data);
    });
}

void LibsecretStore::storeLater(const SecretItemKey& key, const Bytes& value, std::chrono::milliseconds timeLimit,
                                Done done)
{
    shared_->dropReadAhead(key);
    writeLater(
        shared_, timeLimit, true,
        [shared = shared_, key, value](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            startStore(*shared, key, value, c, cb, data);
        },
        std::move(done));
}

std::optional<SecretStore::Bytes> LibsecretStore::lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                                         SecretStoreError* errorOut)
{
    const auto end = endAfter(timeLimit);
    std::optional<SecretStoreError> failure;
    std::optional<Bytes> value;
    if (auto ahead = shared_->takeReadAhead(key)) {
        Deadline deadline(timeLimit, end);
        std::unique_lock lock(shared_->readMutex);
        while (!ahead->done && !deadline.passed())
            shared_->readDone.wait_for(lock, std::chrono::milliseconds(kTickMs));
        if (ahead->done) {
            value = std::move(ahead->value);
            failure = std::move(ahead->failure);
        } else {
            failure = describe(nullptr, true);
        }
    } else {
        value = readItem(shared_->schema, key, timeLimit, end, failure);
    }
    if (failure) {
        shared_->reportUnusable(*failure, timeLimit);
        if (errorOut)
            *errorOut = *failure;
    }
    return value;
}

void LibsecretStore::readAhead(const std::vector<SecretItemKey>& keys, std::chrono::milliseconds timeLimit)
{
    std::vector<std::pair<SecretItemKey, std::shared_ptr<ReadAhead>>> reads;
    {
        std::lock_guard lock(shared_->readMutex);
        for (const auto& key : keys) {
            auto& entry = shared_->readsAhead[{key.service, key.account}];
            if (!entry) {
                entry = std::make_shared<ReadAhead>();
                reads.emplace_back(key, entry);
            }
        }
    }
    if (reads.empty())
        return;
    // The thread holds what it reads with: the store may go first, and the
    // thread then ends at its time limit with nobody waiting.
    std::thread([shared = shared_, reads = std::move(reads), timeLimit] {
        for (const auto& [key, ahead] : reads) {
            std::optional<SecretStoreError> failure;
            auto value = readItem(shared->schema, key, timeLimit, endAfter(timeLimit), failure);
            std::lock_guard lock(shared->readMutex);
            ahead->value = std::move(value);
            ahead->failure = std::move(failure);
            ahead->done = true;
            shared->readDone.notify_all();
        }
    }).detach();
}

std::optional<SecretStoreError> LibsecretStore::clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit)
{
    shared_->dropReadAhead(key);
    return writeNow(*shared_, timeLimit, false, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        startClear(*shared_, key, c, cb, data);
    });
}

void LibsecretStore::clearLater(const SecretItemKey& key, std::chrono::milliseconds timeLimit, Done done)
{
    shared_->dropReadAhead(key);
    writeLater(
        shared_, timeLimit, false,
        [shared = shared_, key](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            startClear(*shared, key, c, cb, data);
        },
        std::move(done));
}

} // namespace orvel
