// Orvel's background script: keeps the session and the Canvas connection in
// storage, syncs the student's Canvas site, and answers the messages of the
// extension's pages, its Canvas content script, the desktop app and the web
// app.
//
// It runs as a service worker in a browser and as the hidden background page
// in the desktop app, so it uses no DOM and keeps no state that matters in
// memory.

import * as api from "./src/lib/api.js";
import * as canvas from "./src/lib/canvas.js";
import {
  Keys, sessionKeys, historyLimit, readLocal, writeLocal, removeLocal,
  currentAccount, currentCanvasOrigin, currentPrefs, canvasOriginFrom,
} from "./src/lib/keys.js";

const autoSyncAlarm = "orvel.autoSync";
const autoSyncPeriodMinutes = 30;
// A sync is due when the last one finished longer ago than this.
const syncDueAfterMs = 25 * 60 * 1000;
const registeredScriptId = "orvel-canvas-site";
const welcomePage = "src/welcome/welcome.html";

// ---------------------------------------------------------------------------
// Who may send what.

const pageOrigin = chrome.runtime.getURL("");
const hostPageURL = chrome.runtime.getURL("__host/background.html");

// An extension page may sit in a browser tab (the options and welcome pages
// do), so the page's address, not the tab, tells a page from a content script.
function fromExtensionPage(sender) {
  return !!sender && sender.id === chrome.runtime.id &&
    typeof sender.url === "string" && sender.url.startsWith(pageOrigin);
}

function fromDesktopHost(sender) {
  return fromExtensionPage(sender) && sender.url === hostPageURL;
}

function fromContentScript(sender) {
  return !!sender && sender.id === chrome.runtime.id && !!sender.tab && !fromExtensionPage(sender);
}

function failed(error, extra) {
  const message = error && typeof error.message === "string" && error.message ? error.message : String(error);
  return Object.assign({ ok: false, error: message }, extra || {});
}

// ---------------------------------------------------------------------------
// Session.

async function writeSession(session) {
  const { token, user } = session;
  const stale = [];
  const items = { [Keys.appToken]: token, [Keys.userId]: user.id };
  if (typeof user.email === "string") items[Keys.userEmail] = user.email;
  else stale.push(Keys.userEmail);
  if (typeof user.name === "string") items[Keys.userName] = user.name;
  else stale.push(Keys.userName);
  // Stale values go first, and the rest in one change, so that the desktop app
  // sees the new account at once and never a mix of two.
  if (stale.length) await removeLocal(stale);
  await writeLocal(items);
}

async function signOut() {
  await removeLocal([...sessionKeys, Keys.due, Keys.syncState, Keys.syncHistory]);
  await updateBadge([]);
}

const emailShape = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;

async function sendCode(message) {
  const email = typeof message.email === "string" ? message.email.trim().toLowerCase() : "";
  if (!emailShape.test(email)) return { ok: false, error: "Enter the email address you use for Orvel." };
  try {
    await api.sendCode(email);
    return { ok: true };
  } catch (e) {
    return failed(e);
  }
}

async function verifyCode(message) {
  const email = typeof message.email === "string" ? message.email.trim().toLowerCase() : "";
  const code = typeof message.code === "string" ? message.code.trim() : "";
  if (!email || !code) return { ok: false, error: "Enter the code from the email." };
  try {
    const session = await api.verifyCode(email, code);
    await writeSession(session);
    return { ok: true, user: session.user };
  } catch (e) {
    return failed(e);
  }
}

async function signInWithHandoff(message) {
  const code = typeof message.code === "string" ? message.code : "";
  const verifier = typeof message.verifier === "string" ? message.verifier : "";
  if (!code || !verifier) return { ok: false, error: "The browser didn't send a sign-in back. Try again." };
  try {
    const session = await api.exchangeHandoff(code, verifier);
    await writeSession(session);
    return { ok: true, user: session.user };
  } catch (e) {
    return failed(e);
  }
}

async function acceptTerms() {
  await writeLocal({ [Keys.termsAcceptedAt]: Date.now() });
  const account = await currentAccount();
  // The service keeps its own record when it offers one; the local note is
  // what counts here.
  if (account) api.acceptTerms(account.token).catch(() => {});
  return { ok: true };
}

