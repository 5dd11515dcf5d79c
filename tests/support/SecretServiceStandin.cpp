/*
 * Serves a small in-memory Secret Service over D-Bus in place of the desktop's keyring. The
 * constructor starts a thread that connects to the given bus, exports the objects, claims the
 * service's name and runs a GLib main loop, and it returns once that start has worked or failed.
 * Calls arrive on that thread in State::handle() and State::property(), while the test reads and
 * changes the same State from its own thread, so a mutex guards what they share. Unlocking takes
 * two steps: Unlock hands out a prompt, and Prompt starts a timer whose end clears the lock and
 * signals the result.
 */
#include "support/SecretServiceStandin.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel::test {

namespace {

// GDBus checks the method name and argument types of each call against this description before it
// reaches handle(), which can therefore unpack without checking. A method added here also needs a
// branch in handle(), or its caller gets no reply.
const char* const kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
    <method name="Unlock"><arg type="ao" direction="in"/>
      <arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
    <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/></method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
      <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
    <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg type="o" direction="out"/></method>
    <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>)xml";

constexpr const char* kRoot = "/org/freedesktop/secrets";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
// Exported with the same interface as kCollection and answered from the same item list. Items
// created through either path get paths below kCollection.
constexpr const char* kAlias = "/org/freedesktop/secrets/aliases/default";

struct Item {
    std::string path;
    std::map<std::string, std::string> attributes;
    std::string label;
    // Raw bytes kept with their length, so a secret may contain zero bytes.
    std::string value;
    std::string contentType;
};

struct Prompt {
    std::vector<std::string> objects; // what it unlocks
};

// An item matches when it has each wanted pair; further attributes do not matter. Wanted {a: 1}
// matches an item with {a: 1, b: 2}, and an empty `wanted` matches every item.
bool matches(const Item& item, const std::map<std::string, std::string>& wanted)
{
    for (const auto& [name, value] : wanted) {
        auto it = item.attributes.find(name);
        if (it == item.attributes.end() || it->second != value)
            return false;
    }
    return true;
}

// "&s" lends pointers into `dict` without copying; the map makes its own copies, so the result
// outlives the variant. Should a key come twice, the last value stays.
std::map<std::string, std::string> readAttributes(GVariant* dict)
{
    std::map<std::string, std::string> out;
    GVariantIter iter;
    const char* name;
    const char* value;
    g_variant_iter_init(&iter, dict);
    while (g_variant_iter_next(&iter, "{&s&s}", &name, &value))
        out[name] = value;
    return out;
}

// The result has a floating reference, which the enclosing variant or GDBus takes over, so callers
// do not unref it. An empty list gives a valid empty array of type "ao".
GVariant* pathArray(const std::vector<std::string>& paths)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
    for (const auto& path : paths)
        g_variant_builder_add(&builder, "o", path.c_str());
    return g_variant_builder_end(&builder);
}

// Copies the text, so the variant does not depend on the string's lifetime. Floating, as with
// pathArray().
GVariant* bytes(const std::string& text)
{
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

} // namespace

// Shared by the test's thread and the serving thread. `mutex` guards the lock flag, the prompt
// settings and counter, the items, the prompts and nextObject. `up` and `error` are instead
// written before the constructor's wait ends and not changed afterwards, so they are read without
// it.
struct SecretServiceStandin::State {
    mutable std::mutex mutex;
    bool locked = false;
    bool dismissPrompts = false;
    std::chrono::milliseconds promptDelay{0};
    int promptsShown = 0;
    std::vector<Item> items;
    std::map<std::string, Prompt> prompts;
    int nextObject = 1;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::thread thread;
    bool up = false;
    std::string error;

    GDBusInterfaceInfo* interface(const char* name) { return g_dbus_node_info_lookup_interface(node, name); }

    // GDBus delivers an object's calls to the main context that is the thread's default at
    // registration. This therefore has to run on the serving thread, after serve() has pushed
    // `context`; handle() meets that, as it runs there. `this` is handed over as bare user data
    // and must outlive the connection.
    void registerObject(const std::string& path, const char* interfaceName)
    {
        static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
        g_dbus_connection_register_object(bus, path.c_str(), interface(interfaceName), &vtable, this, nullptr, nullptr);
    }

