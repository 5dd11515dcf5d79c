// The study-context upload of "Ask About My Screen": one best-effort POST of
// the window's words before the chat opens.
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <exception>

namespace orvel {

namespace {

// Longer values are cut to these limits, except the address: one over maxURL is left out whole,
// since a shortened address would point elsewhere.
constexpr size_t maxTitle = 200;
constexpr size_t maxURL = 500;
constexpr size_t maxPageText = 8000;
constexpr size_t maxTopic = 200;
constexpr size_t maxHighlight = 1500;

} // namespace

// 27 is the three characters of the prefix plus 24 digits. The length is tested first, and
// upper-case digits are refused.
bool ScreenContextController::isContextID(const std::string& id)
{
    // "sc_" and exactly 24 lower-case hexadecimal digits.
    if (id.size() != 27 || id.compare(0, 3, "sc_") != 0)
        return false;
    for (size_t i = 3; i < id.size(); ++i) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

Json ScreenContextController::contextPayload(const ScreenReading& reading, const std::optional<std::string>& mode,
                                             const std::string& request, const std::string& subject)
{
    Json item = Json::object();
    item["kind"] = "page";
    // The program's name stands in only when there is no title at all; an empty title is sent as
    // it is.
    item["title"] = text::prefix(reading.windowTitle ? *reading.windowTitle : reading.appName, maxTitle);
    // The scheme as written: only "https" exactly.
    if (reading.url && reading.url->rawScheme() == "https" && text::length(reading.url->text()) <= maxURL)
        item["url"] = reading.url->text();

    Json body = Json::object();
    body["source"] = "web";
    body["item"] = std::move(item);
    body["page"] = Json{{"text", text::prefix(reading.text, maxPageText)}};
    body["request"] = text::prefix(request, maxRequest);
    if (mode)
        body["mode"] = *mode;
    // These two phrases are what subject() returns when it has no selection to name, so they say
    // nothing about the topic. They must match the constants in the controller's source.
    if (subject != "this page" && subject != "what's on my screen")
        body["topic"] = text::prefix(subject, maxTopic);
    if (reading.selectedText && !reading.selectedText->empty())
        body["highlight"] = text::prefix(*reading.selectedText, maxHighlight);
    return body;
}

// The reading and the strings are taken by value, so the coroutine owns them while it waits. http
// is a reference and must outlive the request.
Task<std::optional<std::string>> ScreenContextController::createContext(HttpClient& http, ScreenReading reading,
                                                                        std::optional<std::string> mode,
                                                                        std::string request, std::string subject,
                                                                        std::optional<std::string> token,
                                                                        std::chrono::milliseconds timeout)
{
    // Nothing is sent without a token, as the request needs it for its Authorization header.
    if (!token)
        co_return std::nullopt;
    HttpRequest message;
    message.method = "POST";
    message.url = AppConfig::studyContextURL();
    message.timeout = timeout;
    message.headers = {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}};
    message.contentType = "application/json";
    message.body = json::serialize(contextPayload(reading, mode, request, subject));

    // Neither the request's headers nor its body are ever logged: they carry
    // the token and the student's window.
    HttpResponse response;
    // The wait is inside the try, so an error thrown when the coroutine resumes is caught as well.
    // It is logged and becomes an empty result, which lets the chat open without a context.
    try {
        response = co_await http.send(std::move(message));
    } catch (const std::exception& error) {
        Log::write("warn", std::string("Study context not saved: ") + error.what());
        co_return std::nullopt;
    }
    // Exactly 200 is accepted; a 201 or 204 also gives no id.
    if (response.status != 200)
        co_return std::nullopt;
    auto parsed = json::tryParse(response.body);
    if (!parsed) {
        Log::write("warn", "Study context not saved: the reply is not JSON.");
        co_return std::nullopt;
    }
    if (!parsed->is_object())
        co_return std::nullopt;
    auto id = parsed->find("id");
    // The missing key is tested before the type, because the end iterator must not be
    // dereferenced.
    if (id == parsed->end() || !id->is_string())
        co_return std::nullopt;
    std::string value = id->get<std::string>();
    // The id goes on into the chat address, so a string of another shape is dropped here and the
    // address has no "ctx" item.
    if (!isContextID(value))
        co_return std::nullopt;
    co_return value;
}

} // namespace orvel
