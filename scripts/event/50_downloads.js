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

window.isChineseLanguage = isChineseLanguage;
window.isDownloadableFile = isDownloadableFile;
window.getFilenameFromUrl = getFilenameFromUrl;
