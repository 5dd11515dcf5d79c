// Runs on the student's Canvas pages, apart from the page's own scripts. It
// only tells the background script that a Canvas page is open; the background
// takes the site from the sender's address, never from the page.
(() => {
  if (globalThis.__orvelCanvasSeen) return;
  globalThis.__orvelCanvasSeen = true;
  try {
    chrome.runtime.sendMessage({ type: "canvas.seen" }).catch(() => {});
  } catch (e) {
    // The extension was reloaded under this page; nothing to tell.
  }
})();
