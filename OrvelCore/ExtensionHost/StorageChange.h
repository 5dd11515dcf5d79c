#pragma once

#include "OrvelCore/Foundation/Json.h"

#include <map>
#include <optional>
#include <string>

namespace orvel {

// One key's change in extension storage: its value before and after. A key
// that was added has no old value; a removed key has no new value.
struct StorageChange {
    std::optional<Json> newValue;
    std::optional<Json> oldValue;
};

using StorageChanges = std::map<std::string, StorageChange>;

} // namespace orvel
