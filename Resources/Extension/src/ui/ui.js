// Small helpers shared by the extension's pages.

// Sends a page message to the background script and always resolves with an
// answer object ({ok, error, ...}).
export async function ask(type, fields = {}) {
  try {
    const answer = await chrome.runtime.sendMessage(Object.assign({ type }, fields));
    if (answer && typeof answer === "object") return answer;
    return { ok: false, error: "Orvel didn't answer. Try again." };
  } catch (e) {
    return { ok: false, error: e && e.message ? e.message : String(e) };
  }
}

// Builds an element; children are nodes or texts (texts never become markup).
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === false || value === null || value === undefined) continue;
    if (name === "className") node.className = value;
    else if (name.startsWith("on") && typeof value === "function") node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function showMessage(node, text, kind = "error") {
  node.textContent = text || "";
  node.classList.toggle("error", kind === "error" && !!text);
  node.classList.toggle("good", kind === "good" && !!text);
}

// "in 3 hours", "2 days ago", "just now".
export function relativeTime(ms, now = Date.now()) {
  const diff = ms - now;
  const abs = Math.abs(diff);
  const units = [["day", 86400000], ["hour", 3600000], ["minute", 60000]];
  for (const [unit, size] of units) {
    if (abs >= size) {
      const n = Math.round(abs / size);
      const text = n + " " + unit + (n === 1 ? "" : "s");
      return diff >= 0 ? "in " + text : text + " ago";
    }
  }
  return "just now";
}

export function dueLabel(ms, now = new Date()) {
  const due = new Date(ms);
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const day = 86400000;
  const time = due.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
  if (ms < startOfToday) return "Overdue";
  if (ms < startOfToday + day) return "Today, " + time;
  if (ms < startOfToday + 2 * day) return "Tomorrow, " + time;
  return due.toLocaleDateString([], { weekday: "short", month: "short", day: "numeric" }) + ", " + time;
}
