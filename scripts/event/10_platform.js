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

// Windows and Linux: the desktops whose browser keys use Ctrl.
function isNonMacDesktop() {
  return /win|linux/i.test(String(getDesktopPlatform()));
}

function isMacDesktop() {
  return /mac/i.test(String(getDesktopPlatform()));
}

// Whether the page reaches up to the window's top edge, so that it needs a
// strip to drag the window by: on macOS when the title bar is hidden (the
// window controls then overlap the page), elsewhere when the window has no
// decorations at all.
function hasImmersiveHeader(config = window.kivoConfig || {}) {
  const entry = config || {};
  if (isMacDesktop()) return entry.hide_title_bar === true;
  return entry.hide_window_decorations === true;
}