// ---------------------------------------------------------------------------
// Canvas connection.

async function connectCanvas(originText, { register }) {
  const origin = canvasOriginFrom(originText);
  if (!origin) return { ok: false, error: "Enter your school's Canvas address, such as https://school.instructure.com." };
  const host = new URL(origin).host;
  const values = await readLocal(Keys.grantedHosts);
  const granted = Array.isArray(values[Keys.grantedHosts])
    ? values[Keys.grantedHosts].filter((h) => typeof h === "string")
    : [];
  if (!granted.includes(host)) granted.push(host);
  await writeLocal({
    [Keys.canvasOrigin]: origin,
    [Keys.school]: { name: host, origin },
    [Keys.grantedHosts]: granted,
  });
  if (register) await registerSiteScript(origin);
  return { ok: true, origin, loginURL: origin + "/login" };
}

// A school site outside the manifest's patterns gets the content script by
// registration. In a browser this needs the site's permission, which the page
// asks for first; without it the registration fails and the site simply gets
// no content script.
async function registerSiteScript(origin) {
  const matches = [origin + "/*"];
  try {
    await chrome.scripting.unregisterContentScripts({ ids: [registeredScriptId] }).catch(() => {});
    await chrome.scripting.registerContentScripts([{
      id: registeredScriptId,
      matches,
      js: ["src/content/canvas.js"],
      runAt: "document_idle",
    }]);
  } catch (e) {
    console.warn("Could not add the content script for " + origin + ": " + (e && e.message));
  }
}

async function disconnectCanvas() {
  await removeLocal([Keys.canvasOrigin, Keys.school, Keys.canvasUser, Keys.grantedHosts, Keys.due]);
  await chrome.scripting.unregisterContentScripts({ ids: [registeredScriptId] }).catch(() => {});
  await updateBadge([]);
  return { ok: true };
}

let lastSeenCheck = 0;

// The content script saw a Canvas page: the first one the student opens
// becomes the Canvas site, and the Canvas user is learnt from it.
async function canvasSeen(sender) {
  const origin = canvasOriginFrom(sender.origin || (sender.tab && sender.tab.url));
  if (!origin) return { ok: false };
  const known = await currentCanvasOrigin();
  if (!known) await connectCanvas(origin, { register: false });
  if ((known || origin) !== origin) return { ok: true };
  const now = Date.now();
  if (now - lastSeenCheck < 60 * 1000) return { ok: true };
  lastSeenCheck = now;
  try {
    const user = await canvas.currentUser(origin);
    const before = (await readLocal(Keys.canvasUser))[Keys.canvasUser];
    await writeLocal({ [Keys.canvasUser]: user });
    // The first time the student is seen signed in to Canvas, sync at once.
    if (!before && (await currentAccount())) startSync("first");
  } catch (e) {
    // Not signed in to Canvas yet: nothing to learn from this page.
  }
  return { ok: true };
}

async function canvasState() {
  const [origin, account, prefs] = await Promise.all([currentCanvasOrigin(), currentAccount(), currentPrefs()]);
  const values = await readLocal([Keys.school, Keys.canvasUser, Keys.syncState, Keys.syncHistory]);
  const school = values[Keys.school];
  const user = values[Keys.canvasUser];
  const state = values[Keys.syncState];
  return {
    connected: !!origin,
    origin,
    school: school && typeof school.name === "string" ? school.name : null,
    canvasUser: user && typeof user.name === "string" ? user.name : null,
    signedIn: !!account,
    autoSync: prefs.autoSync,
    syncing: syncBusy,
    lastSync: lastFinished(values[Keys.syncHistory]),
    status: state && typeof state.status === "string" ? state.status : null,
  };
}

// ---------------------------------------------------------------------------
// Sync.

let syncBusy = false;

function lastFinished(history) {
  if (!Array.isArray(history)) return null;
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const entry = history[i];
    if (entry && ["done", "error", "cancelled"].includes(entry.status)) {
      return { status: entry.status, finishedAt: typeof entry.finishedAt === "number" ? entry.finishedAt : null };
    }
  }
  return null;
}

