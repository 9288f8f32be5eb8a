/* ===================================================================== *
 * Link routing and popups                                               *
 * ===================================================================== */

// Window features of a sign-in popup opened for a link, roomy enough for
// the providers' own layouts.
const AUTH_POPUP_FEATURES = 'width=1200,height=800,scrollbars=yes,resizable=yes';

// A popup opened blank (or blank with a query or fragment) whose location
// the page sets later; it needs the engine's own window proxy.
const TWO_STAGE_POPUP_PATTERN = /^about:blank(?:[?#]|$)/i;

const FRAME_LINK_MESSAGE_TYPE = 'kivo:frame-external-link';

// The only schemes a frame may ask the top page to open.
const FRAME_LINK_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

function normalizeAnchorHref(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// Script links and in-page fragment links belong to the page alone.
function shouldBypassKivoLinkHandling(href) {
  const text = normalizeAnchorHref(href).toLowerCase();
  return text !== '' && (text.startsWith('javascript:') || text.startsWith('#'));
}

// Sign-in flows run in place on macOS and Linux, where the app's popup
// windows serve them less dependably than the page itself; on Windows a
// popup is tried first.
function shouldNavigateAuthInCurrentWindow() {
  return /mac|linux/i.test(String(getDesktopPlatform()));
}

function canNavigateAuthUrl(url) {
  const text = normalizeAnchorHref(url).toLowerCase();
  return text !== '' && text !== 'about:blank';
}

// Sign in with Apple reports its result to the opener's window proxy, so its
// popup is tried as a real popup even where other sign-in flows run in place.
// The host is the auth matching script's appleIdHost, whose table is its
// own.
const APPLE_ID_HOST = 'appleid.apple.com';

function isAppleAuthPopup(url, name) {
  if (name === 'AppleAuthentication') return true;
  try {
    const host = new URL(url, window.location.href).hostname.toLowerCase();
    return host === APPLE_ID_HOST;
  } catch (_) {
    return false;
  }
}

function navigateInCurrentWindow(url) {
  window.location.href = url;
  return window;
}

// Opens a sign-in URL inside the app, as a popup or in place, and returns
// what the page's window.open call should see.
function openAuthNavigation(originalWindowOpen, url, name, specs) {
  if (isAppleAuthPopup(url, name)) {
    const popup = originalWindowOpen.call(window, url, name, specs);
    if (popup) return popup;
  }
  if (shouldNavigateAuthInCurrentWindow() && canNavigateAuthUrl(url)) {
    return navigateInCurrentWindow(url);
  }
  const popup = originalWindowOpen.call(window, url, name, specs);
  if (popup) return popup;
  // A refused popup falls back to navigating in place, but never to a blank
  // page: that would only replace the app's page with nothing.
  return canNavigateAuthUrl(url) ? navigateInCurrentWindow(url) : null;
}

// Whether a window is one of the parent's frames at any depth. Only the
// frame tree is trusted, not the message origin: a frame may be of any
// origin, while a popup or opener, which could also post to this window,
// is never in the tree.
function isDescendantFrame(candidate, parent = window) {
  const frames = parent.frames;
  for (let index = 0; index < frames.length; index += 1) {
    const child = frames[index];
    if (child === candidate || isDescendantFrame(candidate, child)) return true;
  }
  return false;
}

// A frame link reaches the system handler only while the top document has
// the user's transient activation (a click inside a frame of any origin
// gives it to the top document too), and only one per activation: a frame
// posting messages on its own opens nothing, and one click opens one link.
// The engine ends an activation at most this long after it began (5 s in
// WebKit and Chromium), so an activation seen after that is a new one; a
// click in the top document itself is a new one at once.
const USER_ACTIVATION_SPAN_MS = 5000;
let frameLinkActivationSpentAt = null;

function hasUnspentActivation() {
  const activation = navigator.userActivation;
  if (!activation || activation.isActive !== true) return false;
  return frameLinkActivationSpentAt === null ||
    performance.now() - frameLinkActivationSpentAt > USER_ACTIVATION_SPAN_MS;
}

function spendActivation() {
  frameLinkActivationSpentAt = performance.now();
}

window.addEventListener('pointerdown', function (event) {
  if (event.isTrusted) frameLinkActivationSpentAt = null;
}, true);

// The router for frame links, installed by the document-ready handler, and
// the links that arrived before it. The activation is judged when a link
// arrives, queued or not.
let openFrameLink = null;
const pendingFrameLinks = [];

function routeFrameLink(source, href) {
  try {
    if (!isDescendantFrame(source)) return;
    const url = new URL(href);
    if (!FRAME_LINK_SCHEMES.includes(url.protocol)) return;
    if (!hasUnspentActivation()) return;
    if (openFrameLink) {
      if (openFrameLink(url.href)) spendActivation();
    } else {
      spendActivation();
      pendingFrameLinks.push({ source: source, href: url.href });
    }
  } catch (error) {
    console.error('[Kivo] Failed to route frame link:', error);
  }
}

// Installed at document start: frames may post before the document is ready.
window.addEventListener('message', function (event) {
  const data = event.data;
  if (!data || data.type !== FRAME_LINK_MESSAGE_TYPE || typeof data.url !== 'string') return;
  if (!event.source || event.source === window) return;
  routeFrameLink(event.source, data.url);
});

// Links queued for a page that is going away are not opened later, when
// the user has moved on.
window.addEventListener('pagehide', function () {
  pendingFrameLinks.length = 0;
});
