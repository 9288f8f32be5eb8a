// Event script: runs at document start in the top document only, after the
// page bridge, the URL utilities, the auth matching script, the subframe
// bridge and the toast script. Its tables and helper functions are
// top-level declarations, so the later scripts of the same document (and
// the context menu) call them by name; the listeners that change how the
// page behaves are installed by the document-ready handler at the end.
//
// Layout: one section per concern, each with its top-level declarations and
// a factory or installer that the document-ready handler calls in its fixed
// order. A section added later gets its step in that handler.

/* ===================================================================== *
 * Platform                                                              *
 * ===================================================================== */

// The desktop platform string: the user-agent data platform, else
// navigator.platform, else the user-agent string (the first non-empty).
function getDesktopPlatform() {
  const data = navigator.userAgentData;
  return (data && data.platform) || navigator.platform || navigator.userAgent || '';
}

/* ===================================================================== *
 * Downloads: in-page download detection and file names                  *
 * ===================================================================== */

/* ===================================================================== *
 * Link routing and popups                                               *
 * ===================================================================== */

/* ===================================================================== *
 * Document-ready handler                                                *
 * ===================================================================== */

document.addEventListener('DOMContentLoaded', function kivoDocumentReady() {
  // 1. The page bridge, the page config and the internal-URL test. Without
  //    the bridge nothing below is set up.
  const bridge = window.__KIVO__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  const invoke = bridge.invoke;
  const currentWindow = bridge.window || null;
  const config = window.kivoConfig || {};
  const forceInternalNavigation = config.force_internal_navigation === true;
  const matchesInternalUrl = createInternalUrlMatcher(config.internal_url_regex);
  void currentWindow;
  void forceInternalNavigation;
  void matchesInternalUrl;

  // 2. The top drag strip.
  // 3. Navigation, window and fullscreen shortcuts; clipboard listeners.
  // 4. The native-download functions, handleExternalLink, downloadFile,
  //    isInternalUrl and the anchor router.
  // 5. The protocol-link listener on window (bubble phase).
  // 6. The anchor router on the document (capture phase).
  // 7. The window.open replacement.
  // 8. The frame-link router, draining the links queued so far.
  // 9. The default zoom.
  // 10. The input-method Enter guard.
  // 11. The context menu.
});
