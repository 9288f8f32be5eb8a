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

function isEditableElement(element) {
  if (!element) return false;
  return element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || element.isContentEditable === true;
}

// Selects the field's own content only, never the whole page.
function selectEditableElement(element) {
  if (!element) return false;
  if (typeof element.select === 'function') {
    element.select();
    return true;
  }
  if (element.isContentEditable === true) {
    const selection = window.getSelection ? window.getSelection() : null;
    if (!selection) return false;
    const range = document.createRange();
    range.selectNodeContents(element);
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }
  return false;
}

// Select-all in a field selects the field's text only; the web view's own
// Ctrl+A would select the whole page. Copy, cut and paste are the web
// view's own key bindings, which need no clipboard permission for scripts
// (a page never gets one): they copy field and page selections and paste
// into fields and editable elements, and a page that cancels the key keeps
// it.
function handleSelectAllShortcut(event) {
  if (!event.isTrusted || !isNonMacDesktop()) return;
  if (!event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  if (String(event.key).toLowerCase() !== 'a') return;
  const active = document.activeElement;
  if (isEditableElement(active) && selectEditableElement(active)) event.preventDefault();
}

// The zoom steps that the app window's zoom keys call, unless the window
// entry turns the keys off.
function publishZoomApi() {
  Object.defineProperty(window, 'kivoZoom', {
    value: Object.freeze({ zoomIn: zoomIn, zoomOut: zoomOut, reset: resetZoom }),
    configurable: true,
  });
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

/* ===================================================================== *
 * Top drag strip                                                        *
 * ===================================================================== */

function startWindowDragging(appWindow) {
  if (!appWindow || typeof appWindow.startDragging !== 'function') return;
  try {
    Promise.resolve(appWindow.startDragging()).catch(function () {});
  } catch (_) {
    // Nothing to drag then.
  }
}

// The strip by which a window without a title bar is dragged: created when
// the header is immersive, or taken from the page when it brings its own.
// Its look comes from the style script.
function setupTopDragStrip(appWindow, config) {
  if (!document.getElementById('kivo-top-dom') && hasImmersiveHeader(config)) {
    const created = document.createElement('div');
    created.id = 'kivo-top-dom';
    (document.body || document.documentElement).appendChild(created);
  }
  const strip = document.getElementById('kivo-top-dom');
  if (!strip) return;
  strip.addEventListener('touchstart', function () {
    startWindowDragging(appWindow);
  });
  strip.addEventListener('mousedown', function (event) {
    event.preventDefault();
    // The second press of a double click belongs to the double click.
    if (event.buttons === 1 && event.detail !== 2) startWindowDragging(appWindow);
  });
  strip.addEventListener('dblclick', function () {
    if (appWindow) toggleNativeFullscreen(appWindow);
  });
}

/* ===================================================================== *
 * Downloads: in-page download detection and file names                  *
 * ===================================================================== */

// File extensions, lower case and without the dot, that mark a link as a
// file to save rather than a page to show. Formats that sites commonly serve
// as pages (json, xml, js, css, html) are deliberately absent: such links are
// followed, and a real download of one is still recognised by a download
// attribute or a query hint.
const DOWNLOADABLE_FILE_EXTENSIONS = Object.freeze({
  documents: Object.freeze([
    'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt', 'rtf', 'odt', 'ods', 'odp',
    'pages', 'numbers', 'key', 'epub', 'mobi',
  ]),
  archives: Object.freeze([
    'zip', 'rar', '7z', 'tar', 'gz', 'gzip', 'bz2', 'xz', 'lzma', 'deb', 'rpm', 'pkg', 'msi',
    'exe', 'dmg', 'apk', 'ipa',
  ]),
  data: Object.freeze(['csv', 'sql', 'db', 'sqlite']),
  scripts: Object.freeze(['sh', 'bat', 'ps1']),
  fonts: Object.freeze(['ttf', 'otf', 'woff', 'woff2', 'eot']),
  design: Object.freeze(['ai', 'psd', 'sketch', 'fig', 'xd']),
  system: Object.freeze(['iso', 'img', 'bin', 'torrent', 'jar', 'war', 'indd', 'fla', 'swf', 'raw']),
});

const ALL_DOWNLOADABLE_EXTENSIONS = Object.freeze(
  Object.values(DOWNLOADABLE_FILE_EXTENSIONS).flat());

// Images, video and audio that the web view shows by itself. A link to one
// of them is never a download by its URL, whatever its query says, so that
// galleries and players keep working.
const PREVIEWABLE_MEDIA_EXTENSIONS = Object.freeze([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tiff', 'tif', 'avif', 'heic', 'heif',
  'mp4', 'webm', 'mov', 'm4v', 'mkv', 'avi', 'ogv', 'mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a',
]);

// Path fragments that mark a download endpoint. Broader folder names such as
// "files" or "releases" also hold pages, so they are no sign.
const DOWNLOAD_PATH_PATTERNS = Object.freeze(['/download/']);

// Query parameters whose mere presence, with any value, asks for a download.
const DOWNLOAD_QUERY_HINTS = Object.freeze(['download', 'attachment']);

// A refusal of download_file by the access rules; the web view's own
// download then takes over, so the refusal is not an error for the user.
const DOWNLOAD_NOT_PERMITTED = /^(?:Command )?download_file not allowed\b/;

// Characters that cannot stand in a file name on some desktop, plus the
// invisible control and format characters that could disguise a name.
const UNSAFE_FILENAME_CHARACTERS = /[\\/:*?"<>|\p{Cc}\p{Cf}]/u;

function getUserLanguage() {
  return navigator.language || navigator.userLanguage;
}

// The test is case-sensitive on purpose: a lower-case "zh" prefix or an
// upper-case region code of a Chinese-speaking region.
function isChineseLanguage(language = getUserLanguage()) {
  if (typeof language !== 'string' || language === '') return false;
  return language.startsWith('zh') || /CN|TW|HK/.test(language);
}

// Tells the user that a download failed: as a desktop notification when the
// page may show one, otherwise on the console only.
function showDownloadError(filename) {
  const chinese = isChineseLanguage();
  const message = (chinese ? '下载失败: ' : 'Download failed: ') + filename;
  const title = chinese ? '下载错误' : 'Download Error';
  const NotificationClass = window.Notification;
  if (typeof NotificationClass === 'function' && NotificationClass.permission === 'granted') {
    try {
      new NotificationClass(title, { body: message });
      return;
    } catch (error) {
      // A notification class that refuses to construct still leaves the
      // console, so the failure is not lost.
    }
  }
  console.error('[Kivo] ' + message);
}

// The text after the last dot of the lower-cased path, which may reach back
// into an earlier segment; such a result contains a slash and matches no
// table, which is the intended outcome for paths like /api1.2/list.
function getExtension(url) {
  let path;
  try {
    path = new URL(url).pathname.toLowerCase();
  } catch (_) {
    return '';
  }
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1);
}

function isPreviewableMedia(url) {
  return PREVIEWABLE_MEDIA_EXTENSIONS.includes(getExtension(url));
}

function isDownloadableFile(url) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch (_) {
    return false;
  }
  const extension = getExtension(parsed.href);
  if (PREVIEWABLE_MEDIA_EXTENSIONS.includes(extension)) return false;
  if (DOWNLOAD_QUERY_HINTS.some((name) => parsed.searchParams.has(name))) return true;
  if (ALL_DOWNLOADABLE_EXTENSIONS.includes(extension)) return true;
  const path = parsed.pathname.toLowerCase();
  return DOWNLOAD_PATH_PATTERNS.some((fragment) => path.includes(fragment));
}

// Decodes one path segment for use as a file name. A segment whose decoded
// form would smuggle a path separator, a reserved character or an invisible
// character into the name is kept in its encoded form instead.
function decodeFilenameSegment(segment) {
  let decoded;
  try {
    decoded = decodeURIComponent(segment);
  } catch (_) {
    return segment;
  }
  return UNSAFE_FILENAME_CHARACTERS.test(decoded) ? segment : decoded;
}

// The current time in a form that can stand in a file name on every
// desktop, e.g. 2025-01-31T12-30-45-123Z.
function downloadTimestamp() {
  return new Date().toISOString().replace(/[:.]/g, '-');
}

// The extension of a generated name: the subtype of an image data URL, or
// else the first image format that the URL text mentions.
function generatedNameExtension(urlText) {
  const dataPrefix = 'data:image/';
  if (urlText.startsWith(dataPrefix)) {
    let subtype = urlText.slice(dataPrefix.length).split(/[;,]/, 1)[0].split('+', 1)[0];
    if (subtype === 'jpeg') subtype = 'jpg';
    // "data:image/;..." names no subtype; an empty extension would leave the
    // name ending in a bare dot.
    return subtype || 'png';
  }
  if (urlText.includes('jpg') || urlText.includes('jpeg')) return 'jpg';
  for (const extension of ['png', 'gif', 'webp', 'svg']) {
    if (urlText.includes(extension)) return extension;
  }
  return 'png';
}

// A suggested file name, never empty. URLs whose last segment has no
// extension get a time-stamped name; the app makes the final name from it.
function getFilenameFromUrl(url) {
  let path;
  try {
    path = new URL(url).pathname;
  } catch (_) {
    return 'image-' + downloadTimestamp() + '.png';
  }
  const name = decodeFilenameSegment(path.slice(path.lastIndexOf('/') + 1));
  if (name !== '' && name.includes('.')) return name;
  return 'image-' + downloadTimestamp() + '.' + generatedNameExtension(String(url));
}

// The functions that start downloads. They need the page bridge's invoke
// function, so the document-ready handler creates them once per document.
function createDownloadFunctions(invoke) {
  // The hidden anchors made below; the anchor router must not treat their
  // clicks as the user's.
  const nativeDownloadAnchors = new WeakSet();

  function isSpecialDownload(url) {
    const text = String(url);
    return text.startsWith('blob') || text.startsWith('data');
  }

  function isDownloadRequired(url, anchor) {
    const attribute = anchor ? anchor.download : undefined;
    return (typeof attribute === 'string' && attribute !== '') || isDownloadableFile(url);
  }

  // Lets the web view download the URL itself by clicking a hidden anchor;
  // the app's own download handling then saves the file.
  function triggerNativeDownload(url, filename) {
    const anchor = document.createElement('a');
    anchor.href = url;
    anchor.download = filename || '';
    anchor.style.display = 'none';
    nativeDownloadAnchors.add(anchor);
    const parent = document.body || document.documentElement;
    parent.appendChild(anchor);
    try {
      anchor.click();
    } finally {
      parent.removeChild(anchor);
    }
  }

  function hasPageOrigin(url) {
    try {
      return new URL(url, window.location.href).origin === window.location.origin;
    } catch (_) {
      return false;
    }
  }

  // Starts a download and settles once the attempt is over; it never
  // rejects. Blob and data URLs only exist inside the page, so they always
  // take the web view's path; so does a same-origin URL when the app saves
  // the web view's downloads. Other URLs are fetched by the app itself.
  function downloadFile(url, filename) {
    if (isSpecialDownload(url) || (window.kivoNativeDownloads === true && hasPageOrigin(url))) {
      try {
        triggerNativeDownload(url, filename);
      } catch (error) {
        console.error('[Kivo] Failed to download file:', filename, error);
        showDownloadError(filename);
      }
      return Promise.resolve();
    }

    let request;
    try {
      request = Promise.resolve(invoke('download_file', {
        params: {
          url: url,
          filename: filename,
          language: getUserLanguage() || null,
          user_agent: navigator.userAgent,
          page_url: window.location.href,
        },
      }));
    } catch (error) {
      request = Promise.reject(error);
    }
    return request.then(
      function () {},
      function (error) {
        if (DOWNLOAD_NOT_PERMITTED.test(String(error))) {
          try {
            triggerNativeDownload(url, filename);
            return;
          } catch (fallbackError) {
            error = fallbackError;
          }
        }
        console.error('[Kivo] Failed to download file:', filename, error);
        showDownloadError(filename);
      });
  }

  return { isSpecialDownload, isDownloadRequired, triggerNativeDownload, downloadFile,
           nativeDownloadAnchors };
}

/* ===================================================================== *
 * Context menu for images, videos and links                             *
 * ===================================================================== */

const MENU_TEXTS = Object.freeze({
  en: Object.freeze({
    downloadImage: 'Download Image',
    downloadVideo: 'Download Video',
    downloadFile: 'Download File',
    copyAddress: 'Copy Address',
    openInBrowser: 'Open in Browser',
  }),
  zh: Object.freeze({
    downloadImage: '下载图片',
    downloadVideo: '下载视频',
    downloadFile: '下载文件',
    copyAddress: '复制地址',
    openInBrowser: '浏览器打开',
  }),
});

// The menu follows the system's colour scheme, not the page's theme.
const MENU_THEMES = Object.freeze({
  dark: Object.freeze({
    background: '#2d2d2d',
    border: '1px solid #404040',
    color: '#ffffff',
    shadow: '0 4px 16px rgba(0, 0, 0, 0.4)',
    hoverBackground: '#404040',
  }),
  light: Object.freeze({
    background: '#ffffff',
    border: '1px solid #e0e0e0',
    color: '#333333',
    shadow: '0 4px 16px rgba(0, 0, 0, 0.15)',
    hoverBackground: '#d0d0d0',
  }),
});

const MENU_CONFIG = Object.freeze({
  id: 'kivo-context-menu',
  minWidth: '120px',
  borderRadius: '6px',
  fontSize: '13px',
  zIndex: '999999',
  fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
  itemPadding: '8px 16px',
  itemLineHeight: '1.2',
  itemBorderRadius: '3px',
  itemTransition: 'background-color 0.1s ease',
});

function currentMenuTheme() {
  const dark = typeof window.matchMedia === 'function' &&
    window.matchMedia('(prefers-color-scheme: dark)').matches;
  return dark ? MENU_THEMES.dark : MENU_THEMES.light;
}

// The first URL of a background-image value: the text after "url(" and an
// optional quote, up to the next quote or closing parenthesis.
function backgroundImageUrl(value) {
  const text = typeof value === 'string' ? value : '';
  if (!text.includes('url(')) return null;
  const match = /url\(["']?([^"')]*)/.exec(text);
  return match ? match[1] : null;
}

function inlineBackgroundImageUrl(element) {
  const style = element && element.style;
  return style ? backgroundImageUrl(style.backgroundImage) : null;
}

// What a right-click target shows, when it is an image, a video or an
// element whose inline style paints a background image.
function getMediaInfo(target) {
  const none = { isMedia: false, url: '', type: '' };
  if (!target || target.nodeType !== 1) return none;
  const tag = String(target.tagName).toUpperCase();
  if (tag === 'IMG') return { isMedia: true, url: String(target.src), type: 'image' };
  if (tag === 'VIDEO') return { isMedia: true, url: String(target.src || target.currentSrc || ''), type: 'video' };
  const own = inlineBackgroundImageUrl(target);
  if (own !== null) return { isMedia: true, url: own, type: 'image' };
  const painted = typeof target.closest === 'function' ? target.closest('[style*="background-image"]') : null;
  const inherited = inlineBackgroundImageUrl(painted);
  if (inherited !== null) return { isMedia: true, url: inherited, type: 'image' };
  return none;
}

function hideContextMenu() {
  const menu = document.getElementById(MENU_CONFIG.id);
  if (menu) menu.style.display = 'none';
}

function createContextMenuItem(item, theme) {
  const element = document.createElement('div');
  element.textContent = item.label;
  element.style.cssText = [
    'padding: ' + MENU_CONFIG.itemPadding,
    'cursor: pointer',
    'user-select: none',
    '-webkit-user-select: none',
    'font-weight: 400',
    'line-height: ' + MENU_CONFIG.itemLineHeight,
    'transition: ' + MENU_CONFIG.itemTransition,
    'white-space: nowrap',
    'border-radius: ' + MENU_CONFIG.itemBorderRadius,
    'margin: 2px 4px',
    'border-bottom: none',
  ].join('; ');
  element.addEventListener('mouseenter', function () {
    element.style.background = theme.hoverBackground;
  });
  element.addEventListener('mouseleave', function () {
    element.style.background = 'transparent';
  });
  element.addEventListener('click', function (event) {
    event.preventDefault();
    event.stopPropagation();
    try {
      item.action();
    } finally {
      hideContextMenu();
    }
  });
  return element;
}

// Shows a fresh menu at the pointer, opening to the left or upwards where
// it would leave the viewport.
function showContextMenu(position, items) {
  const previous = document.getElementById(MENU_CONFIG.id);
  if (previous) previous.remove();
  const theme = currentMenuTheme();
  const menu = document.createElement('div');
  menu.id = MENU_CONFIG.id;
  menu.style.cssText = [
    'position: fixed',
    'background: ' + theme.background,
    'border: ' + theme.border,
    'box-shadow: ' + theme.shadow,
    'color: ' + theme.color,
    'border-radius: ' + MENU_CONFIG.borderRadius,
    'padding: 4px 0',
    'min-width: ' + MENU_CONFIG.minWidth,
    'font-family: ' + MENU_CONFIG.fontFamily,
    'font-size: ' + MENU_CONFIG.fontSize,
    'z-index: ' + MENU_CONFIG.zIndex,
    'user-select: none',
    '-webkit-user-select: none',
    'display: none',
  ].join('; ');
  (document.body || document.documentElement).appendChild(menu);
  items.forEach(function (item) {
    menu.appendChild(createContextMenuItem(item, theme));
  });
  menu.style.left = position.x + 'px';
  menu.style.top = position.y + 'px';
  menu.style.display = 'block';
  const box = menu.getBoundingClientRect();
  if (box.right > window.innerWidth) menu.style.left = (position.x - box.width) + 'px';
  if (box.bottom > window.innerHeight) menu.style.top = (position.y - box.height) + 'px';
}

// Sets up the menu for this document. It needs the download functions and
// the page bridge's shell-open operation of the document-ready handler.
function setupContextMenu(bridge, downloads) {
  const menuTexts = isChineseLanguage() ? MENU_TEXTS.zh : MENU_TEXTS.en;

  // Makes the address absolute against the document that holds it (the
  // page or a same-origin frame): inline styles may hold relative
  // addresses. A protocol-relative one keeps its own host.
  function absoluteMediaUrl(url, base) {
    const text = String(url);
    try {
      if (text.startsWith('/') && !text.startsWith('//')) return window.location.origin + text;
      if (text.startsWith('http') || text.startsWith('data:') || text.startsWith('blob:')) return text;
      return new URL(text, base || window.location.href).href;
    } catch (_) {
      return text;
    }
  }

  // Images and videos alike; the web view saves blob: and data: media
  // itself, since only the page holds their content.
  function downloadImage(url, base) {
    const absolute = absoluteMediaUrl(url, base);
    const filename = getFilenameFromUrl(absolute) || 'image';
    if (downloads.isSpecialDownload(absolute)) {
      downloads.triggerNativeDownload(absolute, filename);
    } else {
      downloads.downloadFile(absolute, filename);
    }
  }

  function copyAddress(url) {
    try {
      Promise.resolve(navigator.clipboard.writeText(url)).catch(function () {});
    } catch (_) {
      // No clipboard: the entry does nothing.
    }
  }

  function openInBrowser(url) {
    try {
      Promise.resolve(bridge.shell.open(url)).catch(function () {});
    } catch (_) {
      // No shell-open operation: the entry does nothing.
    }
  }

  function buildMenuItems(media, linkUrl, base) {
    const items = [];
    let url = linkUrl;
    if (media.isMedia) {
      url = media.url;
      items.push({
        label: media.type === 'video' ? menuTexts.downloadVideo : menuTexts.downloadImage,
        action: function () { downloadImage(media.url, base); },
      });
    } else if (isDownloadableFile(linkUrl)) {
      items.push({
        label: menuTexts.downloadFile,
        action: function () { downloads.downloadFile(linkUrl, getFilenameFromUrl(linkUrl)); },
      });
    }
    items.push({ label: menuTexts.copyAddress, action: function () { copyAddress(url); } });
    items.push({ label: menuTexts.openInBrowser, action: function () { openInBrowser(url); } });
    return items;
  }

  // The pointer of an event in this document or a same-origin frame, in
  // this document's viewport: every frame on the way adds the place of its
  // content box.
  function pointerInTopViewport(event) {
    let x = event.clientX;
    let y = event.clientY;
    for (let view = event.view; view && view !== window; view = view.parent) {
      const frame = view.frameElement;
      if (!frame) break;
      const box = frame.getBoundingClientRect();
      const style = frame.ownerDocument.defaultView.getComputedStyle(frame);
      x += box.left + frame.clientLeft + (parseFloat(style.paddingLeft) || 0);
      y += box.top + frame.clientTop + (parseFloat(style.paddingTop) || 0);
    }
    return { x: x, y: y };
  }

  // Media wins over an enclosing link; anything else gets the web view's
  // own menu.
  function openMenu(event) {
    const target = event.target;
    const media = getMediaInfo(target);
    const anchor = target && typeof target.closest === 'function' ? target.closest('a') : null;
    const isLink = Boolean(anchor) && typeof anchor.href === 'string' && anchor.href !== '' && !media.isMedia;
    if (!media.isMedia && !isLink) return;
    event.preventDefault();
    event.stopPropagation();
    const base = target.ownerDocument ? target.ownerDocument.baseURI : '';
    showContextMenu(pointerInTopViewport(event), buildMenuItems(media, isLink ? anchor.href : '', base));
  }

  // This document and every same-origin frame in it, at any depth and
  // after every navigation of a frame (each load of a frame element);
  // other sites' frames keep the engine's menu.
  const servedDocuments = new WeakSet();
  function serveFrame(frame) {
    const inner = frame.contentDocument;
    if (inner) serveDocument(inner);
  }
  function serveDocument(doc) {
    if (servedDocuments.has(doc)) return;
    servedDocuments.add(doc);
    doc.addEventListener('contextmenu', openMenu, true);
    doc.addEventListener('click', hideContextMenu);
    doc.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') hideContextMenu();
    });
    doc.addEventListener('load', function (event) {
      const element = event.target;
      if (element && (element.localName === 'iframe' || element.localName === 'frame')) serveFrame(element);
    }, true);
    Array.prototype.forEach.call(doc.querySelectorAll('iframe, frame'), serveFrame);
  }
  serveDocument(document);
}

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
function isAppleAuthPopup(url, name) {
  if (name === 'AppleAuthentication') return true;
  try {
    const host = new URL(url, window.location.href).hostname.toLowerCase();
    return host === KIVO_SIGN_IN_PATTERNS.appleIdHost;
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

  // 2. The top drag strip.
  setupTopDragStrip(currentWindow, config);
  // 3. The scroll keys and the zoom API of the window's zoom keys;
  //    select-all in fields.
  installKeyboardShortcuts(config);
  // 4. The native-download functions, handleExternalLink, downloadFile,
  //    isInternalUrl and the anchor router.
  const downloads = createDownloadFunctions(invoke);
  window.downloadFile = downloads.downloadFile;

  // Opens a URL with the system handler (the default browser, mail or phone
  // application). Blob and data URLs exist only inside this page, so no
  // other application could open them.
  function handleExternalLink(url) {
    if (downloads.isSpecialDownload(url)) {
      console.warn('[Kivo] Cannot open special URL with shell:', url);
      return;
    }
    let opening;
    try {
      opening = Promise.resolve(bridge.shell.open(url));
    } catch (error) {
      opening = Promise.reject(error);
    }
    opening.catch(function (error) {
      console.error('[Kivo] Failed to open URL with shell:', url, error);
    });
  }

  // Judged against the page's address at the moment of the test, since the
  // page may have moved within the site since it loaded.
  function isInternalUrl(url) {
    return matchesInternalUrl(url, window.location.href);
  }

  // Once the app has decided where a link goes, no later listener, the
  // page's included, may act on the click as well.
  function takeOver(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  // The anchor router. It listens on the document in the capture phase, so
  // it decides before the page's own popup and routing handlers on the
  // elements see the click. Modifier keys play no part.
  function detectAnchorElementClick(event) {
    const start = event.target;
    if (!start || typeof start.closest !== 'function') return;
    const anchor = start.closest('a');
    if (!anchor || downloads.nativeDownloadAnchors.has(anchor)) return;
    // SVG links have no string href; they are left to the page.
    const href = anchor.href;
    if (typeof href !== 'string' || href === '') return;
    if (shouldBypassKivoLinkHandling(anchor.getAttribute('href'))) return;
    let url;
    try {
      url = new URL(href);
    } catch (_) {
      return;
    }
    // The URL parser drops tabs, line breaks and leading control characters
    // that the raw-text test keeps, so "java\tscript:" is caught here, before
    // it could reach the system handler.
    if (url.protocol === 'javascript:') return;
    // mailto: and tel: links are decided by the protocol-link listener on
    // window, after the page's own handlers have had their say.
    if (url.protocol === 'mailto:' || url.protocol === 'tel:') return;

    // Sign-in pages stay in the app whatever the link's target or download
    // attribute says.
    if (window.isAuthLink(href)) {
      console.log('[Kivo] Handling OAuth navigation in-app:', href);
      takeOver(event);
      if (config.new_window) {
        openAuthNavigation(originalWindowOpen, href, '_blank', AUTH_POPUP_FEATURES);
      } else {
        navigateInCurrentWindow(href);
      }
      return;
    }

    const target = anchor.target;
    if (target === '_blank') {
      if (forceInternalNavigation) {
        takeOver(event);
        navigateInCurrentWindow(href);
      } else if (isInternalUrl(href)) {
        // Without app windows for the site's own pages, the new-window
        // policy would refuse the link; as "_self" it stays in this web
        // view. The page's own handlers may still route it in-page.
        if (!config.new_window) anchor.target = '_self';
      } else {
        takeOver(event);
        handleExternalLink(href);
      }
      return;
    }
    if (target === '_new') {
      if (forceInternalNavigation) {
        takeOver(event);
        navigateInCurrentWindow(href);
      } else {
        // Only the default action is replaced: the page's own handlers
        // still see the click.
        event.preventDefault();
        handleExternalLink(href);
      }
      return;
    }

    if (downloads.isDownloadRequired(href, anchor)) {
      // The web view downloads blob: and data: URLs by itself.
      if (downloads.isSpecialDownload(href)) return;
      takeOver(event);
      const suggested = anchor.download;
      const filename = typeof suggested === 'string' && suggested !== ''
        ? suggested
        : getFilenameFromUrl(href);
      downloads.downloadFile(href, filename);
      return;
    }

    // Named frame targets and the other keywords are the page's own layout.
    if (target !== '' && target !== '_self') return;
    if (isPreviewableMedia(href) || isInternalUrl(href) || forceInternalNavigation) return;
    takeOver(event);
    handleExternalLink(href);
  }

  // 5. The protocol-link listener on window (bubble phase).
  window.addEventListener('click', function (event) {
    handleProtocolLinkClick(event, handleExternalLink);
  });

  // 6. The anchor router on the document (capture phase).
  document.addEventListener('click', detectAnchorElementClick, true);

  // 7. The window.open replacement. Until now popups used the built-in
  //    unrouted; a page script that kept its own reference still does.
  const originalWindowOpen = window.open;
  window.open = function (url, name, specs) {
    url = normalizePopupUrl(url);
    // The engine reads any object (a URL object, say) as its text, so the
    // routing below must see that text too.
    if (url !== null && typeof url === 'object') url = String(url);
    const trimmed = normalizeAnchorHref(url);
    if (TWO_STAGE_POPUP_PATTERN.test(trimmed)) {
      return originalWindowOpen.call(window, url, name, specs);
    }
    if (trimmed.startsWith('#')) {
      return navigateInCurrentWindow(new URL(trimmed, window.location.href).href);
    }
    if (shouldBypassKivoLinkHandling(url)) {
      return originalWindowOpen.call(window, url, name, specs);
    }
    // Relative popup URLs are resolved against the page's own address
    // without its query and fragment, and regardless of any <base> element.
    const base = window.location.origin + window.location.pathname;
    if (window.isAuthPopup(url, name)) {
      let authUrl = url;
      try {
        authUrl = new URL(url, base).href;
      } catch (_) {
        // Passed on unresolved; the engine reports what it cannot open.
      }
      return openAuthNavigation(originalWindowOpen, authUrl, name, specs);
    }
    let resolved;
    try {
      resolved = new URL(url, base);
    } catch (_) {
      return originalWindowOpen.call(window, url, name, specs);
    }
    // A script URL disguised with tabs or control characters, as above.
    if (resolved.protocol === 'javascript:') return originalWindowOpen.call(window, url, name, specs);
    const absoluteUrl = resolved.href;
    if (!isInternalUrl(absoluteUrl)) {
      if (forceInternalNavigation) return originalWindowOpen.call(window, absoluteUrl, name, specs);
      handleExternalLink(absoluteUrl);
      return null;
    }
    if (!config.new_window) return navigateInCurrentWindow(absoluteUrl);
    // The native new-window policy opens it in a new app window.
    return originalWindowOpen.call(window, absoluteUrl, name, specs);
  };

  // 8. The frame-link router, draining the links queued so far. A frame may
  //    only get a URL opened outside the app: the site's own pages and
  //    sign-in pages are never opened for it. A queued link had its user
  //    activation when it arrived; its frame is checked again, so a frame
  //    removed meanwhile is no longer heard.
  openFrameLink = function (href) {
    if (forceInternalNavigation || isInternalUrl(href) || window.isAuthLink(href)) return false;
    handleExternalLink(href);
    return true;
  };
  pendingFrameLinks.splice(0).forEach(function (link) {
    if (isDescendantFrame(link.source)) openFrameLink(link.href);
  });
  // 9. The default zoom. Storage the origin may not use must not stop the
  //    set-up.
  try {
    setDefaultZoom();
  } catch (error) {
    console.log('[Kivo] Failed to apply the default zoom:', error);
  }
  // 10. The input-method Enter guard. The Enter that confirms an input
  //     method's candidate must not also submit or send: the page's key
  //     handlers never see it, while the input method still commits.
  document.addEventListener('keydown', function (event) {
    if ((event.key === 'Enter' && event.keyCode === 229) || event.key === 'Process') {
      event.stopPropagation();
    }
  }, true);
  // 11. The context menu.
  setupContextMenu(bridge, downloads);
});

/* ===================================================================== *
 * Notification and badge bridge                                         *
 * ===================================================================== */

// The Web Notification and Web Badging APIs, as a browser that has already
// granted notifications offers them, turned into desktop notifications and
// the app's badge. Unlike the rest of this script it installs itself at
// document start rather than when the document is ready: sites test for
// `Notification` and `navigator.setAppBadge` in their first scripts.
//
// A notification that arrives while the app is in the background and is
// followed, within a minute, by the window gaining focus counts as clicked
// (focus pairing), unless the app reports clicks itself (`nativeClick`).
// Notifications that the user has not seen yet raise the badge (the auto
// badge) until the next click or key press in the page, unless the page
// drives the badge itself through the Badging API.
(function installNotificationBridge() {
  'use strict';
  const bridge = window.__KIVO__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  if (typeof window.EventTarget !== 'function' || typeof window.Event !== 'function') return;

  const invoke = bridge.invoke;
  const EventTargetCtor = window.EventTarget;
  const EventCtor = window.Event;
  const eventTargetPrototype = EventTargetCtor.prototype;
  const addListener = eventTargetPrototype.addEventListener;
  const removeListener = eventTargetPrototype.removeEventListener;
  const dispatch = eventTargetPrototype.dispatchEvent;
  const createFragment = Document.prototype.createDocumentFragment;

  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_TRACKED_NOTIFICATIONS = 200;
  const MAX_BADGE_COUNT = 99999;
  const BADGE_DOT = '\u2022';
  const HANDLER_TYPES = ['click', 'show', 'close', 'error'];

  let permVal = 'granted';
  let pageManagedBadge = false;
  let autoBadgeActive = false;
  const liveNotifications = new Map();
  let notifSeq = 0;
  let pendingFocusClick = null;
  let interactionSeq = 0;

  // Every command's promise; a bridge that throws becomes a rejection.
  function send(command, args) {
    try {
      return Promise.resolve(args === undefined ? invoke(command) : invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function sendQuietly(command, args) {
    return send(command, args).then(function () {}, function () {});
  }

  function fire(target, type) {
    Reflect.apply(dispatch, target, [new EventCtor(type)]);
  }

  function isLive(notification) {
    return liveNotifications.get(notification._id) === notification;
  }

  function forget(notification) {
    liveNotifications.delete(notification._id);
    if (pendingFocusClick && pendingFocusClick.id === notification._id) pendingFocusClick = null;
  }

  function withdraw(id) {
    send('close_notification', { id: id }).catch(function (error) {
      console.warn('[Kivo] Failed to withdraw notification:', error);
    });
  }

  // The notification's event machinery. Where the engine's EventTarget
  // cannot be constructed, a document fragment stands in: it dispatches
  // events like any event target, with the notification as event.target.
  let Base = EventTargetCtor;
  try {
    new EventTargetCtor();
  } catch (_) {
    Base = class {
      constructor() {
        const fragment = Reflect.apply(createFragment, document, []);
        Object.setPrototypeOf(fragment, new.target.prototype);
        return fragment;
      }
    };
    Object.setPrototypeOf(Base.prototype, eventTargetPrototype);
  }

  function notificationId() {
    return 'kivo-' + notifSeq + '-' + Math.random().toString(36).slice(2, 10);
  }

  function optionOr(value, fallback) {
    return value === undefined || value === null ? fallback : value;
  }

  class KivoNotification extends Base {
    constructor(title, options) {
      super();
      const opts = options === undefined || options === null ? {} : options;
      Object.defineProperty(this, '_handlers', { value: new Map() });

      this.title = title === undefined ? '' : String(title);
      this.body = optionOr(opts.body, '');
      this.tag = optionOr(opts.tag, '');
      this.data = optionOr(opts.data, null);
      this.dir = optionOr(opts.dir, 'auto');
      this.lang = optionOr(opts.lang, '');
      this.silent = optionOr(opts.silent, false);
      this.requireInteraction = optionOr(opts.requireInteraction, false);
      this.timestamp = optionOr(opts.timestamp, Date.now());
      let icon = optionOr(opts.icon, '');
      // A root-relative path gets the page's origin; a protocol-relative URL
      // ("//host/icon.png") names its own host and is left for the app to
      // resolve against the page.
      if (typeof icon === 'string' && icon.startsWith('/') && !icon.startsWith('//')) {
        icon = location.origin + icon;
      }
      this.icon = icon;

      notifSeq += 1;
      const id = notificationId();
      Object.defineProperty(this, '_id', { value: id });

      // A notification replaces the live ones with the same tag. Closing
      // goes through our own function, not the instances' close method,
      // which the page may have replaced.
      if (this.tag !== '') {
        for (const other of Array.from(liveNotifications.values())) {
          if (other.tag === this.tag) closeNotification(other);
        }
      }
      liveNotifications.set(id, this);
      while (liveNotifications.size > MAX_TRACKED_NOTIFICATIONS) {
        closeNotification(liveNotifications.values().next().value);
      }

      const background = typeof document.hasFocus !== 'function' || !document.hasFocus();
      const createdAt = Date.now();
      const interactionsAtCreation = interactionSeq;
      const seqAtCreation = notifSeq;
      // Replies may come back out of order: only the reply of the newest
      // notification may arm the focus pairing again.
      pendingFocusClick = null;

      const notification = this;
      send('send_notification', {
        params: { id: id, title: this.title, body: this.body, icon: this.icon, silent: this.silent },
      }).then(function (outcome) {
        if (!isLive(notification)) {
          // Closed or replaced before the app answered: whatever the app
          // showed meanwhile is taken back.
          withdraw(id);
          return;
        }
        const unread = interactionSeq === interactionsAtCreation;
        if (outcome && outcome.suppressed === true) {
          // Another window showed it and counted it on the shared badge;
          // reading this window must still clear that badge.
          forget(notification);
          if (unread && !pageManagedBadge) autoBadgeActive = true;
          return;
        }
        if (unread && notifSeq === seqAtCreation && background &&
            !(outcome && outcome.nativeClick === true)) {
          pendingFocusClick = { id: id, at: createdAt };
        }
        fire(notification, 'show');
        if (unread && !pageManagedBadge) {
          autoBadgeActive = true;
          sendQuietly('increment_dock_badge');
        }
      }, function () {
        if (!isLive(notification)) return;
        forget(notification);
        fire(notification, 'error');
      });
    }

    static get permission() {
      return permVal;
    }

    static set permission(value) {
      permVal = value;
    }

    static requestPermission(callback) {
      if (typeof callback === 'function') callback(permVal);
      return Promise.resolve(permVal);
    }

    close() {
      closeNotification(this);
    }
  }

  function closeNotification(notification) {
    if (!isLive(notification)) return;
    forget(notification);
    withdraw(notification._id);
    // Never synchronously: a "close" handler that raises a notification
    // with the same tag must not run inside the constructor replacing this
    // one.
    setTimeout(function () { fire(notification, 'close'); }, 0);
  }

  Object.defineProperty(KivoNotification, 'permission', { enumerable: true, configurable: true });

  HANDLER_TYPES.forEach(function (type) {
    Object.defineProperty(KivoNotification.prototype, 'on' + type, {
      configurable: true,
      enumerable: true,
      get: function () {
        const entry = this && this._handlers instanceof Map ? this._handlers.get(type) : undefined;
        return entry ? entry.handler : null;
      },
      // The stored handler is registered through a listener of its own, so
      // that it stays independent of the same function added with
      // addEventListener.
      set: function (value) {
        if (!this || !(this._handlers instanceof Map)) return;
        const previous = this._handlers.get(type);
        if (previous) {
          Reflect.apply(removeListener, this, [type, previous.listener]);
          this._handlers.delete(type);
        }
        if (typeof value !== 'function') return;
        const entry = {
          handler: value,
          listener: function (event) { return Reflect.apply(value, this, [event]); },
        };
        this._handlers.set(type, entry);
        Reflect.apply(addListener, this, [type, entry.listener]);
      },
    });
  });

  function clickNotification(id) {
    const notification = liveNotifications.get(id);
    if (!notification) return;
    pendingFocusClick = null;
    fire(notification, 'click');
  }

  function setBadgeLabel() {
    pageManagedBadge = true;
    autoBadgeActive = false;
    return sendQuietly('set_dock_badge_label', { label: BADGE_DOT });
  }

  function clearBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return sendQuietly('clear_dock_badge');
  }

  function setAppBadge(count) {
    if (count === undefined) return setBadgeLabel();
    if (typeof count !== 'number' || !Number.isFinite(count)) {
      return Promise.reject(new TypeError('Badge count must be a finite number.'));
    }
    const whole = Math.floor(count);
    if (whole < 1) return clearBadge();
    pageManagedBadge = true;
    autoBadgeActive = false;
    return sendQuietly('set_dock_badge', { count: Math.min(whole, MAX_BADGE_COUNT) });
  }

  function clearAppBadge() {
    return clearBadge();
  }

  function define(target, name, value) {
    try {
      Object.defineProperty(target, name, { value: value, configurable: true, writable: true });
      return true;
    } catch (_) {
      return false;
    }
  }

  define(window, 'Notification', KivoNotification);
  define(window, '__kivoNotificationClick', clickNotification);
  if (define(navigator, 'setAppBadge', setAppBadge)) define(navigator, 'clearAppBadge', clearAppBadge);

  // A window focus may be the user clicking the desktop notification that
  // arrived while the app was in the background.
  window.addEventListener('focus', function () {
    interactionSeq += 1;
    const pending = pendingFocusClick;
    pendingFocusClick = null;
    if (pending && Date.now() - pending.at <= FOCUS_CLICK_WINDOW_MS) clickNotification(pending.id);
  });

  // A click or key press in the page means the user is reading it: the
  // auto badge goes, and a later focus is a switch between applications,
  // not a notification click.
  function onInteraction() {
    interactionSeq += 1;
    pendingFocusClick = null;
    if (!pageManagedBadge && autoBadgeActive) {
      autoBadgeActive = false;
      sendQuietly('clear_dock_badge');
    }
  }
  document.addEventListener('click', onInteraction, true);
  document.addEventListener('keydown', onInteraction, true);
})();
