// The extension's browser APIs inside Orvel's web views.
//
// Orvel runs this script at document start in every extension context, right
// after the configuration script that sets `window.__orvelConfig` (kind, id,
// base, manifest): in the page world of the background page and of extension
// pages, and in the world "orvel-extension" of Canvas tabs, where the content
// scripts run. Every browser-API call becomes one message to the script-message
// handler "orvelExt" with the body {op, args}, where args is the JSON text of
// an object; a call that carries an extension message (runtime and tab
// messages, port posts) adds it as its own JSON text in "message", so that it
// is written once here and read once by its receiver. The handler's promise
// resolves with the reply's JSON text (or nothing) and rejects with the
// reply's error text.
//
// In the other direction the host calls the functions of `window.__orvelExt`
// with JSON-text arguments to deliver messages, port traffic and events.
(() => {
  "use strict";

  // The host's key for this document's messages, left by the script before
  // this one. It is taken off the window before any script of the page
  // runs; every message carries it.
  const keyHolder = Object.getOwnPropertyDescriptor(window, "__orvelBridgeKey");
  if (keyHolder) delete window.__orvelBridgeKey;
  const key = keyHolder && typeof keyHolder.value === "string" ? keyHolder.value : "";

  if (window.__orvelExt) return; // Safe to run twice: the first copy stays.

  const config = window.__orvelConfig;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.orvelExt;
  if (!config || !handler) return;

  // Captured now so that later changes to the globals cannot redirect calls.
  const post = handler.postMessage.bind(handler);
  const kind = config.kind;
  const base = config.base;
  const manifest = config.manifest || {};
  const nativeFetch = typeof window.fetch === "function" ? window.fetch.bind(window) : null;

  // ---------------------------------------------------------------------------
  // Calls into the host.

  function errorFrom(reason) {
    if (reason instanceof Error) return reason;
    return new Error(typeof reason === "string" ? reason : String(reason));
  }

  function parseReply(text) {
    if (typeof text !== "string") return undefined;
    try {
      return JSON.parse(text);
    } catch (e) {
      return text;
    }
  }

  // One call of the host's call table; resolves with the parsed reply.
  // `messageText`, when given, is the JSON text of the call's message.
  function call(op, args, messageText) {
    let body;
    try {
      body = { op, args: JSON.stringify(args === undefined ? {} : args), key };
      if (messageText !== undefined) body.message = messageText;
    } catch (e) {
      return Promise.reject(errorFrom(e));
    }
    let sent;
    try {
      sent = post(body);
    } catch (e) {
      return Promise.reject(errorFrom(e));
    }
    return Promise.resolve(sent).then(parseReply, (reason) => {
      throw errorFrom(reason && reason.message !== undefined ? reason.message : reason);
    });
  }

  // Calls whose reply nobody waits for (ports, log). A failure has nowhere to
  // go but the console, and the console of a hidden page is the log itself.
  function send(op, args, messageText) {
    call(op, args, messageText).catch(() => {});
  }

  // A message as JSON text; what JSON cannot write (undefined, a function)
  // travels as null.
  function encodeMessage(message) {
    const text = JSON.stringify(message);
    return text === undefined ? "null" : text;
  }

  // chrome.runtime.lastError is set only while the callback of a failed call
  // runs, as the browser does.
  let lastError;
  let lastErrorChecked = false;

  function withLastError(error, callback) {
    lastError = { message: error && error.message !== undefined ? String(error.message) : String(error) };
    lastErrorChecked = false;
    try {
      callback();
    } finally {
      if (!lastErrorChecked) {
        console.warn("Unchecked runtime.lastError: " + lastError.message);
      }
      lastError = undefined;
    }
  }

  function runCallback(callback, args) {
    try {
      callback(...args);
    } catch (e) {
      reportError(e);
    }
  }

  // Makes an API function that returns a promise when called without a
  // callback and calls the callback (with lastError on failure) when the last
  // argument is a function. `fn` receives the other arguments.
  function api(fn) {
    return function (...args) {
      const callback = typeof args[args.length - 1] === "function" ? args.pop() : null;
      let promise;
      try {
        promise = Promise.resolve(fn(...args));
      } catch (e) {
        promise = Promise.reject(errorFrom(e));
      }
      if (!callback) return promise;
      promise.then(
        (value) => runCallback(callback, value === undefined ? [] : [value]),
        (error) => withLastError(error, () => runCallback(callback, []))
      );
      return undefined;
    };
  }

  // ---------------------------------------------------------------------------
  // Events.

  // An error as one text: its name and message, then its stack (this
  // engine's stack lists the frames only).
  function describeError(e) {
    if (!(e instanceof Error)) return String(e);
    const head = (e.name || "Error") + ": " + e.message;
    return e.stack ? head + "\n" + e.stack : head;
  }

  function reportError(e) {
    console.error(describeError(e));
  }

  class OrvelEvent {
    constructor() {
      this._listeners = [];
    }
    addListener(listener) {
      if (typeof listener !== "function") throw new TypeError("The listener must be a function.");
      if (!this._listeners.includes(listener)) this._listeners.push(listener);
    }
    removeListener(listener) {
      const at = this._listeners.indexOf(listener);
      if (at >= 0) this._listeners.splice(at, 1);
    }
    hasListener(listener) {
      return this._listeners.includes(listener);
    }
    hasListeners() {
      return this._listeners.length > 0;
    }
    // Calls every listener with the arguments; a listener that throws does not
    // keep the others from running.
    dispatch(...args) {
      for (const listener of this._listeners.slice()) {
        try {
          listener(...args);
        } catch (e) {
          reportError(e);
        }
      }
    }
    listeners() {
      return this._listeners.slice();
    }
  }

  // Delivers one message to onMessage-style listeners and settles with the
  // first response, the way extensions expect:
  // - a listener calls sendResponse(value): that value is the response;
  // - a listener returns true: the channel stays open for a later sendResponse;
  // - a listener returns a promise: its value is the response, unless it is
  //   undefined (an async listener that ignored the message), and a rejection
  //   fails the send with the error's message;
  // - when no listener answers, the response is undefined (null on the wire).
  // Resolves with the JSON text of the response, or null.
  function dispatchMessage(event, message, sender) {
    return new Promise((resolve, reject) => {
      let settled = false;
      let open = 0;

      const respond = (value) => {
        if (settled) return;
        settled = true;
        if (value === undefined) {
          resolve(null);
          return;
        }
        let text;
        try {
          text = JSON.stringify(value);
        } catch (e) {
          reject(errorFrom(e));
          return;
        }
        resolve(text === undefined ? null : text);
      };
      const fail = (error) => {
        if (settled) return;
        settled = true;
        reject(errorFrom(error && error.message !== undefined ? error.message : error));
      };
      const closeOne = () => {
        open -= 1;
        if (open === 0) respond(undefined);
      };

      for (const listener of event.listeners()) {
        if (settled) break;
        let result;
        try {
          result = listener(message, sender, respond);
        } catch (e) {
          reportError(e);
          continue;
        }
        if (result && typeof result.then === "function") {
          open += 1;
          result.then(
            (value) => (value === undefined ? closeOne() : respond(value)),
            (error) => fail(error)
          );
        } else if (result === true) {
          // Kept open: only a later sendResponse answers. It is not counted,
          // so the send waits for it, as the browser's does.
          open += 1;
        }
      }
      if (open === 0) respond(undefined);
    });
  }

  // ---------------------------------------------------------------------------
  // Ports.

  const ports = new Map();

  function randomId() {
    if (window.crypto && typeof window.crypto.randomUUID === "function") {
      return window.crypto.randomUUID();
    }
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  function makePort(id, name, sender) {
    let connected = true;
    const port = {
      name,
      onMessage: new OrvelEvent(),
      onDisconnect: new OrvelEvent(),
      postMessage(message) {
        if (!connected) throw new Error("Attempting to use a disconnected port object");
        send("port.post", { id }, encodeMessage(message));
      },
      disconnect() {
        if (!connected) return;
        connected = false;
        ports.delete(id);
        send("port.disconnect", { id });
      },
    };
    if (sender) port.sender = sender;
    // The other end went away: no message may be sent from here on.
    Object.defineProperty(port, "_remoteClosed", {
      value() {
        if (!connected) return;
        connected = false;
        ports.delete(id);
        port.onDisconnect.dispatch(port);
      },
    });
    ports.set(id, port);
    return port;
  }

  // ---------------------------------------------------------------------------
  // chrome.runtime

  const runtimeEvents = {
    onInstalled: new OrvelEvent(),
    onStartup: new OrvelEvent(),
  };
  const onMessage = new OrvelEvent();
  const onMessageExternal = new OrvelEvent();
  const onConnect = new OrvelEvent();

  const runtime = {
    id: config.id,
    getURL(path) {
      return base + String(path === undefined ? "" : path).replace(/^\/+/, "");
    },
    getManifest() {
      return JSON.parse(JSON.stringify(manifest));
    },
    get lastError() {
      lastErrorChecked = true;
      return lastError;
    },
    // sendMessage([extensionId,] message [, options] [, callback])
    sendMessage: api((...args) => {
      let extensionId = null;
      let message = args[0];
      if (args.length >= 2 && (typeof args[0] === "string" || args[0] === null || args[0] === undefined)) {
        extensionId = args[0];
        message = args[1];
      }
      if (extensionId && extensionId !== config.id) {
        throw new Error("Could not establish connection. Receiving end does not exist.");
      }
      return call("runtime.sendMessage", {}, encodeMessage(message));
    }),
    onMessage,
    onMessageExternal,
    // connect([extensionId,] [connectInfo])
    connect(...args) {
      const info = args.find((a) => a && typeof a === "object") || {};
      const name = typeof info.name === "string" ? info.name : "";
      const id = randomId();
      const port = makePort(id, name, undefined);
      send("port.connect", { id, name });
      return port;
    },
    onConnect,
    onInstalled: runtimeEvents.onInstalled,
    onStartup: runtimeEvents.onStartup,
    openOptionsPage: api(() => call("runtime.openOptionsPage", {}).then(() => undefined)),
    reload() {
      send("runtime.reload", {});
    },
  };

  // ---------------------------------------------------------------------------
  // chrome.storage

  function storageArea(area) {
    return {
      get: api((keys) => call("storage.get", { area, keys: keys === undefined ? null : keys })),
      set: api((items) => call("storage.set", { area, items: items || {} }).then(() => undefined)),
      remove: api((keys) => {
        const list = typeof keys === "string" ? [keys] : Array.isArray(keys) ? keys : [];
        return call("storage.remove", { area, keys: list }).then(() => undefined);
      }),
      clear: api(() => call("storage.clear", { area }).then(() => undefined)),
      onChanged: new OrvelEvent(),
    };
  }

  const storage = {
    local: storageArea("local"),
    session: storageArea("session"),
    onChanged: new OrvelEvent(),
  };

  // ---------------------------------------------------------------------------
  // chrome.alarms

  const alarms = {
    // create([name,] alarmInfo)
    create: api((...args) => {
      const name = typeof args[0] === "string" ? args[0] : "";
      const info = (typeof args[0] === "string" ? args[1] : args[0]) || {};
      return call("alarms.create", { name, info }).then(() => undefined);
    }),
    get: api((name) => call("alarms.get", { name: typeof name === "string" ? name : "" })),
    getAll: api(() => call("alarms.getAll", {}).then((list) => (Array.isArray(list) ? list : []))),
    clear: api((name) => call("alarms.clear", { name: typeof name === "string" ? name : "" }).then((v) => v === true)),
    clearAll: api(() => call("alarms.clearAll", {}).then((v) => v === true)),
    onAlarm: new OrvelEvent(),
  };

  // ---------------------------------------------------------------------------
  // chrome.tabs and chrome.windows

  const tabs = {
    TAB_ID_NONE: -1,
    query: api((queryInfo) => call("tabs.query", queryInfo || {}).then((list) => (Array.isArray(list) ? list : []))),
    get: api((tabId) => call("tabs.get", { id: tabId }).then((tab) => {
      if (tab === undefined) throw new Error("No tab with id: " + tabId + ".");
      return tab;
    })),
    create: api((createProperties) => call("tabs.create", createProperties || {})),
    // update([tabId,] updateProperties)
    update: api((...args) => {
      const withId = typeof args[0] === "number";
      const props = (withId ? args[1] : args[0]) || {};
      return call("tabs.update", withId ? { id: args[0], props } : { props });
    }),
    // reload([tabId] [, reloadProperties])
    reload: api((...args) => {
      const id = typeof args[0] === "number" ? args[0] : undefined;
      return call("tabs.reload", id === undefined ? {} : { id }).then(() => undefined);
    }),
    remove: api((tabIds) => {
      const ids = Array.isArray(tabIds) ? tabIds : [tabIds];
      return call("tabs.remove", { ids }).then(() => undefined);
    }),
    // The host has no messaging into content scripts; the call reaches it so
    // that it answers with its own refusal.
    sendMessage: api((tabId, message) => {
      return call("tabs.sendMessage", { tabId }, encodeMessage(message));
    }),
    onUpdated: new OrvelEvent(),
    onActivated: new OrvelEvent(),
    onRemoved: new OrvelEvent(),
  };

  const windows = {
    WINDOW_ID_NONE: -1,
    update: api((windowId, updateInfo) => call("windows.update", { id: windowId, props: updateInfo || {} })),
  };

  // ---------------------------------------------------------------------------
  // chrome.scripting

  const scripting = {
    executeScript: api((injection) => {
      injection = injection || {};
      const target = injection.target || {};
      const args = { tabId: target.tabId };
      if (Array.isArray(injection.files)) args.files = injection.files;
      const fn = injection.func || injection.function;
      if (typeof fn === "function") {
        args.func = fn.toString();
        args.args = JSON.stringify(Array.isArray(injection.args) ? injection.args : []);
      }
      return call("scripting.executeScript", args);
    }),
    registerContentScripts: api((scripts) =>
      call("scripting.register", { scripts: Array.isArray(scripts) ? scripts : [] }).then(() => undefined)),
    unregisterContentScripts: api((filter) =>
      call("scripting.unregister", filter && Array.isArray(filter.ids) ? { ids: filter.ids } : {}).then(() => undefined)),
    getRegisteredContentScripts: api((filter) =>
      call("scripting.getRegistered", filter && Array.isArray(filter.ids) ? { ids: filter.ids } : {})
        .then((list) => (Array.isArray(list) ? list : []))),
  };

  // ---------------------------------------------------------------------------
  // chrome.action

  const action = {
    setBadgeText: api((details) => {
      details = details || {};
      const args = { text: typeof details.text === "string" ? details.text : "" };
      if (typeof details.tabId === "number") args.tabId = details.tabId;
      return call("action.badge", args).then(() => undefined);
    }),
    // The status item draws its badge in its own colour.
    setBadgeBackgroundColor: api(() => undefined),
    setTitle: api((details) => call("action.title", details || {}).then(() => undefined)),
    openPopup: api(() => call("action.openPopup", {}).then(() => undefined)),
  };

  const chromeApi = { runtime, storage, alarms, tabs, windows, scripting, action };
  Object.defineProperty(window, "chrome", { value: chromeApi, writable: false, configurable: false, enumerable: true });

  // ---------------------------------------------------------------------------
  // Callbacks the host calls. Every argument is JSON text or a plain string.

  function parse(text, fallback) {
    if (typeof text !== "string") return fallback;
    try {
      return JSON.parse(text);
    } catch (e) {
      return fallback;
    }
  }

  const tabEvents = { onUpdated: tabs.onUpdated, onActivated: tabs.onActivated, onRemoved: tabs.onRemoved };

  const callbacks = {
    // Resolves with the response's JSON text, or null when nobody answered.
    message(which, messageJSON, senderJSON) {
      const event = which === "external" ? onMessageExternal : onMessage;
      return dispatchMessage(event, parse(messageJSON, null), parse(senderJSON, {}));
    },
    portConnected(id, name, senderJSON) {
      const port = makePort(String(id), String(name), parse(senderJSON, {}));
      onConnect.dispatch(port);
    },
    portMessage(id, messageJSON) {
      const port = ports.get(String(id));
      if (port) port.onMessage.dispatch(parse(messageJSON, null), port);
    },
    portDisconnected(id) {
      const port = ports.get(String(id));
      if (port) port._remoteClosed();
    },
    runtimeEvent(name, argsJSON) {
      const event = Object.prototype.hasOwnProperty.call(runtimeEvents, name) ? runtimeEvents[name] : null;
      const args = parse(argsJSON, []);
      if (event) event.dispatch(...(Array.isArray(args) ? args : []));
    },
    tabEvent(name, argsJSON) {
      const event = Object.prototype.hasOwnProperty.call(tabEvents, name) ? tabEvents[name] : null;
      const args = parse(argsJSON, []);
      if (event) event.dispatch(...(Array.isArray(args) ? args : []));
    },
    alarm(alarmJSON) {
      const alarm = parse(alarmJSON, null);
      if (alarm && typeof alarm === "object") alarms.onAlarm.dispatch(alarm);
    },
    storageChanged(changesJSON, area) {
      const changes = parse(changesJSON, {});
      if (!changes || typeof changes !== "object") return;
      const areaName = area === "session" ? "session" : "local";
      storage[areaName].onChanged.dispatch(changes);
      storage.onChanged.dispatch(changes, areaName);
    },
  };
  Object.defineProperty(window, "__orvelExt", {
    value: Object.freeze(callbacks), writable: false, configurable: false, enumerable: false,
  });
  // The background page's host script speaks to the host through the shim.
  if (kind === "background") {
    Object.defineProperty(window, "__orvelHostCall", {
      value: call, writable: false, configurable: false, enumerable: false,
    });
  }

  // ---------------------------------------------------------------------------
  // Background page and extension pages only from here on: content scripts
  // keep the page world's console and fetch, and their world must not pick up
  // the Canvas page's own errors.
  if (kind !== "background" && kind !== "page") return;

  // The background page is never shown, so its console goes to the log.
  function forward(level, args) {
    const text = args.map((a) => {
      if (a instanceof Error) return describeError(a);
      if (typeof a === "string") return a;
      try {
        return JSON.stringify(a);
      } catch (e) {
        return String(a);
      }
    }).join(" ");
    send("log", { level, message: text });
  }
  for (const [method, level] of [["warn", "warn"], ["error", "error"]]) {
    const original = console[method] ? console[method].bind(console) : () => {};
    console[method] = (...args) => {
      original(...args);
      forward(level, args);
    };
  }
  window.addEventListener("error", (event) => {
    const where = event.filename ? " (" + event.filename + ":" + event.lineno + ")" : "";
    const stack = event.error instanceof Error && event.error.stack ? "\n" + event.error.stack : "";
    forward("error", [(event.message || "Script error") + where + stack]);
  });
  window.addEventListener("unhandledrejection", (event) => {
    forward("error", ["Unhandled rejection: ", event.reason]);
  });

  // ---------------------------------------------------------------------------
  // Network requests. An extension page cannot reach other sites itself, so
  // http and https requests go to the host's proxy under "__net/": the real
  // request is described as JSON in the header "x-orvel-request", its body is
  // the body of the scheme request, and the answer comes back with status 200
  // and the real status, final URL and redirect flag in "x-orvel-status",
  // "x-orvel-url" and "x-orvel-redirected".
  if (!nativeFetch) return;

  const nullBodyStatuses = new Set([101, 103, 204, 205, 304]);
  const proxyHeaders = new Set(["x-orvel-status", "x-orvel-url", "x-orvel-redirected"]);

  // Header values must be ASCII; JSON keeps its meaning with \u escapes.
  function asciiJSON(value) {
    return JSON.stringify(value).replace(/[\u007f-\uffff]/g,
      (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
  }

  function abortError(signal) {
    if (signal && signal.reason !== undefined) return signal.reason;
    return new DOMException("The operation was aborted.", "AbortError");
  }

  function rebuild(answer) {
    const status = parseInt(answer.headers.get("x-orvel-status") || "", 10);
    if (!(status >= 200 && status <= 599)) {
      throw new TypeError("Load failed");
    }
    const headers = new Headers();
    answer.headers.forEach((value, name) => {
      if (!proxyHeaders.has(name.toLowerCase())) headers.append(name, value);
    });
    const url = answer.headers.get("x-orvel-url") || "";
    const redirected = answer.headers.get("x-orvel-redirected") === "1";
    const dress = (response) => {
      Object.defineProperty(response, "url", { value: url });
      Object.defineProperty(response, "redirected", { value: redirected });
      const clone = response.clone.bind(response);
      Object.defineProperty(response, "clone", { value: () => dress(clone()) });
      return response;
    };
    const body = nullBodyStatuses.has(status) ? null : answer.body;
    return dress(new Response(body, { status, statusText: "", headers }));
  }

  async function proxiedFetch(request) {
    const id = randomId();
    const signal = request.signal;
    if (signal && signal.aborted) throw abortError(signal);

    const method = request.method.toUpperCase();
    const hasBody = method !== "GET" && method !== "HEAD";
    // Reading the body through the Request keeps the content type and
    // boundary that FormData, Blob and URLSearchParams bodies come with.
    const body = hasBody ? await request.arrayBuffer() : null;
    const headers = {};
    request.headers.forEach((value, name) => {
      headers[name] = value;
    });
    const description = {
      url: request.url,
      method,
      headers,
      credentials: request.credentials,
      redirect: request.redirect,
      id,
    };
    if (signal && signal.aborted) throw abortError(signal);

    const onAbort = () => send("net.abort", { id });
    if (signal) signal.addEventListener("abort", onAbort, { once: true });
    try {
      const answer = await nativeFetch(base + "__net/" + id, {
        method: hasBody ? "POST" : "GET",
        headers: { "x-orvel-request": asciiJSON(description) },
        body,
        cache: "no-store",
        signal,
      });
      return rebuild(answer);
    } catch (e) {
      if (signal) signal.removeEventListener("abort", onAbort);
      if (signal && signal.aborted) throw abortError(signal);
      throw e;
    }
  }

  function orvelFetch(input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (e) {
      return Promise.reject(e);
    }
    const scheme = request.url.slice(0, request.url.indexOf(":") + 1).toLowerCase();
    if (scheme !== "http:" && scheme !== "https:") return nativeFetch(input, init);
    return proxiedFetch(request);
  }
  Object.defineProperty(window, "fetch", { value: orvelFetch, writable: true, configurable: true });
})();
