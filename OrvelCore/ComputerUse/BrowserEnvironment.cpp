/*
 * Carries out pointer, keyboard, scroll and navigation actions in a browser window and answers
 * questions about the page in it. Clicks, drags and keys first await ready(), which brings the
 * window forward, and then go to the surface as input events; a refused event becomes a
 * ComputerError. Scrolling and the questions about controls run scripts in the page through run(),
 * with surface points converted by pagePoint(). Two pieces of state last between calls:
 * heldModifiers_, which records the modifier keys left down, and loadGeneration_, which tells an
 * old load's timeout that a newer load has begun.
 */
#include "OrvelCore/ComputerUse/BrowserEnvironment.h"

#include "OrvelCore/Foundation/Text.h"

#include <cmath>

namespace orvel {

namespace {

// Texts of the ComputerErrors thrown below: a missing view or window gives kClosed, a refused
// pointer event kCovered, a missing picture kUnseen and a refused key or text kNotFocused.
constexpr const char* kClosed = "Orvel's browser window was closed.";
constexpr const char* kCovered = "Something covers Orvel's browser window there, so Orvel didn't act.";
constexpr const char* kUnseen = "Orvel couldn't see its browser window.";
constexpr const char* kNotFocused = "Orvel's browser window doesn't have the keyboard, so Orvel didn't type.";

// The keysyms of modifier flags, in the order they go down.
std::vector<uint32_t> modifierKeys(uint32_t flags)
{
    // A modifier-only stroke is built just to reuse the mapping from flags to keysyms in
    // KeyStroke.
    KeyStroke stroke;
    stroke.modifiers = flags;
    stroke.isModifierOnly = true;
    return stroke.keysyms().modifiers;
}

// Rejects the waiting task when the web view drops the callback unanswered
// (the view went away).
template <typename T>
struct Answer {
    // The destructor also runs after a callback that did answer, so this relies on the first
    // settlement of a Completion being the one that counts.
    Completion<T> completion;
    ~Answer() { completion.reject(std::make_exception_ptr(ComputerError(kClosed))); }
};

// Takes weak pointers so that a pending timeout keeps neither the surface nor the counter alive;
// both are locked only after the sleep.
Task<void> stopSlowLoad(std::weak_ptr<BrowserSurface> surface, std::weak_ptr<int> generation, int mine,
                        std::chrono::seconds limit)
{
    co_await sleepFor(limit);
    auto g = generation.lock();
    auto s = surface.lock();
    // A later navigate() raises the counter: if load 1 is followed by load 2, the first timeout
    // finds 2 instead of its own 1 and leaves the new load running.
    if (!g || !s || *g != mine)
        co_return;
    if (WebView* view = s->view(); view && view->isLoading())
        view->stopLoading();
}

} // namespace

// Climbs from the element at the point to the nearest ancestor that scrolls along a requested
// axis, and falls back to the window. dx and dy are fractions of the visible size: dy = 0.5 over a
// box 600 pixels high scrolls it by 300. Body and root element are left to the window fallback.
// The instant behaviour puts the page at its new position before the script returns.
const char* const BrowserEnvironment::scrollScript =
    "let el = document.elementFromPoint(x, y);\n"
    "while (el && el !== document.body && el !== document.documentElement) {\n"
    "  const s = getComputedStyle(el);\n"
    "  if ((/(auto|scroll)/.test(s.overflowY) && el.scrollHeight > el.clientHeight && dy) || "
    "(/(auto|scroll)/.test(s.overflowX) && el.scrollWidth > el.clientWidth && dx)) {\n"
    "    el.scrollBy({ left: dx * el.clientWidth, top: dy * el.clientHeight, behavior: 'instant' });\n"
    "    return 'element';\n"
    "  }\n"
    "  el = el.parentElement;\n"
    "}\n"
    "window.scrollBy({ left: dx * innerWidth, top: dy * innerHeight, behavior: 'instant' });\n"
    "return 'page';";

// A password field's value is its secret: it never becomes part of a label.
const char* const BrowserEnvironment::labelScript =
    "const el = document.elementFromPoint(x, y);\n"
    "const target = el && el.closest('button, a, input, select, textarea, label, summary, [role=button], "
    "[role=link], [role=menuitem], [onclick]');\n"
    "if (!target) return '';\n"
    "const words = [target.innerText, target.type === 'password' ? '' : target.value, "
    "target.getAttribute('aria-label'), target.title, target.getAttribute('type') === 'submit' ? 'submit' : ''];\n"
    "return words.filter(Boolean).join(' ').replace(/\\s+/g, ' ').trim().slice(0, 160);";

// The document's focus may sit in an open shadow root or in an embedded
// document, where the page's activeElement is only the host or the frame:
// the check follows it in. A frame this world cannot read (another site's)
// may hold a password field, so typing into it counts as typing into one.
const char* const BrowserEnvironment::passwordScript =
    "let el = document.activeElement;\n"
    "for (;;) {\n"
    "  if (el && el.shadowRoot && el.shadowRoot.activeElement) { el = el.shadowRoot.activeElement; continue; }\n"
    "  if (el && /^(IFRAME|FRAME|EMBED|OBJECT)$/.test(el.tagName)) {\n"
    "    let inner = null;\n"
    "    try { inner = el.contentDocument; } catch (e) {}\n"
    "    if (!inner) return true;\n"
    "    el = inner.activeElement;\n"
    "    continue;\n"
    "  }\n"
    "  break;\n"
    "}\n"
    "return !!el && (el.type === 'password' || el.autocomplete === 'current-password' || el.autocomplete === "
    "'new-password');";

// The control at a point, or that the point lies in an embedded document
// whose controls this world cannot read.
const char* const BrowserEnvironment::controlScript =
    "const el = document.elementFromPoint(x, y);\n"
    "if (el && /^(IFRAME|FRAME|EMBED|OBJECT)$/.test(el.tagName)) return { label: '', embedded: true };\n"
    "const target = el && el.closest('button, a, input, select, textarea, label, summary, [role=button], "
    "[role=link], [role=menuitem], [onclick]');\n"
    "if (!target) return { label: '', embedded: false };\n"
    "const words = [target.innerText, target.type === 'password' ? '' : target.value, "
    "target.getAttribute('aria-label'), target.title, target.getAttribute('type') === 'submit' ? 'submit' : ''];\n"
    "return { label: words.filter(Boolean).join(' ').replace(/\\s+/g, ' ').trim().slice(0, 160), embedded: false };";

// What Enter or Space would press now: the focused button or link, or for
// a focused field of a form the form's submit control (a form without one
// is still submitted by Enter).
const char* const BrowserEnvironment::focusedControlScript =
    "const el = document.activeElement;\n"
    "if (!el || el === document.body || el === document.documentElement) return { label: '', embedded: false };\n"
    "if (/^(IFRAME|FRAME|EMBED|OBJECT)$/.test(el.tagName)) return { label: '', embedded: true };\n"
    "const read = (t) => [t.innerText, t.type === 'password' ? '' : t.value, t.getAttribute('aria-label'), "
    "t.title, t.getAttribute('type') === 'submit' ? 'submit' : ''].filter(Boolean).join(' ')"
    ".replace(/\\s+/g, ' ').trim().slice(0, 160);\n"
    "if (el.matches('button, a, summary, [role=button], [role=link], [role=menuitem], input[type=submit], "
    "input[type=button], input[type=image], input[type=reset]')) return { label: read(el), embedded: false };\n"
    "const form = el.form || el.closest('form');\n"
    "if (form && el.matches('input, select')) {\n"
    "  const submit = form.querySelector('button[type=submit], button:not([type]), input[type=submit], "
    "input[type=image]');\n"
    "  return { label: submit ? read(submit) : 'submit', embedded: false };\n"
    "}\n"
    "return { label: '', embedded: false };";

BrowserEnvironment::BrowserEnvironment(Services services) : services_(std::move(services)) {}

ComputerEnvironment::Where BrowserEnvironment::whereNow() const
{
    Where where;
    if (WebView* view = services_.surface ? services_.surface->view() : nullptr)
        where.url = view->url();
    return where;
}

// Empty when there is no view, no address, an address that does not parse or one without a host.
// Lowercased, so the same host compares equal however it was written.
std::optional<std::string> BrowserEnvironment::host() const
{
    WebView* view = services_.surface ? services_.surface->view() : nullptr;
    if (!view)
        return std::nullopt;
    const auto address = view->url();
    if (!address)
        return std::nullopt;
    const auto url = Url::parse(*address);
    if (!url || url->host().empty())
        return std::nullopt;
    return text::lowercased(url->host());
}

// Uses the surface's size at the moment of the call, so a point worked out before a resize no
// longer matches the window.
SurfacePoint BrowserEnvironment::point(int x, int y) const
{
    const double w = services_.surface ? services_.surface->width() : 0;
    const double h = services_.surface ? services_.surface->height() : 0;
    return gridPoint(x, y, {0, 0, w, h});
}

// Throws only when the view or window is gone. A window that stays inactive is let through after
// about half a second (20 waits of 25 ms), and the input that follows reports its own refusal.
Task<void> BrowserEnvironment::ready()
{
    BrowserSurface* surface = services_.surface.get();
    if (!surface || !surface->view() || !surface->hasWindow())
        throw ComputerError(kClosed);
    if (surface->active())
        co_return;
    surface->makeKey();
    // The window manager raises and focuses the window a moment later.
    for (int i = 0; i < 20 && !surface->active(); ++i) {
        co_await pause(services_.sleep, std::chrono::milliseconds(25));
        // Checked again after each pause, because the window can be closed while this task is
        // suspended.
        if (!surface->view() || !surface->hasWindow())
            throw ComputerError(kClosed);
    }
}

void BrowserEnvironment::post(BrowserSurface::Pointer action, SurfacePoint at)
{
    if (!services_.surface || !services_.surface->hasWindow())
        throw ComputerError(kClosed);
    // The surface refuses a pointer event by returning false, which is reported here as something
    // lying over the window.
    if (!services_.surface->pointer(action, at.x, at.y))
        throw ComputerError(kCovered);
}

Task<std::string> BrowserEnvironment::screenshot()
{
    if (!services_.surface || !services_.surface->view())
        throw ComputerError(kClosed);
    auto answer = std::make_shared<Answer<std::optional<WindowPicture>>>();
    // A copy for this coroutine to wait on, since answer itself is given up below.
    Completion<std::optional<WindowPicture>> done = answer->completion;
    services_.surface->snapshot([answer](std::optional<WindowPicture> picture) {
        answer->completion.resolve(std::move(picture));
    });
    // Leaves the callback as the only owner of the Answer. If this reference were kept across the
    // wait, a callback dropped unanswered would never run the destructor, and the task would wait
    // forever.
    answer.reset();
    std::optional<WindowPicture> picture = co_await done;
    // An answer without a picture differs from no answer at all: the first gives kUnseen, the
    // second kClosed through Answer.
    if (!picture)
        throw ComputerError(kUnseen);
    co_return uploadedPicture(std::move(*picture), kUnseen);
}

Task<void> BrowserEnvironment::click(SurfacePoint at, ComputerMouseButton button, int count)
{
    // Refused before ready(), so an unsupported button does not bring the window forward.
    if (button != ComputerMouseButton::left)
        throw ComputerError("Right and middle clicks aren't available in Orvel's browser.");
    co_await ready();
    // The web view counts clicks by their timing; a press that follows the
    // last release at once is sometimes lost on its way into the page, so
    // the clicks of a double or triple click come a moment apart (well
    // within the desktop's double-click time).
    for (int i = 1; i <= clampedClickCount(count); ++i) {
        // The gap comes only between clicks: a count of 2 gives press, release, gap, press,
        // release.
        if (i > 1)
            co_await pause(services_.sleep, kClickGap);
        post(BrowserSurface::Pointer::press, at);
        post(BrowserSurface::Pointer::release, at);
    }
}

// Sends one half of a click, so the button stays down after a call with down set until a later
// call releases it.
Task<void> BrowserEnvironment::mouse(SurfacePoint at, bool down)
{
    co_await ready();
    post(down ? BrowserSurface::Pointer::press : BrowserSurface::Pointer::release, at);
}

// Does not await ready(), unlike the other pointer actions, so moving the pointer neither raises
// the window nor takes the keyboard.
Task<void> BrowserEnvironment::move(SurfacePoint to)
{
    if (!services_.surface || !services_.surface->view() || !services_.surface->hasWindow())
        throw ComputerError(kClosed);
    post(BrowserSurface::Pointer::move, to);
    // The only coroutine keyword in this body; without it the function would not be a coroutine
    // and would have no Task to return.
    co_return;
}

Task<void> BrowserEnvironment::drag(SurfacePoint from, SurfacePoint to)
{
    co_await ready();
    post(BrowserSurface::Pointer::press, from);
    // Counts from 1 because the press has already happened at the start point; the moves in
    // between let the page follow the drag before the release.
    for (int i = 1; i <= kDragSteps; ++i) {
        post(BrowserSurface::Pointer::move, along(from, to, i, kDragSteps));
        // A stop leaves the button down; the end of the run lets go of it.
        co_await pause(services_.sleep, kDragPause);
    }
    post(BrowserSurface::Pointer::release, to);
}

// Turns surface coordinates into the page's own, which elementFromPoint expects: at zoom 2, the
// surface point (400, 300) is (200, 150) in the page.
Json BrowserEnvironment::pagePoint(SurfacePoint at) const
{
    double zoom = services_.surface ? services_.surface->zoom() : 1;
    // Written as a negation so that NaN falls back to 1 as well as zero and negative values.
    if (!(zoom > 0))
        zoom = 1;
    return Json{{"x", at.x / zoom}, {"y", at.y / zoom}};
}

// Runs a script body whose free names, such as x, y, dx and dy, are the keys of arguments. A
// script error is thrown as RuntimeError, which scroll() lets through and the label and control
// queries turn into an empty result.
Task<std::optional<Json>> BrowserEnvironment::run(const char* body, Json arguments)
{
    WebView* view = services_.surface ? services_.surface->view() : nullptr;
    if (!view)
        throw ComputerError(kClosed);
    auto answer = std::make_shared<Answer<ScriptResult>>();
    Completion<ScriptResult> done = answer->completion;
    view->callAsyncFunction(body, arguments, ContentWorld::client,
                            [answer](ScriptResult result) { answer->completion.resolve(std::move(result)); });
    // As in screenshot(), the callback must hold the last reference, so that a view that goes away
    // ends the wait with kClosed.
    answer.reset();
    ScriptResult result = co_await done;
    if (result.error)
        throw RuntimeError(*result.error);
    co_return result.value;
}

Task<void> BrowserEnvironment::scroll(SurfacePoint at, double dx, double dy)
{
    Json arguments = pagePoint(at);
    arguments["dx"] = dx;
    arguments["dy"] = dy;
    co_await run(scrollScript, arguments);
}

// Splits the text at line feeds and presses Enter between the parts: "ab\n\ncd" types ab, presses
// Enter twice and types cd. A trailing line feed ends with an Enter, because the empty last part
// still gets its turn.
Task<void> BrowserEnvironment::type(std::string value)
{
    co_await ready();
    const KeyStroke enter = *KeyStroke::parse(std::string_view("Enter"));
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t end = value.find('\n', start);
        const std::string line = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!first)
            co_await key(enter, KeyPhase::press);
        first = false;
        if (!line.empty()) {
            // Checked before each line, so a stop takes effect partway through a long text.
            cancel.check();
            if (!services_.surface->typeText(text::codePoints(line)))
                throw ComputerError(kNotFocused);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

Task<void> BrowserEnvironment::key(KeyStroke stroke, KeyPhase phase)
{
    co_await ready();
    BrowserSurface& surface = *services_.surface;
    if (stroke.isModifierOnly) {
        // Held modifiers are real keys held down on the keyboard, so every
        // later click and key carries them until they come up.
        if (phase == KeyPhase::down) {
            // Only modifiers not yet held go down, so repeating a down phase does not press a key
            // twice.
            for (uint32_t keysym : modifierKeys(stroke.modifiers & ~heldModifiers_))
                if (!surface.key(keysym, true))
                    throw ComputerError(kNotFocused);
            heldModifiers_ |= stroke.modifiers;
        } else if (phase == KeyPhase::up) {
            // Only modifiers recorded as held come up; others named in the stroke are ignored.
            for (uint32_t keysym : modifierKeys(stroke.modifiers & heldModifiers_))
                surface.key(keysym, false);
            heldModifiers_ &= ~stroke.modifiers;
        }
        co_return;
    }
    if (!surface.hasWindow())
        throw ComputerError(kClosed);
    // The modifiers this stroke must press itself. With Ctrl held, Ctrl+Shift+T sends only Shift
    // and T, and Ctrl stays down afterwards. They are not added to heldModifiers_, so a separate
    // up phase works out the same set again as long as the held ones have not changed.
    const uint32_t own = stroke.modifiers & ~heldModifiers_;
    KeyStroke bare = stroke;
    // The modifiers travel as key events of their own, so the main key is looked up without them.
    bare.modifiers = 0;
    const uint32_t keysym = bare.keysyms().key;
    // Tested before anything goes down, so an unknown key leaves no modifier pressed.
    if (!keysym)
        throw ComputerError("Orvel can't press that key here.");
    const auto ownKeys = modifierKeys(own);
    // A press is neither up nor down, so it passes both this test and the one below and sends the
    // whole stroke.
    if (phase != KeyPhase::up) {
        for (uint32_t m : ownKeys)
            if (!surface.key(m, true))
                throw ComputerError(kNotFocused);
        if (!surface.key(keysym, true)) {
            // The modifiers are already down at this point; letting them up, last one first, keeps
            // them from affecting later input.
            for (auto it = ownKeys.rbegin(); it != ownKeys.rend(); ++it)
                surface.key(*it, false);
            throw ComputerError(kNotFocused);
        }
    }
    if (phase != KeyPhase::down) {
        // The main key comes up before its modifiers, so the page sees the whole combination until
        // the key is released.
        surface.key(keysym, false);
        for (auto it = ownKeys.rbegin(); it != ownKeys.rend(); ++it)
            surface.key(*it, false);
    }
}

// Starts the navigation and returns without waiting for the page to load. Going back or forward
// starts no timeout.
Task<void> BrowserEnvironment::navigate(Url url, NavigationDirection direction)
{
    if (!services_.surface || !services_.surface->view())
        throw ComputerError(kClosed);
    if (direction == NavigationDirection::back) {
        services_.surface->goBack();
        co_return;
    }
    if (direction == NavigationDirection::forward) {
        services_.surface->goForward();
        co_return;
    }
    // Checked only for new addresses, so a scheme such as file or data never reaches load().
    if (url.rawScheme() != "https" && url.rawScheme() != "http")
        throw ComputerError("Orvel only opens web addresses.");
    services_.surface->view()->load(url.text());
    // A load that takes longer than a minute is stopped.
    const int mine = ++*loadGeneration_;
    spawn(stopSlowLoad(services_.surface, loadGeneration_, mine, kLoadTimeout));
}

Task<void> BrowserEnvironment::openApp(std::string)
{
    throw ComputerError("Orvel's browser can't open other apps.");
    // Never reached, but it makes the function a coroutine, so the error travels through the Task
    // like those of the other actions.
    co_return;
}

// An empty string and no value differ: the script returns '' when no control lies at the point,
// while nullopt means it gave no usable answer.
Task<std::optional<std::string>> BrowserEnvironment::label(SurfacePoint at)
{
    try {
        auto value = co_await run(labelScript, pagePoint(at));
        if (value && value->is_string())
            co_return value->get<std::string>();
    } catch (...) {
    }
    co_return std::nullopt;
}

Task<bool> BrowserEnvironment::typingIntoPassword()
{
    try {
        auto value = co_await run(passwordScript, Json::object());
        if (value && value->is_boolean())
            co_return value->get<bool>();
    } catch (...) {
    }
    co_return false;
}

// Each field is checked on its own, so one of the wrong type keeps its default and the other is
// still used: a text label beside a non-boolean embedded gives just the label.
ControlInfo BrowserEnvironment::controlFrom(const std::optional<Json>& value)
{
    ControlInfo info;
    if (!value || !value->is_object())
        return info;
    if (auto l = value->find("label"); l != value->end() && l->is_string())
        info.label = l->get<std::string>();
    if (auto e = value->find("embedded"); e != value->end() && e->is_boolean())
        info.embedded = e->get<bool>();
    return info;
}

Task<ControlInfo> BrowserEnvironment::control(SurfacePoint at)
{
    try {
        co_return controlFrom(co_await run(controlScript, pagePoint(at)));
    } catch (...) {
    }
    co_return ControlInfo{};
}

Task<ControlInfo> BrowserEnvironment::focusedControl()
{
    try {
        // No point is passed, because the script starts from the document's active element.
        co_return controlFrom(co_await run(focusedControlScript, Json::object()));
    } catch (...) {
    }
    co_return ControlInfo{};
}

void BrowserEnvironment::releaseAll()
{
    // Forgotten even when there is no surface, so the next stroke presses its modifiers itself
    // instead of taking them as held.
    heldModifiers_ = 0;
    if (services_.surface)
        services_.surface->releaseAll();
}

} // namespace orvel
