// Theme script: runs at document start in the top document. When the page
// sets an explicit light or dark theme of its own (a class, a data-theme
// attribute or the root's color-scheme), the window's theme follows it
// through `update_theme_mode`; a page without one leaves the window alone.
(function () {
  'use strict';

  // The first look waits for the page's own theme script, which often sets
  // the class only after the document is parsed.
  const FIRST_DETECTION_MS = 500;
  // Theme switches touch several attributes at once; one report follows the
  // last of them.
  const DEBOUNCE_MS = 200;
  const WATCHED_ATTRIBUTES = ['class', 'data-theme', 'style'];

  function marks(element, mode) {
    if (!element) return false;
    return (element.classList && element.classList.contains(mode)) ||
      element.getAttribute('data-theme') === mode;
  }

  function declares(mode) {
    const root = document.documentElement;
    const rootScheme = root && root.style ? root.style.colorScheme : '';
    return marks(root, mode) || marks(document.body, mode) || rootScheme === mode;
  }

  // Dark wins when the page says both.
  function detectTheme() {
    if (declares('dark')) return 'dark';
    if (declares('light')) return 'light';
    return null;
  }

  // Every detection reports again: the window's theme may have been changed
  // by another window's page meanwhile.
  function reportTheme() {
    const mode = detectTheme();
    if (!mode) return;
    const bridge = window.__KIVO__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    try {
      Promise.resolve(bridge.invoke('update_theme_mode', { mode: mode })).catch(function () {});
    } catch (_) {
      // The window keeps its theme.
    }
  }

  document.addEventListener('DOMContentLoaded', function () {
    setTimeout(reportTheme, FIRST_DETECTION_MS);

    let timer = null;
    const observer = new MutationObserver(function () {
      clearTimeout(timer);
      timer = setTimeout(reportTheme, DEBOUNCE_MS);
    });
    const options = { attributes: true, attributeFilter: WATCHED_ATTRIBUTES };
    if (document.documentElement) observer.observe(document.documentElement, options);
    if (document.body) observer.observe(document.body, options);

    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia('(prefers-color-scheme: dark)');
      if (typeof query.addEventListener === 'function') query.addEventListener('change', reportTheme);
    }
  });
})();
