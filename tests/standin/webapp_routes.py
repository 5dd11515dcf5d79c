"""The service's web app pages and the sidebar's API routes, as the stand-in
plays them.

Web pages (origin "web"):

- GET / and /home, /notifications and every route the sidebar opens: a
  small app page (/chat is context_routes' page, which shows what opened
  it). It uses the program's shim (window.orvelMac) when it is
  there and defines window.orvelMacPage (navigate, newChat, openChat,
  openChats), which moves between pages with history.pushState. With the
  query item "nopage=1" it leaves window.orvelMacPage out. The page shows
  its path in #path and its title is "<Name> | Orvel".
- GET /login?returnTo=...: the web app's own sign-in page (the program
  never shows it).
- GET /bridge: a page with two iframes that try the bridge themselves, one
  from the web origin and one from the foreign origin; each reports what it
  got to the page, which keeps the reports in window.frameReports.
- GET /bridge-frame (any origin): the iframe of /bridge.
- GET /links: links to a foreign site, a mail address, the Canvas site and
  the sign-in page with a "returnTo"; with "go" the page goes there by
  itself soon after it loads.
- GET /faq, /terms, /privacy: plain pages.

API routes (origin "api"), with fixed answers that scripts can replace:

- GET /university/api/chat/history?size=12&page=1 (Bearer): three chats.
- GET /university/api/v1/user/config: a college student.
- GET /university/api/v1/instructor/me: not an instructor.
- GET /notes/v1/canvas/connection/status: linked.
- GET /notes/user/v1/notification?userId&page&size: three notifications, two
  unseen.
Each answers 401 without the headers the service needs (a Bearer token on
/university/ paths, USER-ID on the others).
"""

import html
import json

APP_ROUTES = [
    "/", "/home", "/notifications", "/your-week", "/calendar", "/daily-prep", "/canvas", "/notes",
    "/drive", "/artifacts", "/explore", "/study/practice", "/practice", "/wiki/flashcards", "/study", "/skills",
    "/research-opportunities", "/funding", "/instructor", "/activity", "/settings/mcp", "/referrals", "/profile",
    "/settings", "/admin", "/notes/archive",
]

CHATS = [
    [{"chatId": "c-101", "by": "user", "message": "Explain photosynthesis"},
     {"chatId": "c-101", "by": "assistant", "message": "Plants turn light into sugar."}],
    [{"chatId": "c-102", "by": "user", "message": "Quiz me on the French Revolution"}],
    [{"chatId": "c-103", "by": "user", "message": "Help with calculus limits"},
     {"chatId": "c-103", "by": "assistant", "message": "Sure."}],
]

NOTIFICATIONS = [{"id": "n1", "seen": False}, {"id": "n2", "seen": False}, {"id": "n3", "seen": True}]

APP_SCRIPT = r"""
(function () {
  const names = {"/": "Home", "/home": "Home", "/chat": "Chat", "/notifications": "Notifications"};
  function render() {
    const path = location.pathname;
    const name = names[path] || path.split("/").filter(Boolean).map(function (p) {
      return p.charAt(0).toUpperCase() + p.slice(1);
    }).join(" ");
    document.getElementById("path").textContent = path + location.search;
    document.title = name + " | Orvel";
  }
  window.pageCalls = [];
  function go(url) { history.pushState({}, "", url); render(); }
  if (!new URLSearchParams(location.search).has("nopage")) {
    window.orvelMacPage = {
      navigate: function (path) { window.pageCalls.push("navigate " + path); go(path); },
      newChat: function () { window.pageCalls.push("newChat"); go("/home"); },
      openChat: function (id) { window.pageCalls.push("openChat " + id); go("/chat?chatId=" + encodeURIComponent(id)); },
      openChats: function () { window.pageCalls.push("openChats"); go("/home?chats=all"); },
    };
  }
  window.addEventListener("popstate", render);
  document.addEventListener("DOMContentLoaded", render);
})();
"""

FRAME_SCRIPT = r"""
(function () {
  function report(what) { parent.postMessage({frame: location.origin, result: what}, "*"); }
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.orvelMac) { report("no handler"); return; }
  // A frame without the program's shim can only post the bare message, or
  // guess at the key the shim signs with.
  handlers.orvelMac.postMessage({type: "screen.ask", frame: "guess"}).then(function (reply) {
    report(reply === undefined || reply === null ? "nothing" : String(reply));
  }, function (error) { report("error " + error); });
})();
"""


