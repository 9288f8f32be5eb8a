// Toast script: a short in-page message in the lower right corner of the top
// page. The app reports download progress and results through it by
// evaluating `kivoToast("<message>")` or `kivoToast("<message>", "<command>")`
// in the page, so the function is a page global. It is defined only once the
// document is ready, because a toast needs the body to live in.
(function () {
  'use strict';

  // How long a toast stays fully visible; a toast that can be clicked stays
  // longer so that the user has time to reach it.
  const VISIBLE_MS = 3000;
  const VISIBLE_WITH_ACTION_MS = 6000;
  const FADE_MS = 500;

  // Every toast takes the same place: later ones cover earlier ones rather
  // than pushing them around, which keeps the corner of the page calm.
  const TOAST_STYLE = [
    'max-width: 60%',
    'min-width: 80px',
    'padding: 0 12px',
    'height: 32px',
    'line-height: 32px',
    'color: rgb(255, 255, 255)',
    'text-align: center',
    'border-radius: 8px',
    'position: fixed',
    'bottom: 24px',
    'right: 28px',
    'z-index: 999999',
    'background: rgba(0, 0, 0, .8)',
    'font-size: 13px',
  ].join('; ');

  // Runs the named app command without arguments. The outcome is of no
  // interest to the page: the command itself shows whatever it has to show,
  // and a refusal must not surface as an unhandled rejection.
  function runAction(action) {
    const bridge = window.__KIVO__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    try {
      Promise.resolve(bridge.invoke(action)).catch(function () {});
    } catch (_) {
      // A bridge that throws synchronously is treated like a refusal.
    }
  }

  function kivoToast(message, action) {
    const toast = document.createElement('div');
    // The app's messages may carry markup on purpose, so it is rendered.
    toast.innerHTML = message;
    toast.style.cssText = TOAST_STYLE;

    const hasAction = Boolean(action);
    if (hasAction) {
      const command = String(action);
      toast.style.cursor = 'pointer';
      // The toast stays after a click, so that the user can use it again.
      toast.addEventListener('click', function () {
        runAction(command);
      });
    }

    (document.body || document.documentElement).appendChild(toast);

    setTimeout(function () {
      toast.style.transition = 'transform 0.5s ease-in, opacity 0.5s ease-in';
      toast.style.opacity = '0';
      setTimeout(function () {
        // The page may have removed the toast already, e.g. by replacing
        // the body; then there is nothing left to do.
        if (toast.parentNode) toast.parentNode.removeChild(toast);
      }, FADE_MS);
    }, hasAction ? VISIBLE_WITH_ACTION_MS : VISIBLE_MS);
  }

  // Published unless a script of the site has already taken the name with a
  // function or var of its own: the site's stays.
  document.addEventListener('DOMContentLoaded', function () {
    if (!Object.prototype.hasOwnProperty.call(window, 'kivoToast')) window.kivoToast = kivoToast;
  });
})();
