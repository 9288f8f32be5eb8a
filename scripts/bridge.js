// The page bridge of the top document: the only way page scripts reach the
// app. It is the page's half of a pair. The other half (bridge_world.js)
// runs in an isolated script world that no page script and no frame can
// reach, and only it can post to the app's message handler. The two halves
// meet once, at document start, before any script of the page runs: the
// isolated half hands over one end of a private MessageChannel, and every
// call travels over that port as a structured clone (no JSON of page
// objects, no lookup of toJSON, getters on prototypes or `then`).
//
// Both halves are registered only for the top document of the allowed
// origins; the isolated half checks the exact origin once more and answers
// calls from any other document with the access refusal.
(function () {
  'use strict';
  if (window.top !== window) return;

  const OFFER = 'kivo-bridge-offer';
  const REQUEST = 'kivo-bridge-request';
  const POPUP_BEGIN = 'kivo-bridge-popup-begin';
  const POPUP_END = 'kivo-bridge-popup-end';

  // Captured before any page script runs, so that later changes of page
  // globals cannot redirect or read the traffic.
  const PromiseCtor = Promise;
  const freeze = Object.freeze;
  const create = Object.create;
  const apply = Reflect.apply;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const postToPort = MessagePort.prototype.postMessage;
  const EventCtor = Event;
  const builtInOpen = window.open;

  // Calls by id; a null-prototype record, so no page-defined setter runs.
  const pending = create(null);
  const queue = [];
  let port = null;
  let nextId = 1;

  function settle(data) {
    if (!data || typeof data !== 'object') return;
    const entry = pending[data.id];
    if (!entry) return;
    delete pending[data.id];
    if (data.ok === true) {
      entry.resolve(data.value === undefined ? null : data.value);
    } else {
      entry.reject(typeof data.error === 'string' ? data.error : 'Malformed reply from the app');
    }
  }

  function send(message, entry) {
    try {
      apply(postToPort, port, [message]);
    } catch (error) {
      // Functions, DOM nodes and other values that cannot be cloned.
      delete pending[message.id];
      entry.reject('The arguments of ' + message.cmd + ' cannot be sent: ' +
        (error && error.message ? error.message : 'not cloneable'));
    }
  }

  function onOffer(event) {
    if (port || !event.ports || !event.ports[0]) return;
    port = event.ports[0];
    apply(removeListener, document, [OFFER, onOffer, true]);
    port.onmessage = function (reply) { settle(reply.data); };
    while (queue.length) {
      const item = queue.shift();
      send(item.message, item.entry);
    }
  }

  function call(name, args) {
    if (typeof name !== 'string') {
      return PromiseCtor.reject('A command name must be a string');
    }
    const id = nextId;
    nextId += 1;
    const message = { id: id, cmd: name, args: args === undefined || args === null ? {} : args };
    return new PromiseCtor(function (resolve, reject) {
      const entry = { resolve: resolve, reject: reject };
      pending[id] = entry;
      if (port) {
        send(message, entry);
      } else {
        queue.push({ message: message, entry: entry });
      }
    });
  }

  function operation(name) {
    return function () {
      return call(name, {});
    };
  }

  function signal(type) {
    try {
      apply(dispatch, document, [new EventCtor(type)]);
    } catch (_) {
      // A page that broke event dispatch only loses its popup exemption.
    }
  }

  // The isolated half may have run first and offered already; asking again
  // gets a fresh offer either way.
  apply(addListener, document, [OFFER, onOffer, true]);
  signal(REQUEST);

  // Popups opened by this document's scripts without a user gesture are
  // allowed only while the isolated half has told the app that the top
  // document itself is opening one; a frame's window.open never is.
  window.open = function open() {
    signal(POPUP_BEGIN);
    try {
      return apply(builtInOpen, window, arguments);
    } finally {
      signal(POPUP_END);
    }
  };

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
        return call('shell.open', { path: typeof path === 'string' ? path : String(path) });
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