async function appendHistory(entry) {
  const values = await readLocal(Keys.syncHistory);
  const history = Array.isArray(values[Keys.syncHistory]) ? values[Keys.syncHistory] : [];
  history.push(entry);
  await writeLocal({ [Keys.syncHistory]: history.slice(-historyLimit) });
}

function dueToday(items, now = new Date()) {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const end = start + 24 * 3600 * 1000;
  return items.filter((i) => !i.done && i.dueAt >= start && i.dueAt < end).length;
}

async function updateBadge(items) {
  const count = dueToday(items);
  await chrome.action.setBadgeText({ text: count ? String(count) : "" }).catch(() => {});
}

async function storeDue(items) {
  await writeLocal({ [Keys.due]: { items, updatedAt: Date.now() } });
  await updateBadge(items);
}

// Starts a sync unless one is running or it cannot run. The Canvas session is
// checked before the answer, so a signed-out Canvas is reported at once; the
// rest of the sync goes on after the answer.
async function startSync(kind) {
  if (syncBusy) return { started: false, reason: "running" };
  syncBusy = true;
  try {
    const account = await currentAccount();
    if (!account) {
      syncBusy = false;
      return { started: false, reason: "signed_out", message: "Sign in to Orvel first." };
    }
    const origin = await currentCanvasOrigin();
    if (!origin) {
      syncBusy = false;
      return { started: false, reason: "canvas_not_connected", message: "Connect your Canvas site first." };
    }
    const user = await canvas.currentUser(origin);
    runSync(kind, origin, user, account).catch((e) => {
      console.warn("Canvas sync failed: " + (e && e.message));
    }).finally(() => {
      syncBusy = false;
    });
    return { started: true, kind };
  } catch (e) {
    syncBusy = false;
    return { started: false, reason: e.reason || "error", message: e.message };
  }
}

async function runSync(kind, origin, user, account) {
  const startedAt = Date.now();
  await writeLocal({
    [Keys.syncState]: { status: "running", kind, startedAt },
    [Keys.canvasUser]: user,
  });
  try {
    const courses = await canvas.activeCourses(origin);
    const items = await canvas.dueItems(origin);
    await storeDue(items);
    let uploaded = true;
    try {
      await api.uploadCanvasSnapshot(account.token, { origin, user, courses, items });
    } catch (e) {
      uploaded = false;
    }
    const finishedAt = Date.now();
    await writeLocal({ [Keys.syncState]: { status: "done", kind, startedAt, finishedAt } });
    await appendHistory({ status: "done", kind, startedAt, finishedAt, courses: courses.length, items: items.length, uploaded });
  } catch (e) {
    const finishedAt = Date.now();
    const message = e && e.message ? e.message : String(e);
    await writeLocal({ [Keys.syncState]: { status: "error", kind, startedAt, finishedAt, message } });
    await appendHistory({ status: "error", kind, startedAt, finishedAt, message });
  }
}

async function autoSyncIfDue() {
  if (!(await currentAccount())) return { started: false, reason: "signed_out" };
  if (!(await currentPrefs()).autoSync) return { started: false, reason: "auto_sync_off" };
  if (!(await currentCanvasOrigin())) return { started: false, reason: "canvas_not_connected" };
  if (syncBusy) return { started: false, reason: "running" };
  const last = lastFinished((await readLocal(Keys.syncHistory))[Keys.syncHistory]);
  if (last && last.status === "done" && last.finishedAt !== null && Date.now() - last.finishedAt < syncDueAfterMs) {
    return { started: false, reason: "not_due" };
  }
  const result = await startSync("auto");
  return result.started ? { started: true, kind: "auto" } : { started: false, reason: result.reason };
}

async function syncStart() {
  const result = await startSync("manual");
  if (result.started) return { ok: true, started: true };
  if (result.reason === "running") return { ok: true, started: false, reason: "running" };
  return { ok: false, error: result.message || "The sync didn't start. Try again.", reason: result.reason };
}

