"""The study-context upload and the chat page that opens after it.

- POST api /university/api/ask/context (Bearer token, JSON object body):
  keeps the body under a fresh id and answers 200 {"id": "sc_" + 24 hex}.
  Without a bearer token 401; a body that is not a JSON object 400.
  Other answers (201, garbage, a stall past the program's time-out) are
  scripted through the control API.
- GET web /chat?ctx&q&mode&src: a page that shows the query items in the
  order they came, and the kept context named by "ctx" (its title,
  request and the start of its text). Its title is "Ask Orvel".
"""

import html
import json
import secrets
import threading
import urllib.parse


def register(route, json_reply, html_reply, Reply):
    lock = threading.Lock()
    contexts = {}   # id -> the uploaded body

    @route("api", "POST", "/university/api/ask/context")
    def create_context(request):
        value = request.header("Authorization") or ""
        if not value.startswith("Bearer ") or not value[len("Bearer "):]:
            return json_reply({"error": "Sign in first."}, 401)
        try:
            body = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            body = None
        if not isinstance(body, dict):
            return json_reply({"error": "The context must be a JSON object."}, 400)
        context_id = "sc_" + secrets.token_hex(12)
        with lock:
            contexts[context_id] = body
        return json_reply({"id": context_id})

    @route("web", "GET", "/chat")
    def chat(request):
        items = urllib.parse.parse_qsl(urllib.parse.urlsplit(request.target).query, keep_blank_values=True)
        rows = "".join(
            f"<li><b class=\"name\">{html.escape(name)}</b> <span class=\"value\">{html.escape(value)}</span></li>"
            for name, value in items)
        context_html = "<p id=\"context\">No study context.</p>"
        context_id = dict(items).get("ctx")
        with lock:
            context = contexts.get(context_id) if context_id else None
        if context is not None:
            item = context.get("item") if isinstance(context.get("item"), dict) else {}
            page = context.get("page") if isinstance(context.get("page"), dict) else {}
            text = str(page.get("text", ""))
            context_html = (
                "<section id=\"context\">"
                f"<h2>{html.escape(str(item.get('title', '')))}</h2>"
                f"<p class=\"request\">{html.escape(str(context.get('request', '')))}</p>"
                f"<pre>{html.escape(text[:400])}</pre></section>")
        return html_reply("Ask Orvel", f"<h1>Ask Orvel</h1><ol id=\"query\">{rows}</ol>{context_html}")
