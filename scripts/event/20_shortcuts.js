/* ===================================================================== *
 * Keyboard shortcuts, zoom and clipboard                                *
 * ===================================================================== */

// The page bridge's invoke function, looked up at every call: the bridge
// may be missing, and every caller has an answer for that.
function kivoInvokeFunction() {
  const bridge = window.__KIVO__;
  return bridge && typeof bridge.invoke === 'function' ? bridge.invoke : null;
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

function resetZoom() {
  setZoom('100%');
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

// The keys only the page can serve: Ctrl with an arrow key scrolls to the
// top or the end. Navigation, reload, zoom, find and the window keys are the
// app window's own: it takes every key the page did not cancel, in whatever
// frame has the focus, and runs zoom and find through the page APIs
// (window.kivoZoom, window.kivoFind).
const shortcuts = Object.freeze({
  'ArrowUp': function () { window.scrollTo(0, 0); },
  'ArrowDown': function () { window.scrollTo(0, document.body ? document.body.scrollHeight : 0); },
});

// Own entries only: a key named like an object property ("constructor")
// finds nothing.
function lookupShortcut(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;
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

// The zoom steps that the app window's zoom keys call, unless the window
// entry turns the keys off. A shared page global like the others: published
// unless a script of the site has already taken the name with a function or
// var of its own (a global of the site's cannot be redefined, and the
// site's stays).
function publishZoomApi() {
  if (Object.prototype.hasOwnProperty.call(window, 'kivoZoom')) return;
  window.kivoZoom = Object.freeze({ zoomIn: zoomIn, zoomOut: zoomOut, reset: resetZoom });
}

// The scroll keys and the zoom API unless the window entry turns the web
// shortcuts off; select-all in fields always.
function installKeyboardShortcuts(config) {
  if (config.disabled_web_shortcuts !== true) {
    document.addEventListener('keyup', handleWebShortcut);
    publishZoomApi();
  }
  document.addEventListener('keydown', handleSelectAllShortcut, true);
}

window.toggleNativeFullscreen = toggleNativeFullscreen;
