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
  // Published for the page unless a script of the site has already taken
  // the name with a function or var of its own: the site's stays.
  if (!Object.prototype.hasOwnProperty.call(window, 'downloadFile')) {
    window.downloadFile = downloads.downloadFile;
  }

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
    if (isAuthLink(href)) {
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
    if (isAuthPopup(url, name)) {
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
    if (forceInternalNavigation || isInternalUrl(href) || isAuthLink(href)) return false;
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
