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