async function dueList() {
  const stored = (await readLocal(Keys.due))[Keys.due];
  const items = stored && Array.isArray(stored.items) ? stored.items : [];
  const [account, origin] = await Promise.all([currentAccount(), currentCanvasOrigin()]);
  if (!account || !origin) return { ok: true, items };
  try {
    const fresh = await canvas.dueItems(origin);
    await storeDue(fresh);
    return { ok: true, items: fresh };
  } catch (e) {
    return failed(e, { items, reason: e.reason });
  }
}

async function setPrefs(message) {
  const patch = message.patch && typeof message.patch === "object" ? message.patch : {};
  const values = await readLocal(Keys.prefs);
  const prefs = Object.assign({}, values[Keys.prefs] && typeof values[Keys.prefs] === "object" ? values[Keys.prefs] : {});
  if (typeof patch.autoSync === "boolean") prefs.autoSync = patch.autoSync;
  await writeLocal({ [Keys.prefs]: prefs });
  return { ok: true, prefs };
}

// ---------------------------------------------------------------------------
// Messages.

// The messages of the extension's pages and of the desktop app, by "type".
const pageMessages = {
  "auth.sendCode": sendCode,
  "auth.verifyCode": verifyCode,
  "terms.acceptLogin": acceptTerms,
  "auth.signOut": async () => {
    await signOut();
    return { ok: true };
  },
  // The desktop app answers this one itself; a browser has no such sign-in.
  "auth.google": async () => ({ ok: false, error: "Continue with Google from the Orvel desktop app." }),
  "sync.start": syncStart,
  "prefs.set": setPrefs,
  "due.list": dueList,
  "canvas.connect": (message) => connectCanvas(message.origin, { register: true }),
  "canvas.disconnect": disconnectCanvas,
  "canvas.state": canvasState,
};

// Sent by the desktop app's host functions only.
const hostMessages = {
  "host.signInWithHandoff": signInWithHandoff,
  "host.autoSyncIfDue": autoSyncIfDue,
  "host.canvasState": canvasState,
};

chrome.runtime.onMessage.addListener((message, sender) => {
  const type = message && typeof message === "object" ? message.type : undefined;
  if (typeof type !== "string") return undefined;
  if (fromContentScript(sender)) {
    return type === "canvas.seen" ? canvasSeen(sender) : undefined;
  }
  if (Object.prototype.hasOwnProperty.call(hostMessages, type)) {
    return fromDesktopHost(sender) ? hostMessages[type](message) : undefined;
  }
  if (Object.prototype.hasOwnProperty.call(pageMessages, type) && fromExtensionPage(sender)) {
    return pageMessages[type](message);
  }
  return undefined;
});

// The service's web app asks only for read-only facts.
chrome.runtime.onMessageExternal.addListener((message, sender) => {
  const type = message && typeof message === "object" ? message.type : undefined;
  if (type === "ping") {
    return currentAccount().then((account) => ({
      ok: true,
      version: chrome.runtime.getManifest().version,
      signedIn: !!account,
    }));
  }
  if (type === "canvas.state") return canvasState().then((state) => Object.assign({ ok: true }, state));
  return Promise.resolve({ ok: false, error: "Orvel doesn't know this request." });
});

// ---------------------------------------------------------------------------
// Launch, alarms.

async function ensureAlarm() {
  const existing = await chrome.alarms.get(autoSyncAlarm);
  if (!existing) {
    await chrome.alarms.create(autoSyncAlarm, {
      delayInMinutes: autoSyncPeriodMinutes,
      periodInMinutes: autoSyncPeriodMinutes,
    });
  }
}

chrome.alarms.onAlarm.addListener((alarm) => {
  if (alarm.name === autoSyncAlarm) autoSyncIfDue().catch((e) => console.warn("Auto-sync failed: " + e.message));
});

chrome.runtime.onInstalled.addListener((details) => {
  ensureAlarm().catch(() => {});
  if (details && details.reason === "install") {
    chrome.tabs.create({ url: chrome.runtime.getURL(welcomePage) }).catch(() => {});
  }
});

chrome.runtime.onStartup.addListener(() => {
  ensureAlarm().catch(() => {});
});

// A restarted service worker (or background page) keeps its alarm.
ensureAlarm().catch(() => {});
