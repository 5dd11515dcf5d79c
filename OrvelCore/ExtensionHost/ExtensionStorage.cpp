#include "OrvelCore/ExtensionHost/ExtensionStorage.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>
#include <sys/stat.h>

#include <exception>

namespace orvel {

namespace fs = std::filesystem;

namespace {

// A burst of changes is written once, this long after its first change.
constexpr guint kSaveDelayMs = 400;

// The file holds the student's e-mail, ids and sync history: only the
// student may read it, and only the student may list its folder.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;

bool isUtf8(const ExtensionStorage::Items::mapped_type::string_t& text)
{
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

} // namespace

const std::set<std::string>& ExtensionStorage::secretKeys()
{
    static const std::set<std::string> keys{"orvelAppToken"};
    return keys;
}

const char* ExtensionStorage::name(Area area)
{
    return area == Area::session ? "session" : "local";
}

ExtensionStorage::ExtensionStorage(std::optional<fs::path> directory, std::optional<Keychain> keychain)
    : keychain_(std::move(keychain))
{
    values_[Area::local] = Items{};
    values_[Area::session] = Items{};
    if (directory)
        fileURL_ = *directory / fileName;
    load();
}

ExtensionStorage::~ExtensionStorage()
{
    cancelPendingTimer();
}

void ExtensionStorage::removeLeftoverTemporaries()
{
    // An atomic write goes through ".<name>.XXXXXX" beside the file; a save
    // cut short by a kill leaves one behind, with a copy of the data.
    std::error_code ec;
    const std::string prefix = std::string(".") + fileName + ".";
    for (fs::directory_iterator it(fileURL_->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            std::error_code removeError;
            if (it->is_regular_file(removeError))
                fs::remove(it->path(), removeError);
        }
    }
}

void ExtensionStorage::load()
{
    if (!fileURL_)
        return;
    Items& local = values_[Area::local];
    removeLeftoverTemporaries();

    std::error_code ec;
    if (fs::exists(*fileURL_, ec)) {
        std::optional<std::string> text = files::readText(*fileURL_);
        std::optional<Json> parsed = text ? json::tryParse(*text) : std::nullopt;
        if (parsed && parsed->is_object()) {
            local = parsed->get<Items>();
            // An older or foreign copy may be readable by others.
            ::chmod(fileURL_->c_str(), kFileMode);
        } else if (!text || !text->empty()) {
            // Treating the file as empty would let the next save overwrite
            // whatever it holds; keep it for the student or a fix instead.
            fs::path aside = files::keepAside(*fileURL_);
            // The copy holds what the file held: only the student may read it.
            ::chmod(aside.c_str(), kFileMode);
            Log::write("warn", "Extension storage file " + fileURL_->string() +
                                   " could not be read; kept it as " + aside.string() + " and started empty");
        }
    }

    bool secretInFile = false;
    for (const std::string& key : secretKeys()) {
        if (auto it = local.find(key); it != local.end()) {
            local.erase(it);
            secretInFile = true;
        }
        // A secret found in the file is dropped, not taken over: the file
        // may have been written by anyone who could write there.
        if (!keychain_)
            continue;
        if (std::optional<Keychain::Bytes> data = keychain_->data(key)) {
            std::string text(data->begin(), data->end());
            if (isUtf8(text))
                local[key] = std::move(text);
        }
    }
    // Rewrite the file at once so that no secret is left in it in the clear.
    if (secretInFile)
        save();
}

std::optional<Json> ExtensionStorage::value(const std::string& key, Area area) const
{
    const Items& items = values_.at(area);
    if (auto it = items.find(key); it != items.end())
        return it->second;
    return std::nullopt;
}

Json ExtensionStorage::get(Area area, const std::optional<Json>& keys) const
{
    const Items& items = values_.at(area);
    if (!keys || keys->is_null())
        return Json(items);

    Json result = Json::object();
    if (keys->is_string()) {
        if (auto it = items.find(keys->get_ref<const std::string&>()); it != items.end())
            result[it->first] = it->second;
    } else if (keys->is_array()) {
        for (const Json& key : *keys) {
            if (!key.is_string())
                continue;
            if (auto it = items.find(key.get_ref<const std::string&>()); it != items.end())
                result[it->first] = it->second;
        }
    } else if (keys->is_object()) {
        result = *keys;
        for (auto it = result.begin(); it != result.end(); ++it) {
            if (auto found = items.find(it.key()); found != items.end())
                *it = found->second;
        }
    }
    return result;
}

void ExtensionStorage::set(Area area, const Items& items)
{
    Items& current = values_[area];
    StorageChanges changes;
    for (const auto& [key, newValue] : items) {
        auto it = current.find(key);
        if (it != current.end() && same(it->second, newValue))
            continue;
        StorageChange change;
        change.newValue = newValue;
        if (it != current.end()) {
            change.oldValue = std::move(it->second);
            it->second = newValue;
        } else {
            current.emplace(key, newValue);
        }
        changes[key] = std::move(change);
    }
    commit(changes, area);
}

void ExtensionStorage::remove(Area area, const std::vector<std::string>& keys)
{
    Items& current = values_[area];
    StorageChanges changes;
    for (const std::string& key : keys) {
        auto it = current.find(key);
        if (it == current.end())
            continue;
        StorageChange change;
        change.oldValue = std::move(it->second);
        current.erase(it);
        changes[key] = std::move(change);
    }
    commit(changes, area);
}

void ExtensionStorage::clear(Area area)
{
    std::vector<std::string> keys;
    for (const auto& entry : values_[area])
        keys.push_back(entry.first);
    remove(area, keys);
}

void ExtensionStorage::addObserver(Observer observer)
{
    observers_.push_back(std::make_shared<const Observer>(std::move(observer)));
}

void ExtensionStorage::commit(const StorageChanges& changes, Area area)
{
    if (changes.empty())
        return;
    if (area == Area::local) {
        if (keychain_) {
            const Items& local = values_[Area::local];
            for (const std::string& key : secretKeys()) {
                if (!changes.count(key))
                    continue;
                auto it = local.find(key);
                // Queued, in order: a keyring that is slow or waits for its
                // unlock prompt does not hold up the change.
                if (it != local.end() && it->second.is_string()) {
                    const auto& text = it->second.get_ref<const std::string&>();
                    keychain_->setLater(Keychain::Bytes(text.begin(), text.end()), key);
                } else {
                    keychain_->removeLater(key);
                }
            }
        }
        scheduleSave();
    }
    // Observers added while this change is delivered see the next one. Each
    // is held by a shared pointer, so one that adds observers cannot move the
    // callback out from under itself.
    const size_t count = observers_.size();
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<const Observer> observer = observers_[i];
        try {
            (*observer)(changes, area);
        } catch (const std::exception& error) {
            Log::write("error", std::string("Extension storage observer failed: ") + error.what());
        }
    }
}

void ExtensionStorage::scheduleSave()
{
    if (!fileURL_ || saveScheduled_)
        return;
    saveScheduled_ = true;
    // The timer belongs to the store and goes away with it, so the callback
    // never outlives the store.
    saveTimer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSaveDelayMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<ExtensionStorage*>(data);
            self->saveTimer_ = 0;
            if (self->saveScheduled_)
                self->save();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void ExtensionStorage::cancelPendingTimer()
{
    if (saveTimer_ != 0) {
        g_source_remove(saveTimer_);
        saveTimer_ = 0;
    }
}

void ExtensionStorage::save()
{
    saveScheduled_ = false;
    cancelPendingTimer();
    if (!fileURL_)
        return;

    Items copy = values_[Area::local];
    for (const std::string& key : secretKeys())
        copy.erase(key);

    std::string text;
    try {
        // Text that is not UTF-8 is written with replacement characters:
        // one bad value must not stop every later save.
        text = Json(std::move(copy)).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& error) {
        Log::write("error", std::string("Could not save extension storage: ") + error.what());
        return;
    }
    std::string error;
    fs::path directory = fileURL_->parent_path();
    bool written = false;
    if (!directory.empty() && !files::makeDirectory(directory, kDirectoryMode))
        error = "cannot create " + directory.string();
    else
        written = files::writeAtomically(*fileURL_, text, kFileMode, &error);
    if (!written)
        Log::write("error", "Could not save extension storage: " + error);
}

bool ExtensionStorage::same(const Json& a, const Json& b)
{
    // Wrapped in an array so that lone values serialise too; objects are
    // always written with sorted keys.
    auto serialised = [](const Json& value) -> std::optional<std::string> {
        try {
            Json wrapped = Json::array();
            wrapped.push_back(value);
            return wrapped.dump();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::optional<std::string> left = serialised(a);
    std::optional<std::string> right = serialised(b);
    if (!left && !right)
        return true;
    return left && right && *left == *right;
}

} // namespace orvel
