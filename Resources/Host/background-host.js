// The host side of the extension's hidden background page.
//
// It defines `window.__orvelHost`, the functions that Orvel's own code calls in
// the background page, then loads the background script that the extension's
// manifest names, as a module when the manifest says so, exactly as a browser
// would start the extension's service worker, and finally tells the host that
// the page is ready ("host.ready"). Until then Orvel holds back every message
// and event for the page.
(() => {
  "use strict";

  const config = window.__orvelConfig;
  // The shim's keyed call into the host; the bare handler would be refused.
  const hostCall = window.__orvelHostCall;
  if (!config || typeof hostCall !== "function" || config.kind !== "background") return;

  const base = config.base;
  const manifest = config.manifest || {};

  // ---------------------------------------------------------------------------
  // window.__orvelHost
  //
  // Each function hands a typed message ("host." + the function's name) to the
  // background script's own runtime.onMessage listeners, as if one of the
  // extension's pages had sent it, so the extension answers these requests with
  // the same code as every other message and needs no hook of its own. Orvel
  // awaits the result and turns it into text.

  const sender = JSON.stringify({
    id: config.id,
    url: base + "__host/background.html",
    origin: base.replace(/\/+$/, ""),
  });

  async function ask(type, fields) {
    const ext = window.__orvelExt;
    if (!ext) throw new Error("The extension isn't running.");
    const text = await ext.message("internal", JSON.stringify(Object.assign({ type }, fields)), sender);
    if (text === null || text === undefined) {
      throw new Error("The extension didn't answer.");
    }
    return JSON.parse(text);
  }

  function failure(answer, fallback) {
    return new Error(answer && typeof answer.error === "string" && answer.error ? answer.error : fallback);
  }

  const host = {
    // The code from the browser sign-in callback and the verifier that only
    // Orvel knows. Both arrive as data (never as script text). Answers the
    // signed-in user as JSON text.
    async signInWithHandoff(code, verifier) {
      const answer = await ask("host.signInWithHandoff", {
        code: typeof code === "string" ? code : "",
        verifier: typeof verifier === "string" ? verifier : "",
      });
      if (!answer || answer.ok !== true) throw failure(answer, "Sign-in didn't finish. Try again.");
      return JSON.stringify(answer.user === undefined ? {} : answer.user);
    },
    // Answers JSON text of {started, reason} or {started, kind}.
    async autoSyncIfDue() {
      const answer = await ask("host.autoSyncIfDue", {});
      return JSON.stringify(answer);
    },
    // Answers JSON text of the Canvas connection state, for the web app.
    async canvasState() {
      const answer = await ask("host.canvasState", {});
      return JSON.stringify(answer);
    },
  };
  Object.defineProperty(window, "__orvelHost", {
    value: Object.freeze(host), writable: false, configurable: false, enumerable: false,
  });

  // ---------------------------------------------------------------------------
  // The background script.

  function log(level, message) {
    hostCall("log", { level, message }).catch(() => {});
  }

  function load(path, isModule) {
    return new Promise((resolve) => {
      const script = document.createElement("script");
      if (isModule) script.type = "module";
      script.async = false;
      script.src = base + String(path).replace(/^\/+/, "");
      script.onload = () => resolve(true);
      script.onerror = () => resolve(false);
      (document.head || document.documentElement).appendChild(script);
    });
  }

  // The manifest's "background": "service_worker" (with "type" "module" for a
  // module), or else a list of classic "scripts".
  function backgroundScripts() {
    const background = manifest.background;
    if (!background || typeof background !== "object") return [];
    if (typeof background.service_worker === "string" && background.service_worker) {
      return [{ path: background.service_worker, isModule: background.type === "module" }];
    }
    if (Array.isArray(background.scripts)) {
      return background.scripts
        .filter((p) => typeof p === "string" && p)
        .map((p) => ({ path: p, isModule: background.type === "module" }));
    }
    return [];
  }

  async function start() {
    for (const { path, isModule } of backgroundScripts()) {
      const loaded = await load(path, isModule);
      if (!loaded) log("error", "The background script " + path + " could not be loaded.");
    }
    // Ready even when a script failed: the waiting callers then get the
    // extension's silence as an answer instead of waiting for ever.
    hostCall("host.ready", {}).catch(() => {});
  }

  start();
})();
