// The Orvel service's API, as the extension uses it.
//
// Every call that needs the service goes through this module, so that the
// service's paths and reply shapes live in one place. Calls that the service
// does not offer to this version of the extension fail with a finished
// sentence that the student can read.

const defaultApiOrigin = "https://api.orvel.ai";

// The desktop app may name the API origin in its configuration (a development
// setting for a stand-in service); only an https origin is taken.
function apiOrigin() {
  const configured = globalThis.__orvelConfig && globalThis.__orvelConfig.apiOrigin;
  if (typeof configured === "string") {
    try {
      const url = new URL(configured);
      if (url.protocol === "https:" && url.host) return url.origin;
    } catch (e) {
      // Fall through to the built-in origin.
    }
  }
  return defaultApiOrigin;
}

export class ServiceError extends Error {
  constructor(message, status) {
    super(message);
    this.name = "ServiceError";
    this.status = status;
  }
}

export const unreachable = "Orvel couldn't reach its service. Check your connection and try again.";

// One JSON request to the service. Resolves with the parsed reply; fails with
// a ServiceError carrying the service's own error text when it gives one.
async function request(path, { method = "GET", token = null, body = undefined } = {}) {
  const headers = { Accept: "application/json" };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  if (token) headers.Authorization = "Bearer " + token;
  let response;
  try {
    response = await fetch(apiOrigin() + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: "omit",
    });
  } catch (e) {
    throw new ServiceError(unreachable, 0);
  }
  let reply = null;
  const text = await response.text().catch(() => "");
  if (text) {
    try {
      reply = JSON.parse(text);
    } catch (e) {
      reply = null;
    }
  }
  if (!response.ok) {
    const said = reply && (typeof reply.error === "string" ? reply.error : typeof reply.message === "string" ? reply.message : null);
    throw new ServiceError(said || "The Orvel service answered with an error (" + response.status + ").", response.status);
  }
  return reply;
}

function notOffered(what) {
  return Promise.reject(new ServiceError(what + " isn't available in this version of Orvel yet.", 0));
}

// A session as the service describes it: the app token and the user.
function sessionFrom(reply) {
  const token = reply && (reply.token || reply.appToken || reply.accessToken);
  const user = (reply && (reply.user || reply.account)) || {};
  const id = user.id !== undefined ? user.id : user.userId;
  if (typeof token !== "string" || !token || id === undefined || id === null) {
    throw new ServiceError("The Orvel service sent back an incomplete session. Try again.", 0);
  }
  return {
    token,
    user: {
      id: String(id),
      email: typeof user.email === "string" ? user.email : null,
      name: typeof user.name === "string" ? user.name : null,
    },
  };
}

// Asks the service to e-mail a sign-in code.
export async function sendCode(email) {
  await request("/university/api/auth/email/code", { method: "POST", body: { email } });
}

// Trades an e-mailed code for a session.
export async function verifyCode(email, code) {
  const reply = await request("/university/api/auth/email/verify", { method: "POST", body: { email, code } });
  return sessionFrom(reply);
}

// Trades the browser sign-in's one-time code and its PKCE verifier for a
// session at the app-session endpoint (the desktop app adds its own platform
// details to this request on the way out).
export async function exchangeHandoff(code, verifier) {
  const reply = await request("/university/api/auth/app/session", {
    method: "POST",
    body: { code, verifier },
  });
  return sessionFrom(reply);
}

// Records that the student accepted the terms when signing in.
export async function acceptTerms(token) {
  await request("/university/api/auth/terms/accept", { method: "POST", token, body: {} });
}

// Hands the synced Canvas snapshot (courses and due items) to the service.
export function uploadCanvasSnapshot(token, snapshot) {
  return notOffered("Sending Canvas courses to Orvel");
}