    // Sessions, prompts and items draw on one counter, so no path is given twice: session/1 may be
    // followed by collection/login/2 and prompt/3. Callers hold the mutex.
    std::string newPath(const char* under)
    {
        return std::string(under) + "/" + std::to_string(nextObject++);
    }

    // The pointer leads into the `items` vector: it is good only while the mutex is held and until
    // an item is added or erased. Null for a path with no item.
    Item* itemAt(const std::string& path)
    {
        for (auto& item : items)
            if (item.path == path)
                return &item;
        return nullptr;
    }

    // GDBus takes a plain function, so the State travels as user data and is cast back here.
    static void call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        static_cast<State*>(data)->handle(path, interface, method, parameters, invocation);
    }

    // Answers reads while locked too: labels and attributes stay visible, and only the secrets
    // themselves are withheld. The variants returned are floating and GDBus takes them over.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                              const gchar* name, GError**, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        std::lock_guard lock(self->mutex);
        const std::string which = name;
        // The service interface declares a single property, Collections, so the name needs no
        // check.
        if (g_str_equal(interface, "org.freedesktop.Secret.Service"))
            return pathArray({kCollection});
        if (g_str_equal(interface, "org.freedesktop.Secret.Collection")) {
            if (which == "Items") {
                std::vector<std::string> paths;
                for (const auto& item : self->items)
                    paths.push_back(item.path);
                return pathArray(paths);
            }
            if (which == "Label")
                return g_variant_new_string("Login");
            if (which == "Locked")
                return g_variant_new_boolean(self->locked);
            return g_variant_new_uint64(0);
        }
        if (g_str_equal(interface, "org.freedesktop.Secret.Item")) {
            // Null once the item has been deleted, because Delete leaves its object exported; the
            // label and attributes then read as empty.
            Item* item = self->itemAt(path);
            if (which == "Locked")
                return g_variant_new_boolean(self->locked);
            if (which == "Label")
                return g_variant_new_string(item ? item->label.c_str() : "");
            if (which == "Attributes") {
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
                if (item)
                    for (const auto& [key, value] : item->attributes)
                        g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
                return g_variant_builder_end(&builder);
            }
            return g_variant_new_uint64(0);
        }
        return nullptr;
    }

    void refuseLocked(GDBusMethodInvocation* invocation)
    {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked",
                                                   "The collection is locked.");
    }

    void handle(const std::string& path, const std::string& interface, const std::string& method, GVariant* parameters,
                GDBusMethodInvocation* invocation)
    {
        // Held for the whole call, so a test's lock() or value() sees the state before or after a
        // call, never in the middle of one. Nothing called from here may take the mutex again, as
        // it is not recursive.
        std::unique_lock lock(mutex);
        if (interface == "org.freedesktop.Secret.Service") {
            if (method == "OpenSession") {
                const char* algorithm = nullptr;
                GVariant* input = nullptr;
                // `algorithm` is lent by `parameters`, while `input` is a new reference that has
                // to be dropped even though its content is not used.
                g_variant_get(parameters, "(&sv)", &algorithm, &input);
                g_variant_unref(input);
                // The secrets travel unencrypted here, so other algorithms are refused with
                // NotSupported, after which a client can ask again for "plain".
                if (!g_str_equal(algorithm, "plain")) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                               "Only plain sessions.");
                    return;
                }
                std::string session = newPath("/org/freedesktop/secrets/session");
                registerObject(session, "org.freedesktop.Secret.Session");
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
            } else if (method == "SearchItems") {
                GVariant* dict = g_variant_get_child_value(parameters, 0);
                auto wanted = readAttributes(dict);
                g_variant_unref(dict);
                std::vector<std::string> found;
                for (const auto& item : items)
                    if (matches(item, wanted))
                        found.push_back(item.path);
                std::vector<std::string> none;
                // The reply lists unlocked matches first and locked ones second. The lock covers
                // the whole collection, so one list is always empty: two matches while locked give
                // [] and [a, b].
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(@ao@ao)", pathArray(locked ? none : found), pathArray(locked ? found : none)));
            } else if (method == "Unlock") {
                std::vector<std::string> objects;
                GVariantIter* iter = nullptr;
                const char* object = nullptr;
                g_variant_get(parameters, "(ao)", &iter);
                while (g_variant_iter_next(iter, "&o", &object))
                    objects.push_back(object);
                g_variant_iter_free(iter);
                // With nothing to unlock, the objects are returned as already unlocked, and the
                // path "/" means that no prompt is needed.
                if (!locked) {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aoo)", pathArray(objects), "/"));
                    return;
                }
                std::string prompt = newPath("/org/freedesktop/secrets/prompt");
                // The reply names no unlocked object yet, only the prompt's path. The lock stays
                // until the client calls Prompt on it and the timer runs out; the objects are kept
                // for the Completed signal.
                prompts[prompt] = Prompt{objects};
                registerObject(prompt, "org.freedesktop.Secret.Prompt");
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(@aoo)", pathArray({}), prompt.c_str()));
            } else if (method == "GetSecrets") {
                GVariantIter* iter = nullptr;
                const char* session = nullptr;
                const char* object = nullptr;
                g_variant_get(parameters, "(ao&o)", &iter, &session);
                GVariantBuilder builder;
                g_variant_builder_init(&builder, G_VARIANT_TYPE("a{o(oayays)}"));
                // Unknown paths, and all paths while locked, are left out of the reply instead of
                // failing the call. The client has to notice that an entry is absent.
                while (g_variant_iter_next(iter, "&o", &object))
                    if (Item* item = itemAt(object); item && !locked)
                        g_variant_builder_add(&builder, "{o(o@ay@ays)}", item->path.c_str(), session, bytes(""),
                                              bytes(item->value), item->contentType.c_str());
                g_variant_iter_free(iter);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{o(oayays)})",
                                                                                g_variant_builder_end(&builder)));
            } else if (method == "ReadAlias") {
                // Any alias name leads to the one collection.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kCollection));
            }
            return;
        }
        if (interface == "org.freedesktop.Secret.Collection") {
            if (method == "CreateItem") {
                // Checked before anything is unpacked, so a refused call leaves no references to
                // release and no item behind.
                if (locked)
                    return refuseLocked(invocation);
                GVariant* properties = nullptr;
                GVariant* secret = nullptr;
                // A gboolean because g_variant_get() writes an int-sized value for "b", which
                // would overrun a C++ bool.
                gboolean replace = FALSE;
                g_variant_get(parameters, "(@a{sv}@(oayays)b)", &properties, &secret, &replace);
                Item created;
                if (GVariant* attributes = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Attributes",
                                                                  G_VARIANT_TYPE("a{ss}"))) {
                    created.attributes = readAttributes(attributes);
                    g_variant_unref(attributes);
                }
                const char* label = nullptr;
                if (g_variant_lookup(properties, "org.freedesktop.Secret.Item.Label", "&s", &label))
                    created.label = label;
                // The secret is (session, parameters, value, content type), so child 2 holds the
                // bytes and child 3 the type.
                GVariant* value = g_variant_get_child_value(secret, 2);
                gsize size = 0;
                const char* data = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
                // The array pointer can be null when the secret has no bytes; assign() then gets
                // "" with size 0.
                created.value.assign(data ? data : "", size);
                g_variant_unref(value);
                const char* contentType = nullptr;
                g_variant_get_child(secret, 3, "&s", &contentType);
                created.contentType = contentType ? contentType : "";
                // `label`, `contentType` and the bytes pointed into these variants. They have been
                // copied into `created` by now, so both references can go.
                g_variant_unref(secret);
                g_variant_unref(properties);

                Item* existing = nullptr;
                // Replacing needs exactly equal attributes, not the partial match of a search: new
                // {a: 1} does not replace an item with {a: 1, b: 2}. Without `replace`, a second
                // item with the same attributes is added, and value() then finds no single match
                // for them.
                if (replace)
                    for (auto& item : items)
                        if (item.attributes == created.attributes)
                            existing = &item;
                std::string itemPath;
                if (existing) {
                    // The item keeps its path and its exported object, so paths a client already
                    // holds stay valid and show the new content.
                    existing->label = created.label;
                    existing->value = created.value;
                    existing->contentType = created.contentType;
                    itemPath = existing->path;
                } else {
                    created.path = newPath(kCollection);
                    itemPath = created.path;
                    items.push_back(created);
                    registerObject(itemPath, "org.freedesktop.Secret.Item");
                }
                // "/" again stands for no prompt: the item is stored by the time the reply goes
                // out.
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", itemPath.c_str(), "/"));
            } else if (method == "SearchItems") {
                // Unlike the service's search, this one gives a single list and does not depend on
                // the lock.
                GVariant* dict = g_variant_get_child_value(parameters, 0);
                auto wanted = readAttributes(dict);
                g_variant_unref(dict);
                std::vector<std::string> found;
                for (const auto& item : items)
                    if (matches(item, wanted))
                        found.push_back(item.path);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", pathArray(found)));
            }
            return;
        }
        if (interface == "org.freedesktop.Secret.Item") {
            // Covers Delete as well as GetSecret, so nothing can be removed while the collection
            // is locked.
            if (locked)
                return refuseLocked(invocation);
            Item* item = itemAt(path);
            if (method == "Delete") {
                if (item) {
                    // Only the entry goes; the D-Bus object stays registered. A later Delete on
                    // the same path succeeds again without effect, and GetSecret there returns an
                    // empty secret.
                    std::erase_if(items, [&](const Item& i) { return i.path == path; });
                }
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
            } else if (method == "GetSecret") {
                const char* session = nullptr;
                g_variant_get(parameters, "(&o)", &session);
                // The session path from the request is echoed back. The parameters are empty
                // because a plain session has no cipher settings to pass on.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("((o@ay@ays))", session, bytes(""), bytes(item ? item->value : ""),
                                              item ? item->contentType.c_str() : ""));
            }
            return;
        }
        if (interface == "org.freedesktop.Secret.Session") {
            // Both Close and Dismiss have no result, so a null value sends an empty reply. The
            // session's object stays exported.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (interface == "org.freedesktop.Secret.Prompt") {
            if (method == "Dismiss") {
                // With the entry gone, a timer already started for this prompt finds nothing in
                // complete(): no Completed signal follows and the collection stays locked.
                prompts.erase(path);
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
            }
            // Counts Prompt calls, not unlocks. Calling Prompt twice on one path counts 2, but the
            // first timer to end removes the entry and the second does nothing.
            ++promptsShown;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The student takes `promptDelay` to type the password.
            auto* answer = new std::pair<State*, std::string>(this, path);
            // The delay is read now, so a later setPromptDelay() affects only later Prompt calls.
            // Even a delay of zero goes through the main loop, so complete() runs after this call
            // has returned and released the mutex.
            GSource* timer = g_timeout_source_new(static_cast<guint>(promptDelay.count()));
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    // Takes ownership of the pair allocated with the timer, which is freed on
                    // return. G_SOURCE_REMOVE keeps the callback from running a second time with
                    // the freed pointer.
                    std::unique_ptr<std::pair<State*, std::string>> answer(static_cast<std::pair<State*, std::string>*>(data));
                    answer->first->complete(answer->second);
                    return G_SOURCE_REMOVE;
                },
                answer, nullptr);
            // Attached to the serving thread's own context, not the default one, so complete()
            // runs on the same thread as handle() and needs no main loop in the test.
            g_source_attach(timer, context);
            g_source_unref(timer);
        }
    }

    // Ends a prompt: removes it, clears the lock unless prompts are to be dismissed, and emits
    // Completed. An unlock frees the whole collection, whichever objects the client had named.
    void complete(const std::string& promptPath)
    {
        std::unique_lock lock(mutex);
        auto found = prompts.find(promptPath);
        if (found == prompts.end())
            return;
        std::vector<std::string> objects = found->second.objects;
        prompts.erase(found);
        // Read when the delay is over, so setDismissPrompts() still decides a prompt that is
        // already waiting.
        const bool dismissed = dismissPrompts;
        if (!dismissed)
            locked = false;
        // The copies made above are all that the signal needs, so the mutex is free again while it
        // is sent, and the lock flag has changed before the client hears of it.
        lock.unlock();
        // Completed carries the outcome wrapped in a variant: the unlocked paths, or an empty
        // array together with true for dismissed.
        GVariant* result = g_variant_new_variant(pathArray(dismissed ? std::vector<std::string>{} : objects));
        g_dbus_connection_emit_signal(bus, nullptr, promptPath.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                      g_variant_new("(b@v)", dismissed, result), nullptr);
    }

    void serve(const std::string& address, std::promise<void>& ready)
    {
        // Comes first because the connection and the objects registered below deliver their calls
        // to the thread's default context, the one that `loop` runs.
        g_main_context_push_thread_default(context);
        GError* failure = nullptr;
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
        if (bus) {
            // Registered before the name is requested, so a client that sees the name appear
            // already finds the objects.
            registerObject(kRoot, "org.freedesktop.Secret.Service");
            registerObject(kCollection, "org.freedesktop.Secret.Collection");
            registerObject(kAlias, "org.freedesktop.Secret.Collection");
            // The synchronous call works although the main loop is not running yet. Waiting at
            // most 5000 ms here also bounds how long the constructor can be held up by this
            // request.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
            guint32 answer = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            // Under DO_NOT_QUEUE a name held by another process gives a different answer at once
            // instead of a place in the queue. `up` then stays false and no loop is run.
            up = answer == 1; // primary owner
            if (!up && !failure)
                error = "another process owns org.freedesktop.secrets";
        }
        if (failure) {
            error = failure->message;
            g_error_free(failure);
        }
        // Releases the constructor on success and failure alike, so `up` and `error` must be final
        // here. `ready` is a local of the constructor and is not to be touched after this line.
        ready.set_value();
        if (up)
            g_main_loop_run(loop);
        // Reached when the loop has been quit or never ran. The connection is closed on this
        // thread before the State it calls into can be destroyed.
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
            bus = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }
};

