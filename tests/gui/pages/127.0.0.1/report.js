// Helpers of the test pages: report results to the test server and call
// the app through its page bridge without ever throwing.
window.report = function (kind, data) {
  const body = JSON.stringify(Object.assign({ kind: kind, href: location.href }, data || {}));
  if (navigator.sendBeacon && navigator.sendBeacon('http://127.0.0.1:__PORT__/__report', body)) return;
  fetch('http://127.0.0.1:__PORT__/__report', { method: 'POST', mode: 'no-cors', body: body }).catch(() => {});
};

window.tryInvoke = function (cmd, args) {
  const bridge = window.__KIVO__;
  if (!bridge) return Promise.resolve({ ok: false, error: 'no bridge' });
  return bridge.invoke(cmd, args).then(
    (value) => ({ ok: true, value: value }),
    (error) => ({ ok: false, error: String(error), type: typeof error })
  );
};

window.nextFrame = function () {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
};
