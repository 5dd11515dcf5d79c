/*
 * Builds a self-contained HTML page saying that a page failed to load. The message goes through an
 * escaper for element text, while the retry address is checked and then encoded separately,
 * because it ends up inside a link's attribute.
 */
#include "OrvelCore/ExtensionHost/LoadErrorPage.h"

#include "OrvelCore/Foundation/Url.h"

namespace orvel {

namespace {

// Covers only what matters between tags. Quotes pass through unchanged, so the result does not fit
// inside an attribute value.
std::string escapeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string LoadErrorPage::html(const std::string& message, const std::optional<std::string>& retry)
{
    std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">"
        "<style>"
        "body{font:15px -apple-system,system-ui;display:grid;place-items:center;height:92vh;margin:0;color:#555}"
        "main{max-width:420px;text-align:center}"
        "h1{font-size:19px;color:#222}"
        "@media (prefers-color-scheme: dark){h1{color:#eee}body{color:#aaa}}"
        "a{color:#5740E7}"
        "</style></head><body><main><h1>This page didn't load</h1><p>"
        + escapeText(message) + "</p>";
    if (retry) {
        auto url = Url::parse(*retry);
        if (url && (url->scheme() == "http" || url->scheme() == "https") && url->hasHost()) {
            std::string target;
            // A raw double quote would end the href value, so it is percent-encoded. An ampersand
            // becomes an entity instead, which the browser decodes again: "?x=1&y=2" still reaches
            // the server with both parameters, where "%26" would merge them into one.
            for (char c : *retry) {
                if (c == '"')
                    target += "%22";
                else if (c == '&')
                    target += "&amp;";
                else if (c == '<')
                    target += "%3C";
                else if (c == '>')
                    target += "%3E";
                else
                    target += c;
            }
            page += "<p><a href=\"" + target + "\">Try again</a></p>";
        }
    }
    page += "</main></body></html>";
    return page;
}

} // namespace orvel
