// The page bridge of the top document: the only way page scripts reach the
// app. It is registered for the top frame at document start, before any
// script of the page, and captures what it needs then, so that later changes
// of page globals cannot redirect or read its traffic. Subframes can see the
// engine's message handler too, but not the key below, and the app refuses
// every message without it.
(function () {
  'use strict';
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kivoBridge;
  if (!handler || typeof handler.postMessage !== 'function') return;

  const post = handler.postMessage.bind(handler);
  const key = '__KIVO_BRIDGE_KEY__';
  // The document's URL as it was at document start; the app compares its
  // origin with the URL of the document it has committed.
  const documentUrl = String(window.location.href);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const freeze = Object.freeze;

  function call(name, args) {
    let message;
    try {
      message = stringify({
        key: key,
        url: documentUrl,
        cmd: String(name),
        args: args === undefined ? {} : args,
      });
    } catch (error) {
      return PromiseCtor.reject(String(error));
    }
    return new PromiseCtor(function (resolve, reject) {
      post(message).then(
        function (reply) {
          let outcome = null;
          try {
            outcome = parse(reply);
          } catch (_) {
            outcome = null;
          }
          if (!outcome || typeof outcome !== 'object') {
            reject('Malformed reply from the app');
          } else if (outcome.ok) {
            resolve(outcome.value === undefined ? null : outcome.value);
          } else {
            reject(String(outcome.error));
          }
        },
        function (error) {
          reject(error && error.message ? String(error.message) : String(error));
        }
      );
    });
  }

  function operation(name) {
    return function () {
      return call(name, {});
    };
  }

  const bridge = freeze({
    invoke: function (cmd, args) {
      return call(cmd, args);
    },
    window: freeze({
      close: operation('window.close'),
      startDragging: operation('window.startDragging'),
      toggleMaximize: operation('window.toggleMaximize'),
      maximize: operation('window.maximize'),
      minimize: operation('window.minimize'),
      isFullscreen: operation('window.isFullscreen'),
      setFullscreen: function (value) {
        return call('window.setFullscreen', { value: Boolean(value) });
      },
      setResizable: function (value) {
        return call('window.setResizable', { value: Boolean(value) });
      },
      theme: operation('window.theme'),
    }),
    webview: freeze({
      toggleDevtools: operation('webview.toggleDevtools'),
      print: operation('webview.print'),
    }),
    shell: freeze({
      open: function (path) {
        return call('shell.open', { path: String(path) });
      },
    }),
    notification: freeze({
      isPermissionGranted: operation('notification.isPermissionGranted'),
      requestPermission: operation('notification.requestPermission'),
      notify: function (options) {
        return call('notification.notify', options || {});
      },
      getActive: operation('notification.getActive'),
      registerListener: function (event) {
        return call('notification.registerListener', { event: String(event) });
      },
      registerActionTypes: function (types) {
        return call('notification.registerActionTypes', { types: types || [] });
      },
    }),
  });

  Object.defineProperty(window, '__KIVO__', {
    value: bridge,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
