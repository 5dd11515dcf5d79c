"""The service's sign-in routes, as the stand-in plays them.

Codes and sessions live in memory for the life of the stand-in:

- POST api /university/api/auth/email/code {email}: "e-mails" a code. The
  code is always STANDIN_CODE, so tests can type it back.
- POST api /university/api/auth/email/verify {email, code}: the code for that
  address gives {token, user}; anything else 400 {"error": "Invalid code"}.
- GET web /auth/app?challenge&state&client: records the attempt and sends
  the browser back to the program with a one-time code (a 302 to
  orvel-mac://auth/callback?code&state). With "client" other than "mac" it
  answers 400.
- POST api /university/api/auth/app/session {code, verifier, platform, ...}:
  trades the one-time code for a session when the verifier's S256 digest is
  the attempt's challenge.
- POST api /university/api/auth/app/web-handoff (Bearer token): a hand-off
  code for a known token, 401 otherwise.
- GET web /auth/handoff?code&next: a page naming the account and the next
  path for a live hand-off code.
- POST api /university/api/auth/terms/accept (Bearer token): {ok: true}.
"""

import base64
import hashlib
import json
import secrets
import threading
import urllib.parse

STANDIN_CODE = "123456"


def register(route, json_reply, html_reply, Reply):
    lock = threading.Lock()
    codes = {}        # email -> code
    sessions = {}     # token -> user
    attempts = {}     # one-time code -> (challenge, user)
    handoffs = {}     # hand-off code -> token

    def user_for(email):
        local = email.split("@", 1)[0]
        return {"id": "user-" + hashlib.sha256(email.encode()).hexdigest()[:12], "email": email,
                "name": local.capitalize()}

    def new_session(user):
        token = "tok-" + secrets.token_urlsafe(24)
        sessions[token] = user
        return {"token": token, "user": user}

    def body_json(request):
        try:
            value = json.loads(request.body.decode("utf-8") or "null")
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def bearer(request):
        value = request.header("Authorization") or ""
        return value[len("Bearer "):] if value.startswith("Bearer ") else None

    @route("api", "POST", "/university/api/auth/email/code")
    def send_code(request):
        body = body_json(request) or {}
        email = body.get("email")
        if not isinstance(email, str) or "@" not in email:
            return json_reply({"error": "Enter a valid email address."}, 400)
        with lock:
            codes[email] = STANDIN_CODE
        return json_reply({"ok": True})

    @route("api", "POST", "/university/api/auth/email/verify")
    def verify_code(request):
        body = body_json(request) or {}
        email, code = body.get("email"), body.get("code")
        with lock:
            if not isinstance(email, str) or codes.get(email) != code:
                return json_reply({"error": "Invalid code"}, 400)
            del codes[email]
            return json_reply(new_session(user_for(email)))

    @route("web", "GET", "/auth/app")
    def auth_app(request):
        challenge, state = request.query.get("challenge"), request.query.get("state")
        if request.query.get("client") != "mac" or not challenge or not state:
            return html_reply("Sign-in", "<p>This sign-in link is incomplete.</p>", 400)
        one_time = secrets.token_urlsafe(18)
        with lock:
            attempts[one_time] = (challenge, user_for("browser.student@school.example"))
        target = "orvel-mac://auth/callback?" + urllib.parse.urlencode({"code": one_time, "state": state})
        return Reply(302, [["Location", target], ["Content-Type", "text/plain"]], target.encode())

    @route("api", "POST", "/university/api/auth/app/session")
    def app_session(request):
        body = body_json(request) or {}
        code, verifier = body.get("code"), body.get("verifier")
        if not isinstance(code, str) or not isinstance(verifier, str):
            return json_reply({"error": "The sign-in code is missing."}, 400)
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        with lock:
            attempt = attempts.pop(code, None)
            if attempt is None or attempt[0] != digest:
                return json_reply({"error": "That sign-in has expired."}, 400)
            return json_reply(new_session(attempt[1]))

    @route("api", "POST", "/university/api/auth/app/web-handoff")
    def web_handoff(request):
        token = bearer(request)
        with lock:
            if token not in sessions:
                return json_reply({"error": "The app session has ended."}, 401)
            code = "handoff-" + secrets.token_urlsafe(18)
            handoffs[code] = token
        return json_reply({"code": code})

    @route("web", "GET", "/auth/handoff")
    def handoff_page(request):
        code, next_path = request.query.get("code"), request.query.get("next", "/home")
        with lock:
            token = handoffs.pop(code, None)
            user = sessions.get(token) if token else None
        if not user:
            return html_reply("Sign in", "<p>This hand-off has expired.</p>", 400)
        return html_reply("Signed in", f"<p id=\"who\">{user['email']}</p><p id=\"next\">{next_path}</p>")

    @route("api", "POST", "/university/api/auth/terms/accept")
    def accept_terms(request):
        with lock:
            known = bearer(request) in sessions
        return json_reply({"ok": True}) if known else json_reply({"error": "Sign in first."}, 401)
