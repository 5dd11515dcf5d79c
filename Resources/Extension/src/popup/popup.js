import { ask, el, showMessage, relativeTime, dueLabel } from "../ui/ui.js";

const $ = (id) => document.getElementById(id);
const keys = ["orvelAppToken", "orvelUserId", "orvelUserEmail", "orvelUserName", "orvelDue",
  "orvelSyncState", "orvelSyncHistory", "orvelSchool", "orvelCanvasUser", "canvasOrigin"];
const maxItems = 6;

let codeEmail = null;

function lastFinished(history) {
  if (!Array.isArray(history)) return null;
  for (let i = history.length - 1; i >= 0; i -= 1) {
    const e = history[i];
    if (e && ["done", "error", "cancelled"].includes(e.status)) return e;
  }
  return null;
}

function renderDue(due) {
  const list = $("due");
  list.replaceChildren();
  const now = Date.now();
  const items = due && Array.isArray(due.items) ? due.items.filter((i) => i && typeof i.dueAt === "number") : [];
  const open = items.filter((i) => !i.done);
  $("due-count").textContent = open.length ? open.length + " open" : "";
  $("due-empty").classList.toggle("hidden", items.length > 0);
  for (const item of items.slice(0, maxItems)) {
    const title = typeof item.url === "string" && item.url.startsWith("https://")
      ? el("a", { className: "title", href: item.url, target: "_blank", rel: "noopener" }, item.title || "Untitled")
      : el("span", { className: "title" }, item.title || "Untitled");
    const classes = [item.done ? "done" : "", !item.done && item.dueAt < now ? "overdue" : ""].join(" ").trim();
    list.append(el("li", { className: classes || null },
      title,
      el("span", { className: "when" }, dueLabel(item.dueAt)),
      item.course ? el("span", { className: "course" }, item.course) : null));
  }
}

function renderCanvas(values) {
  const origin = typeof values.canvasOrigin === "string" ? values.canvasOrigin
    : values.orvelSchool && typeof values.orvelSchool.origin === "string" ? values.orvelSchool.origin : null;
  const user = values.orvelCanvasUser;
  const state = values.orvelSyncState;
  $("connect").classList.toggle("hidden", !!origin);
  $("sync").classList.toggle("hidden", !origin);
  if (!origin) {
    $("canvas-line").textContent = "Connect your school's Canvas site to see what's due.";
    $("sync-status").textContent = "";
    return;
  }
  const host = new URL(origin).host;
  $("canvas-line").textContent = user && user.name ? user.name + " on " + host : host;
  const running = state && state.status === "running";
  $("sync").disabled = running;
  const last = lastFinished(values.orvelSyncHistory);
  if (running) $("sync-status").textContent = "Syncing…";
  else if (last && last.status === "done" && typeof last.finishedAt === "number") {
    $("sync-status").textContent = "Synced " + relativeTime(last.finishedAt);
  } else if (last && last.status === "error") $("sync-status").textContent = "Last sync failed";
  else $("sync-status").textContent = "Not synced yet";
}

async function render() {
  const values = await chrome.storage.local.get(keys);
  const signedIn = typeof values.orvelAppToken === "string" && typeof values.orvelUserId === "string";
  $("signed-in").classList.toggle("hidden", !signedIn);
  $("signed-out").classList.toggle("hidden", signedIn);
  if (!signedIn) return;
  const name = typeof values.orvelUserName === "string" && values.orvelUserName ? values.orvelUserName : null;
  $("greeting").textContent = name ? "Hi, " + name.split(" ")[0] : "Hi there";
  $("account").textContent = typeof values.orvelUserEmail === "string" ? values.orvelUserEmail : "";
  renderCanvas(values);
  renderDue(values.orvelDue);
}

function showCodeStep(email) {
  codeEmail = email;
  $("email-form").classList.toggle("hidden", !!email);
  $("code-form").classList.toggle("hidden", !email);
  $("code-note").textContent = email ? "Enter the code we sent to " + email + "." : "";
  if (email) $("code").focus();
}

async function busy(button, work) {
  button.disabled = true;
  try {
    await work();
  } finally {
    button.disabled = false;
  }
}

$("email-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const email = $("email").value.trim().toLowerCase();
  busy(event.submitter || $("email-form").querySelector("button"), async () => {
    showMessage($("auth-message"), "");
    const answer = await ask("auth.sendCode", { email });
    if (answer.ok === true) showCodeStep(email);
    else showMessage($("auth-message"), answer.error || "We couldn't send a code just now. Try again.");
  });
});

$("code-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const code = $("code").value.trim();
  if (code.length < 4) {
    showMessage($("auth-message"), "Enter the code from the email.");
    return;
  }
  busy(event.submitter || $("code-form").querySelector("button"), async () => {
    showMessage($("auth-message"), "");
    const answer = await ask("auth.verifyCode", { email: codeEmail, code });
    if (answer.ok === true) {
      await ask("terms.acceptLogin");
      showCodeStep(null);
    } else {
      showMessage($("auth-message"), answer.error || "That didn't work. Try again.");
    }
  });
});

$("other-email").addEventListener("click", () => {
  showMessage($("auth-message"), "");
  showCodeStep(null);
});

$("google").addEventListener("click", (event) => {
  busy(event.currentTarget, async () => {
    showMessage($("auth-message"), "");
    const answer = await ask("auth.google");
    if (answer.ok === true) await ask("terms.acceptLogin");
    else showMessage($("auth-message"), answer.error || "Sign-in didn't finish. Try again.");
  });
});

$("sync").addEventListener("click", (event) => {
  busy(event.currentTarget, async () => {
    showMessage($("sync-message"), "");
    const answer = await ask("sync.start");
    if (answer.ok !== true) showMessage($("sync-message"), answer.error);
  });
});

$("connect").addEventListener("click", () => {
  chrome.tabs.create({ url: chrome.runtime.getURL("src/welcome/welcome.html") });
  window.close();
});

$("settings").addEventListener("click", () => {
  chrome.runtime.openOptionsPage();
  window.close();
});

$("sign-out").addEventListener("click", (event) => {
  busy(event.currentTarget, () => ask("auth.signOut"));
});

$("close").addEventListener("click", () => window.close());

chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local") render();
});

render();
