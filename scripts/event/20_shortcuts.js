/* ===================================================================== *
 * Keyboard shortcuts, zoom and clipboard                                *
 * ===================================================================== */

// The page bridge's invoke function, looked up at every call: the bridge
// may be missing, and every caller has an answer for that.
function kivoInvokeFunction() {
  const bridge = window.__KIVO__;
  return bridge && typeof bridge.invoke === 'function' ? bridge.invoke : null;
}

function kivoCurrentWindow() {
  const bridge = window.__KIVO__;
  return (bridge && bridge.window) || null;
}

// Invokes a native command and settles with its outcome; a bridge that
// throws synchronously counts as a failed call.
function invokeShortcutCommand(invoke, command, args) {
  try {
    return Promise.resolve(args === undefined ? invoke(command) : invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

function fallbackNavigate(action) {
  if (action === 'reload') window.location.reload();
  else if (action === 'back') window.history.back();
  else if (action === 'forward') window.history.forward();
}

// The native command steps the web view itself, which also works from the
// engine's error page, where the page's own history is of no use.
function nativeNavigate(action) {
  const invoke = kivoInvokeFunction();
  if (!invoke) {
    fallbackNavigate(action);
    return Promise.resolve();
  }
  return invokeShortcutCommand(invoke, 'webview_navigate', { action: action }).then(
    function () {},
    function () {
      fallbackNavigate(action);
    });
}

// The zoom level lives in the origin's local storage, so each site the web
// view visits keeps its own.
const ZOOM_STORAGE_KEY = 'htmlZoom';
const ZOOM_STEP = 10;
const ZOOM_MAX = 200;
const ZOOM_MIN = 30;

function normalizeZoomPercent(zoom) {
  const percent = parseFloat(zoom);
  return Number.isFinite(percent) ? percent : 100;
}

// The web view's own zoom factor is the only zoom: the page is never scaled
// with CSS, which would break fixed layouts and the page's own measurements.
function setZoom(zoom) {
  const percent = normalizeZoomPercent(zoom);
  const invoke = kivoInvokeFunction();
  if (invoke) invokeShortcutCommand(invoke, 'set_zoom', { percent: percent }).catch(function () {});
  window.localStorage.setItem(ZOOM_STORAGE_KEY, percent + '%');
}

function storedZoomPercent() {
  return normalizeZoomPercent(window.localStorage.getItem(ZOOM_STORAGE_KEY) || '100%');
}

function zoomIn() {
  setZoom(Math.min(storedZoomPercent() + ZOOM_STEP, ZOOM_MAX) + '%');
}

function zoomOut() {
  setZoom(Math.max(storedZoomPercent() - ZOOM_STEP, ZOOM_MIN) + '%');
}

// The stored level wins; a configured level is applied, and thereby stored,
// on the first visit of each origin. Without either the web view's zoom is
// left as it is.
function setDefaultZoom() {
  const stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  if (stored) {
    setZoom(stored);
    return;
  }
  const configured = (window.kivoConfig || {}).zoom;
  if (configured && configured !== 100) setZoom(configured + '%');
}

// Web shortcuts, by the key event's `key`, exactly and with case: with Shift
// held Ctrl+R gives "R", which is no shortcut.
const shortcuts = Object.freeze({
  '[': function () { nativeNavigate('back'); },
  ']': function () { nativeNavigate('forward'); },
  '-': zoomOut,
  '=': zoomIn,
  '+': zoomIn,
  '0': function () { setZoom('100%'); },
  'r': function () { nativeNavigate('reload'); },
  'ArrowUp': function () { window.scrollTo(0, 0); },
  'ArrowDown': function () { window.scrollTo(0, document.body ? document.body.scrollHeight : 0); },
});

// Window shortcuts with Ctrl, by the lower-cased key.
const windowShortcuts = Object.freeze({
  w: closeCurrentWindow,
  q: quitApp,
  l: copyPageAddress,
});

// Alt shortcuts, by the key exactly.
const altShortcuts = Object.freeze({
  ArrowLeft: function () { nativeNavigate('back'); },
  ArrowRight: function () { nativeNavigate('forward'); },
});

// Own entries only: a key named like an object property ("constructor")
// finds nothing.
function lookupShortcut(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
}

function closeCurrentWindow() {
  const appWindow = kivoCurrentWindow();
  if (!appWindow || typeof appWindow.close !== 'function') return;
  try {
    Promise.resolve(appWindow.close()).catch(function () {});
  } catch (_) {
    // A window that cannot be closed stays; there is nobody to tell.
  }
}

function quitApp() {
  const invoke = kivoInvokeFunction();
  if (invoke) invokeShortcutCommand(invoke, 'quit_app').catch(function () {});
}

// Runs the web shortcut of the event's key, if it has one.
function handleShortcut(event) {
  const action = lookupShortcut(shortcuts, event.key);
  if (!action) return;
  event.preventDefault();
  action();
}

// On key release, so that a held key acts once. A page cannot keep these
// keys: whether it cancelled the event is not asked.
function handleWebShortcut(event) {
  if (isNonMacDesktop()) {
    if (event.ctrlKey) handleShortcut(event);
    return;
  }
  if (isMacDesktop() && event.metaKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    handleShortcut(event);
  }
}

// In the bubble phase on window, after the page's own handlers: a terminal
// or an editor that takes Ctrl+W or Alt+Left itself and cancels the key
// keeps it. A held key acts once.
function handleWindowShortcut(event) {
  if (!isNonMacDesktop() || event.defaultPrevented || event.repeat) return;
  let action = null;
  if (event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey) {
    action = lookupShortcut(windowShortcuts, String(event.key).toLowerCase());
  } else if (event.altKey && !event.ctrlKey && !event.shiftKey && !event.metaKey) {
    action = lookupShortcut(altShortcuts, event.key);
  }
  if (!action) return;
  event.preventDefault();
  action();
}

// Leaves the page's own fullscreen (a video, say) when it has one;
// otherwise switches the window's fullscreen state.
async function toggleNativeFullscreen(appWindow) {
  try {
    const fullscreen = await appWindow.isFullscreen();
    if (document.fullscreenElement && typeof document.exitFullscreen === 'function') {
      await document.exitFullscreen();
      return;
    }
    await appWindow.setFullscreen(!fullscreen);
  } catch (error) {
    console.warn('[Kivo] Failed to toggle native fullscreen:', error);
  }
}

// F11 from the user's keyboard only; the page never sees it once the window
// has taken it. Without the window object the key is the page's.
function handleWindowFullscreenShortcut(event) {
  if (!event.isTrusted || event.repeat || event.key !== 'F11' || !isNonMacDesktop()) return;
  const appWindow = kivoCurrentWindow();
  if (!appWindow) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  toggleNativeFullscreen(appWindow);
}

// The navigation, window and fullscreen keys unless the window entry turns
// them off; select-all in fields always.
function installKeyboardShortcuts(config) {
  if (config.disabled_web_shortcuts !== true) {
    document.addEventListener('keydown', handleWindowFullscreenShortcut, true);
    document.addEventListener('keyup', handleWebShortcut);
    window.addEventListener('keydown', handleWindowShortcut);
  }
  document.addEventListener('keydown', handleSelectAllShortcut, true);
}

window.toggleNativeFullscreen = toggleNativeFullscreen;