def register(route, json_reply, html_reply, Reply):
    def app_page(request, heading):
        body = (
            "<main>\n"
            f"<h1>{html.escape(heading)}</h1>\n"
            "<p>Orvel stand-in web app</p>\n"
            "<p id=\"path\"></p>\n"
            "</main>\n"
            f"<script>{APP_SCRIPT}</script>"
        )
        return html_reply(heading + " | Orvel", body)

    def page_for(path):
        def handler(request):
            heading = "Home" if path in ("/", "/home") else path
            return app_page(request, heading)
        return handler

    for path in APP_ROUTES:
        route("web", "GET", path)(page_for(path))

    @route("web", "GET", "/login", prefix=True)
    def login_page(request):
        return html_reply("Log in | Orvel", "<h1 id=\"login\">The web app's own sign-in page</h1>")

    @route("web", "GET", "/bridge")
    def bridge_page(request):
        foreign = request.standin.origins["foreign"]
        body = (
            "<h1>Bridge</h1>\n"
            "<script>window.frameReports = [];\n"
            "window.addEventListener('message', function (e) { window.frameReports.push(e.data); });</script>\n"
            "<iframe id=\"same\" src=\"/bridge-frame\"></iframe>\n"
            f"<iframe id=\"foreign\" src=\"{html.escape(foreign)}/bridge-frame\"></iframe>\n"
        )
        return html_reply("Bridge | Orvel", body)

    @route("*", "GET", "/bridge-frame")
    def bridge_frame(request):
        return html_reply("Frame", f"<p>frame</p><script>{FRAME_SCRIPT}</script>")

    @route("web", "GET", "/links")
    def links_page(request):
        foreign = request.standin.origins["foreign"]
        canvas = request.standin.origins["canvas"]
        body = (
            f"<a id=\"foreign\" href=\"{html.escape(foreign)}/echo/outside\">A foreign site</a>\n"
            "<a id=\"mail\" href=\"mailto:help@school.example\">Mail</a>\n"
            f"<a id=\"canvas\" href=\"{html.escape(canvas)}/courses\">Canvas</a>\n"
            "<a id=\"login\" href=\"/login?returnTo=%2Fnotes\">Sign in</a>\n"
        )
        go = request.query.get("go")
        if go:
            # The page leaves by itself, without a click.
            body += f"<script>setTimeout(function () {{ location.href = {json.dumps(go)}; }}, 50);</script>\n"
        return html_reply("Links | Orvel", body)

    for path, title in (("/faq", "Help"), ("/terms", "Terms"), ("/privacy", "Privacy")):
        route("web", "GET", path)(lambda request, title=title: html_reply(title + " | Orvel", f"<h1>{title}</h1>"))

    # ------------------------------------------------------------------
    # The sidebar's API

    def bearer(request):
        value = request.header("Authorization") or ""
        return value.startswith("Bearer ") and len(value) > len("Bearer ")

    def identified(request):
        return bool(request.header("USER-ID")) and request.header("USER-ID") == request.header("userId")

    @route("api", "GET", "/university/api/chat/history")
    def chat_history(request):
        if not bearer(request):
            return json_reply({"error": "Sign in first."}, 401)
        return json_reply({"data": CHATS})

    @route("api", "GET", "/university/api/v1/user/config")
    def user_config(request):
        if not bearer(request) or not identified(request):
            return json_reply({"error": "Sign in first."}, 401)
        return json_reply({"onboardingData": {"educationLevel": "college"}})

    @route("api", "GET", "/university/api/v1/instructor/me")
    def instructor_me(request):
        if not bearer(request) or not identified(request):
            return json_reply({"error": "Sign in first."}, 401)
        return json_reply({"instructor_status": "none"})

    @route("api", "GET", "/notes/v1/canvas/connection/status")
    def canvas_status(request):
        if not identified(request):
            return json_reply({"error": "Who is asking?"}, 401)
        return json_reply({"data": {"linked": True}})

    @route("api", "GET", "/notes/user/v1/notification")
    def notifications(request):
        if not identified(request) or request.query.get("userId") != request.header("USER-ID"):
            return json_reply({"error": "Who is asking?"}, 401)
        return json_reply({"notifications": NOTIFICATIONS})
