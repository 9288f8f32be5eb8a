// Event script: runs at document start in the top document only, after the
// page bridge, the URL utilities, the auth matching script, the subframe
// bridge and the toast script. The listeners that change how the page
// behaves are installed by the document-ready handler at the end.
//
// Layout: one file per concern in scripts/event/, joined in file-name order
// into the one script event.js, which runs in a function scope of its own
// (cmake/Embed.cmake): the files share their declarations with each other
// and with no one else. Each concern has its declarations and a factory or
// installer that the document-ready handler calls in its fixed order; a
// concern added later gets its step in that handler. What other scripts or
// the page may call is published on window by the file that declares it.

// The shared page globals of the earlier scripts, as they are at document
// start: a site may declare the same names later, and what this script
// calls must stay the app's own.
const normalizePopupUrl = window.normalizePopupUrl;
const createInternalUrlMatcher = window.createInternalUrlMatcher;
const handleProtocolLinkClick = window.handleProtocolLinkClick;
const isAuthLink = window.isAuthLink;
const isAuthPopup = window.isAuthPopup;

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

window.getDesktopPlatform = getDesktopPlatform;
window.hasImmersiveHeader = hasImmersiveHeader;