SecretServiceStandin::SecretServiceStandin(const std::string& busAddress) : state_(std::make_unique<State>())
{
    state_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    std::promise<void> ready;
    // Taken before the thread starts. The wait below also makes the thread's writes to `up` and
    // `error` visible here, so running() can be asked right after construction.
    auto started = ready.get_future();
    state_->thread = std::thread([this, busAddress, &ready] { state_->serve(busAddress, ready); });
    started.wait();
}

SecretServiceStandin::~SecretServiceStandin()
{
    // The quit is queued as a source in the context rather than called directly. A serving thread
    // that has passed set_value() but not yet entered the loop therefore still meets it once the
    // loop runs; a direct quit at that moment would be lost.
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    if (!state_->up)
        g_main_loop_quit(state_->loop);
    // The thread uses the context, the loop and the interface descriptions until it ends, so they
    // are released only after the join.
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    g_dbus_node_info_unref(state_->node);
}

bool SecretServiceStandin::running() const { return state_->up; }
const std::string& SecretServiceStandin::error() const { return state_->error; }

// Only sets the flag; no signal goes out, so clients learn of it from their next call or property
// read. Items and waiting prompts stay, and a prompt that completes later opens the collection
// again.
void SecretServiceStandin::lock()
{
    std::lock_guard lock(state_->mutex);
    state_->locked = true;
}

