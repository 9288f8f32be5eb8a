// Subframe bridge: runs at document start in every frame but acts only in
// subframes. A frame has no page bridge of its own, so a link inside it that
// must leave the app is handed to the top page as a message, and the top
// page decides whether to open it with the system handler: only under the
// user's activation (the click), one link per activation. A frame can never
// make the top page navigate or open an app window this way.
(function () {
  'use strict';
  if (window.top === window) return;

  const FRAME_LINK_MESSAGE_TYPE = 'kivo:frame-external-link';
  const FORWARDED_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  const ROUTED_TARGETS = ['_blank', '_new', '_self'];

  // The shared page globals of the earlier scripts, as they are at document
  // start, whatever the frame's own scripts declare later.
  const normalizePopupUrl = window.normalizePopupUrl;
  const handleProtocolLinkClick = window.handleProtocolLinkClick;
  const isAuthPopup = window.isAuthPopup;
  const config = window.kivoConfig || {};
  const matchesInternalUrl = window.createInternalUrlMatcher(config.internal_url_regex);
  // Taken before any page script can replace it, so that popups this
  // bridge does not forward still reach the engine.
  const builtInOpen = window.open;

  // The absolute URL of a destination that must leave the app, or null for
  // one that stays with the frame: fragments, other schemes, sign-in pages
  // and the wrapped site's own pages.
  function externalDestination(rawUrl, name) {
    if (config.force_internal_navigation === true) return null;
    if (typeof rawUrl !== 'string') return null;
    const trimmed = rawUrl.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return null;
    let url;
    try {
      url = new URL(rawUrl, document.baseURI);
    } catch (_) {
      return null;
    }
    if (!FORWARDED_SCHEMES.includes(url.protocol)) return null;
    if (isAuthPopup(url.href, name)) return null;
    if (matchesInternalUrl(url.href, config.url)) return null;
    return url.href;
  }

  function forward(href) {
    window.top.postMessage({ type: FRAME_LINK_MESSAGE_TYPE, url: href }, '*');
  }

  // An empty name means a new window to the engine, like "_blank".
  function isNamedTarget(name) {
    return name !== undefined && name !== '' && String(name).toLowerCase() !== '_blank';
  }

  window.open = function (url, name, specs) {
    const popupUrl = normalizePopupUrl(url);
    // A named target keeps navigating its own frame, and the caller keeps
    // the window proxy it expects.
    if (isNamedTarget(name)) return builtInOpen.call(window, popupUrl, name, specs);
    const href = externalDestination(popupUrl, name);
    if (href === null) return builtInOpen.call(window, popupUrl, name, specs);
    forward(href);
    return null;
  };

  window.addEventListener('click', function (event) {
    handleProtocolLinkClick(event, forward);
  });

  // Captured on the document so the frame's own handlers never act on a
  // link that leaves the app. Links without a target or with "_self" are
  // forwarded too: a frame never navigates itself away from the app.
  document.addEventListener('click', function (event) {
    const start = event.target;
    if (!start || typeof start.closest !== 'function') return;
    const anchor = start.closest('a[href]');
    if (!anchor || anchor.hasAttribute('download')) return;
    const target = anchor.getAttribute('target') || '';
    if (target !== '' && !ROUTED_TARGETS.includes(target)) return;
    const href = externalDestination(anchor.getAttribute('href'), '');
    // mailto: and tel: links are left to the protocol-link listener, which
    // lets the frame's own handlers cancel them first.
    if (href === null || /^(mailto|tel):/i.test(href)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    forward(href);
  }, true);
})();
