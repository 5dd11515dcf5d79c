/*
 * Keeps preferences in one JSON object in memory and mirrors it to a file. The constructor loads
 * the file once; after that reads come from memory alone, and each change writes the whole object
 * out again. The typed readers all go through value and treat a wrong type like a missing key.
 */
#include "OrvelCore/Foundation/Settings.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

namespace orvel {

Settings::Settings(std::optional<std::filesystem::path> file) : file_(std::move(file))
{
    load();
}

std::filesystem::path Settings::standardFile()
{
    return std::filesystem::path(g_get_user_config_dir()) / "Orvel" / "defaults.json";
}

Settings& Settings::standard()
{
    static Settings settings(standardFile());
    return settings;
}

void Settings::load()
{
    if (!file_)
        return;
    auto text = files::readText(*file_);
    // On a first run there is no file yet, so values_ stays the empty object it starts as.
    if (!text)
        return;
    auto parsed = json::tryParse(*text);
    // Valid JSON that is not an object, such as a list, is also set aside, because the lookups and
    // set need an object.
    if (parsed && parsed->is_object()) {
        values_ = std::move(*parsed);
        return;
    }
    // Keep the unreadable file for the student to recover rather than
    // overwriting it with the next change.
    auto aside = files::keepAside(*file_);
    Log::write("warn", "The settings file could not be read; it was kept as " + aside.filename().string() + ".");
}

void Settings::save() const
{
    if (!file_)
        return;
    std::string error;
    // A failed write is only logged: the change stays in memory and goes out with the next
    // successful save.
    if (!files::writeAtomically(*file_, json::serialize(values_) + "\n", 0600, &error))
        Log::write("warn", "The settings could not be saved: " + error);
}

std::optional<Json> Settings::value(const std::string& key) const
{
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

std::optional<std::string> Settings::string(const std::string& key) const
{
    auto v = value(key);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

std::optional<double> Settings::number(const std::string& key) const
{
    auto v = value(key);
    // Whole numbers pass this test too, so a stored 3 is read as 3.0, while the text "3" gives
    // nothing.
    if (v && v->is_number())
        return v->get<double>();
    return std::nullopt;
}

bool Settings::boolean(const std::string& key, bool fallback) const
{
    auto v = value(key);
    if (v && v->is_boolean())
        return v->get<bool>();
    return fallback;
}

void Settings::set(const std::string& key, Json value)
{
    values_[key] = std::move(value);
    save();
}

void Settings::remove(const std::string& key)
{
    // erase returns how many entries it removed, so an unknown key causes no write.
    if (values_.erase(key))
        save();
}

} // namespace orvel