bool SecretServiceStandin::locked() const
{
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

// Counts from the Prompt call to the Completed signal; a timer that is already running keeps its
// old delay.
void SecretServiceStandin::setPromptDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(state_->mutex);
    state_->promptDelay = delay;
}

// While true, a finished prompt reports dismissed and the collection stays locked, as when the
// user cancels the password dialog.
void SecretServiceStandin::setDismissPrompts(bool dismiss)
{
    std::lock_guard lock(state_->mutex);
    state_->dismissPrompts = dismiss;
}

int SecretServiceStandin::promptsShown() const
{
    std::lock_guard lock(state_->mutex);
    return state_->promptsShown;
}

// Looks straight into the store, so it works while the collection is locked. `attributes` may be a
// subset of the item's, but must fit exactly one item: none or several give nothing, which keeps a
// test from passing on an arbitrary one of two duplicates.
std::optional<std::string> SecretServiceStandin::value(const std::map<std::string, std::string>& attributes) const
{
    std::lock_guard lock(state_->mutex);
    const Item* found = nullptr;
    for (const auto& item : state_->items)
        if (matches(item, attributes)) {
            if (found)
                return std::nullopt;
            found = &item;
        }
    if (!found)
        return std::nullopt;
    return found->value;
}

// Counts stored items whether or not the collection is locked; a replaced item counts once.
size_t SecretServiceStandin::itemCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
}

} // namespace orvel::test
