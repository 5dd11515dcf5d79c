// Desktop wording for the extension's pages.
//
// Orvel adds this script at document end to the action popup and to the
// extension-page windows. The extension's pages are written for a browser; in
// the desktop app some of their words are wrong ("your toolbar", "this
// browser"). This script rewords those phrases in text and in the attributes
// people read, keeps doing so as the page changes, and marks the document with
// data-orvel-host="desktop" so the extension's own CSS can hide what only makes
// sense in a browser.
(() => {
  "use strict";

  const root = document.documentElement;
  if (!root || root.dataset.orvelHost === "desktop") return; // Already running.
  root.dataset.orvelHost = "desktop";

  // Browser wording → desktop wording. Longer phrases first, so that a phrase
  // is not half-replaced by a shorter one that it contains.
  const phrases = [
    ["Chrome extension", "desktop app"],
    ["browser extension", "desktop app"],
    ["the extension icon in your toolbar", "Orvel in the menu bar"],
    ["your browser toolbar", "the menu bar"],
    ["your toolbar", "the menu bar"],
    ["in this browser", "on this computer"],
    ["this browser", "this computer"],
  ];

  const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const pattern = new RegExp(phrases.map(([from]) => escapeRegExp(from)).join("|"), "g");
  const replacement = new Map(phrases);

  function reword(text) {
    if (!text) return text;
    pattern.lastIndex = 0;
    return text.replace(pattern, (found) => replacement.get(found));
  }

  const attributes = ["title", "placeholder", "aria-label", "alt"];
  const skipped = new Set(["SCRIPT", "STYLE", "TEXTAREA", "CODE", "PRE"]);

  function rewordText(node) {
    const parent = node.parentNode;
    if (parent && skipped.has(parent.nodeName)) return;
    const next = reword(node.nodeValue);
    // Writing only on a change keeps the observer from seeing its own edits.
    if (next !== node.nodeValue) node.nodeValue = next;
  }

  function rewordElement(element) {
    for (const name of attributes) {
      const value = element.getAttribute(name);
      if (value === null) continue;
      const next = reword(value);
      if (next !== value) element.setAttribute(name, next);
    }
  }

  function rewordTree(start) {
    if (start.nodeType === Node.TEXT_NODE) {
      rewordText(start);
      return;
    }
    if (start.nodeType !== Node.ELEMENT_NODE && start.nodeType !== Node.DOCUMENT_NODE) return;
    if (start.nodeType === Node.ELEMENT_NODE) {
      if (skipped.has(start.nodeName)) return;
      rewordElement(start);
    }
    const walker = document.createTreeWalker(start, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        return node.nodeType === Node.ELEMENT_NODE && skipped.has(node.nodeName)
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_ACCEPT;
      },
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) rewordText(node);
      else rewordElement(node);
    }
  }

  rewordTree(document);
  if (document.title) {
    const title = reword(document.title);
    if (title !== document.title) document.title = title;
  }

  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "characterData") rewordText(record.target);
      else if (record.type === "attributes") rewordElement(record.target);
      else for (const node of record.addedNodes) rewordTree(node);
    }
  }).observe(root, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: attributes,
  });
})();
