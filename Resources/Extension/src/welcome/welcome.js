import { ask, showMessage } from "../ui/ui.js";

const $ = (id) => document.getElementById(id);
let loginURL = null;

// The address as an https origin, or null; the background checks it again.
function originOf(text) {
  const trimmed = text.trim();
  try {
    const url = new URL(trimmed.includes("://") ? trimmed : "https://" + trimmed);
    return url.protocol === "https:" && url.hostname ? url.origin : null;
  } catch (e) {
    return null;
  }
}

async function render() {
  const v = await chrome.storage.local.get(["canvasOrigin", "orvelCanvasUser"]);
  const origin = typeof v.canvasOrigin === "string" ? v.canvasOrigin : null;
  $("step-sign-in").classList.toggle("hidden", !origin);
  $("step-site").classList.toggle("hidden", !!origin);
  if (!origin) return;
  loginURL = origin + "/login";
  $("site").textContent = new URL(origin).host;
  const user = v.orvelCanvasUser;
  showMessage($("status"), user && user.name ? "Connected as " + user.name + ". You're all set." : "", "good");
}

$("connect-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  showMessage($("site-message"), "");
  const origin = originOf($("origin").value);
  if (!origin) {
    showMessage($("site-message"), "Enter your school's Canvas address, such as https://school.instructure.com.");
    return;
  }
  // In a browser the site needs the student's permission first; the request
  // must be made while the click is still being handled.
  if (chrome.permissions && chrome.permissions.request) {
    const granted = await chrome.permissions.request({ origins: [origin + "/*"] }).catch(() => false);
    if (!granted) {
      showMessage($("site-message"), "Orvel needs access to your Canvas site to read your courses.");
      return;
    }
  }
  const answer = await ask("canvas.connect", { origin });
  if (answer.ok !== true) showMessage($("site-message"), answer.error);
});

$("open-canvas").addEventListener("click", () => {
  if (loginURL) chrome.tabs.create({ url: loginURL });
});

$("change").addEventListener("click", async () => {
  await ask("canvas.disconnect");
});

chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local" && (changes.canvasOrigin || changes.orvelCanvasUser)) render();
});

render();
