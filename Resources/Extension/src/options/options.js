import { ask, showMessage, relativeTime } from "../ui/ui.js";

const $ = (id) => document.getElementById(id);
const keys = ["orvelAppToken", "orvelUserId", "orvelUserEmail", "orvelUserName", "orvelPrefs",
  "orvelSchool", "orvelCanvasUser", "canvasOrigin", "orvelSyncState", "orvelSyncHistory"];

function lastFinished(history) {
  if (!Array.isArray(history)) return null;
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const e = history[i];
    if (e && ["done", "error", "cancelled"].includes(e.status)) return e;
  }
  return null;
}

async function render() {
  const v = await chrome.storage.local.get(keys);
  const origin = typeof v.canvasOrigin === "string" ? v.canvasOrigin
    : v.orvelSchool && typeof v.orvelSchool.origin === "string" ? v.orvelSchool.origin : null;
  $("connected").classList.toggle("hidden", !origin);
  $("connect-form").classList.toggle("hidden", !!origin);
  if (origin) {
    $("site").textContent = new URL(origin).host;
    $("canvas-user").textContent = v.orvelCanvasUser && v.orvelCanvasUser.name ? "· " + v.orvelCanvasUser.name : "";
    $("open-canvas").href = origin;
    const running = v.orvelSyncState && v.orvelSyncState.status === "running";
    const last = lastFinished(v.orvelSyncHistory);
    $("sync").disabled = running;
    $("last-sync").textContent = running ? "Syncing now…"
      : last && last.status === "done" && typeof last.finishedAt === "number" ? "Last synced " + relativeTime(last.finishedAt) + "."
      : last && last.status === "error" ? "The last sync didn't finish: " + (last.message || "unknown error")
      : "Not synced yet.";
  }
  $("auto-sync").checked = !(v.orvelPrefs && v.orvelPrefs.autoSync === false);
  const signedIn = typeof v.orvelAppToken === "string" && typeof v.orvelUserId === "string";
  $("account").textContent = signedIn
    ? "Signed in as " + (v.orvelUserEmail || v.orvelUserName || "a student") + "."
    : "Not signed in.";
  $("sign-out").disabled = !signedIn;
}

$("connect-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  showMessage($("canvas-message"), "");
  const typed = $("origin").value.trim();
  const answer = await ask("canvas.connect", { origin: typed });
  if (answer.ok !== true) showMessage($("canvas-message"), answer.error);
});

$("sync").addEventListener("click", async () => {
  showMessage($("canvas-message"), "");
  const answer = await ask("sync.start");
  if (answer.ok !== true) showMessage($("canvas-message"), answer.error);
});

$("disconnect").addEventListener("click", async () => {
  showMessage($("canvas-message"), "");
  await ask("canvas.disconnect");
});

$("auto-sync").addEventListener("change", async (event) => {
  await ask("prefs.set", { patch: { autoSync: event.target.checked } });
});

$("sign-out").addEventListener("click", async () => {
  await ask("auth.signOut");
});

chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local") render();
});

render();
