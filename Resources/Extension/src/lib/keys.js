// The storage keys of the extension, all in chrome.storage.local. Orvel's
// desktop app reads several of them directly (the session, the due list, the
// sync state and the Canvas connection), so their names and shapes are fixed.
export const Keys = Object.freeze({
  appToken: "orvelAppToken", // text: bearer token for the service's API
  userId: "orvelUserId", // text
  userEmail: "orvelUserEmail", // text
  userName: "orvelUserName", // text
  due: "orvelDue", // {items: [{id, title, course, dueAt (ms), done, url}], updatedAt}
  syncState: "orvelSyncState", // {status: "running"|"done"|"error", kind, startedAt, finishedAt?, message?}
  syncHistory: "orvelSyncHistory", // [{status, kind, startedAt, finishedAt, items?, message?}], newest last
  prefs: "orvelPrefs", // {autoSync: Boolean}
  school: "orvelSchool", // {name, origin}
  canvasUser: "orvelCanvasUser", // {id, name}
  canvasOrigin: "canvasOrigin", // text: "https://host"
  grantedHosts: "orvelGrantedHosts", // [host names]
  termsAcceptedAt: "orvelTermsAcceptedAt", // number (ms)
});

export const sessionKeys = [Keys.appToken, Keys.userId, Keys.userEmail, Keys.userName];

// How many sync runs the history keeps.
export const historyLimit = 20;

export async function readLocal(keys) {
  return chrome.storage.local.get(keys);
}

export async function writeLocal(items) {
  await chrome.storage.local.set(items);
}

export async function removeLocal(keys) {
  await chrome.storage.local.remove(keys);
}

// The signed-in account, or null. Only texts count, as the desktop app reads
// them.
export async function currentAccount() {
  const values = await readLocal(sessionKeys);
  const token = values[Keys.appToken];
  const id = values[Keys.userId];
  if (typeof token !== "string" || typeof id !== "string") return null;
  return {
    token,
    id,
    email: typeof values[Keys.userEmail] === "string" ? values[Keys.userEmail] : null,
    name: typeof values[Keys.userName] === "string" ? values[Keys.userName] : null,
  };
}

// The student's Canvas site as an origin ("https://host"), or null. Only an
// https URL with a host counts.
export function canvasOriginFrom(text) {
  if (typeof text !== "string" || !text.trim()) return null;
  let url;
  try {
    url = new URL(text.trim().includes("://") ? text.trim() : "https://" + text.trim());
  } catch (e) {
    return null;
  }
  if (url.protocol !== "https:" || !url.hostname) return null;
  return "https://" + url.host.toLowerCase();
}

export async function currentCanvasOrigin() {
  const values = await readLocal([Keys.canvasOrigin, Keys.school]);
  const direct = canvasOriginFrom(values[Keys.canvasOrigin]);
  if (direct) return direct;
  const school = values[Keys.school];
  return school && typeof school === "object" ? canvasOriginFrom(school.origin) : null;
}

export async function currentPrefs() {
  const values = await readLocal(Keys.prefs);
  const prefs = values[Keys.prefs];
  return {
    autoSync: !(prefs && typeof prefs === "object" && prefs.autoSync === false),
  };
}
