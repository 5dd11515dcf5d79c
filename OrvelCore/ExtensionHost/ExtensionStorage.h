#pragma once

#include "OrvelCore/ExtensionHost/StorageChange.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Shell/Keychain.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// The key-value store behind the extension's storage calls. The local area
// survives restarts in "extension-storage.json"; the session area lives in
// memory only. Secret keys of the local area are kept in the keychain and
// never in the file.
//
// Main thread only. Every change is reported to the observers synchronously,
// before the operation returns; saves are coalesced into one write 0.4 s
// after the first unsaved change, on the main loop.
class ExtensionStorage {
public:
    enum class Area { local, session };
    using Observer = std::function<void(const StorageChanges& changes, Area area)>;
    using Items = Json::object_t;

    static constexpr const char* fileName = "extension-storage.json";
    static const std::set<std::string>& secretKeys();

    // The area's raw value ("local", "session").
    static const char* name(Area area);

    // Loads the local area from `directory`'s storage file and the secret
    // keys from `keychain`. Without a directory nothing is read or written;
    // without a keychain secret keys live in memory only.
    ExtensionStorage(std::optional<std::filesystem::path> directory, std::optional<Keychain> keychain);
    ~ExtensionStorage();
    ExtensionStorage(const ExtensionStorage&) = delete;
    ExtensionStorage& operator=(const ExtensionStorage&) = delete;

    // The stored value, or nothing when the key is absent.
    std::optional<Json> value(const std::string& key, Area area = Area::local) const;

    // The extension's get: `keys` absent or null (everything), a key, an
    // array of keys, or an object of keys with default values.
    Json get(Area area, const std::optional<Json>& keys = std::nullopt) const;
    void set(Area area, const Items& items);
    void remove(Area area, const std::vector<std::string>& keys);
    void clear(Area area);

    // Observers are called in the order they were added, after every change.
    void addObserver(Observer observer);

    // True while a deferred save is pending; on quit, call save() at once.
    bool saveScheduled() const { return saveScheduled_; }
    void save();

    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

    // Whether two values count as equal: their JSON with sorted keys matches.
    static bool same(const Json& a, const Json& b);

private:
    void load();
    void removeLeftoverTemporaries();
    void commit(const StorageChanges& changes, Area area);
    void scheduleSave();
    void cancelPendingTimer();

    std::map<Area, Items> values_;
    std::optional<std::filesystem::path> fileURL_;
    std::optional<Keychain> keychain_;
    bool saveScheduled_ = false;
    std::vector<std::shared_ptr<const Observer>> observers_;
    unsigned saveTimer_ = 0;
};

} // namespace orvel
