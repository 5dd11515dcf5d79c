#include "OrvelCore/Settings/DebugRegistry.h"

#include <cstdio>
#include <exception>

namespace orvel {

void DebugRegistry::addRow(const std::string& key, Row row) { rows_[key] = std::move(row); }

void DebugRegistry::addAction(const std::string& name, Action action) { actions_[name] = std::move(action); }

void DebugRegistry::addSimpleAction(const std::string& name, SimpleAction action)
{
    actions_[name] = [action = std::move(action)](std::optional<std::string> argument) -> Task<Json> {
        action(argument);
        co_return ok();
    };
}

void DebugRegistry::addWebViews(int place, Lister<DebugWebView> lister) { webViews_.emplace(place, std::move(lister)); }
void DebugRegistry::addWindows(int place, Lister<DebugWindow> lister) { windows_.emplace(place, std::move(lister)); }
void DebugRegistry::addNativeViews(int place, Lister<DebugNativeView> lister)
{
    nativeViews_.emplace(place, std::move(lister));
}

template <typename T>
std::vector<T> DebugRegistry::list(const std::multimap<int, Lister<T>>& listers)
{
    std::vector<T> out;
    for (const auto& [place, lister] : listers)
        lister(out);
    return out;
}

Json DebugRegistry::debugState()
{
    Json report = Json::object();
    for (const auto& [key, row] : rows_)
        report[key] = row();
    return report;
}

std::vector<DebugWebView> DebugRegistry::debugWebViews() { return list(webViews_); }
std::vector<DebugWindow> DebugRegistry::debugWindows() { return list(windows_); }
std::vector<DebugNativeView> DebugRegistry::debugNativeViews() { return list(nativeViews_); }

Task<Json> DebugRegistry::debugAction(std::string name, std::optional<std::string> argument)
{
    auto it = actions_.find(name);
    if (it == actions_.end())
        co_return Json{{"error", "unknown action " + name}};
    // The frame keeps its own copy: the action may await while the table
    // changes.
    Action action = it->second;
    try {
        co_return co_await action(std::move(argument));
    } catch (const std::exception& e) {
        co_return Json{{"error", std::string(e.what())}};
    }
}

Json DebugRegistry::objectArgument(const std::optional<std::string>& argument)
{
    if (!argument)
        return Json::object();
    auto parsed = json::tryParse(*argument);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return *parsed;
}

std::optional<Url> DebugRegistry::webURLArgument(const std::optional<std::string>& argument)
{
    if (!argument)
        return std::nullopt;
    auto url = Url::parse(*argument);
    if (!url)
        return std::nullopt;
    if (url->scheme() != "http" && url->scheme() != "https")
        return std::nullopt;
    if (!url->hasHost() || url->host().empty())
        return std::nullopt;
    return url;
}

namespace debugtext {

namespace {

void appendEscape(std::string& out, unsigned char c)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%X}", c);
    out += buffer;
}

} // namespace

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                appendEscape(out, c);
            else
                out += static_cast<char>(c);
        }
    }
    out += "\"";
    return out;
}

std::string optional(const std::optional<std::string>& text)
{
    return text ? "Optional(" + quoted(*text) + ")" : "nil";
}

std::string withText(const std::string& name, const std::string& text) { return name + "(" + quoted(text) + ")"; }

std::string forLog(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace debugtext

} // namespace orvel
