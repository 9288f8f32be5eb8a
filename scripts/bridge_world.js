// The isolated half of the page bridge. It runs in a script world of its
// own, in the top document only: page scripts and frames share the DOM with
// it but none of its globals, and only this world can see the app's message
// handler. It serves the page's half (bridge.js) over a private
// MessageChannel and forwards each call to the app with the document token
// that the app gave this very document when it committed it; the app runs
// a call only when that token is the one of the document it has committed.
//
// The app fills in the allowed origins when it registers the script.
(function () {
  'use strict';
  if (window.top !== window) return;

  const ALLOWED_ORIGINS = __KIVO_ALLOWED_ORIGINS__;
  // Calls larger than this never leave the web process.
  const MAX_MESSAGE_CHARS = 1048576;
  const OFFER = 'kivo-bridge-offer';
  const REQUEST = 'kivo-bridge-request';
  const POPUP_BEGIN = 'kivo-bridge-popup-begin';
  const POPUP_END = 'kivo-bridge-popup-end';

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.kivoBridge;
  if (!handler) return;

  // The exact origin of this document; an opaque (sandboxed) document
  // reports "null" here and is never allowed.
  const origin = String(self.origin);
  const allowed = origin === location.origin && ALLOWED_ORIGINS.indexOf(origin) >= 0;

  let token = null;
  const waiting = [];

  function post(text) {
    return handler.postMessage(text);
  }

  function refusal(name) {
    return 'Command ' + name + ' not allowed by ACL';
  }

  function forward(port, data) {
    const id = data && typeof data === 'object' ? data.id : undefined;
    const name = data && typeof data.cmd === 'string' ? data.cmd : '';
    const answer = function (reply) {
      port.postMessage(Object.assign({ id: id }, reply));
    };
    if (!allowed || name === '') {
      answer({ ok: false, error: refusal(name) });
      return;
    }
    const args = data.args === undefined || data.args === null ? {} : data.args;
    let text;
    try {
      text = JSON.stringify({ token: token, cmd: name, args: args });
    } catch (error) {
      answer({ ok: false, error: 'The arguments of ' + name + ' cannot be sent: ' + String(error) });
      return;
    }
    if (text.length > MAX_MESSAGE_CHARS) {
      answer({ ok: false, error: 'The call to ' + name + ' is larger than 1 MiB' });
      return;
    }
    post(text).then(function (replyText) {
      let reply;
      try {
        reply = JSON.parse(replyText);
      } catch (_) {
        reply = null;
      }
      if (!reply || typeof reply !== 'object') {
        answer({ ok: false, error: 'Malformed reply from the app' });
      } else if (reply.ok === true) {
        answer({ ok: true, value: reply.value === undefined ? null : reply.value });
      } else {
        answer({ ok: false, error: String(reply.error) });
      }
    }, function (error) {
      answer({ ok: false, error: error && error.message ? String(error.message) : String(error) });
    });
  }

  function receive(port, data) {
    if (token === null) {
      waiting.push(function () { forward(port, data); });
    } else {
      forward(port, data);
    }
  }

  // Called by the app (evaluated in this world) once it has committed this
  // document; calls made before then wait for it.
  globalThis.kivoBridgeDocument = function (value) {
    if (typeof value !== 'string' || value === '') return;
    token = value;
    while (waiting.length) waiting.shift()();
  };
  if (typeof globalThis.kivoBridgePendingToken === 'string') {
    globalThis.kivoBridgeDocument(globalThis.kivoBridgePendingToken);
  }

  function offer() {
    const channel = new MessageChannel();
    channel.port1.onmessage = function (event) { receive(channel.port1, event.data); };
    document.dispatchEvent(new MessageEvent(OFFER, { ports: [channel.port2] }));
  }

  // Whichever half runs first, the page's half ends up with a port: an
  // offer now reaches it if it is already listening, and its request
  // brings a fresh offer otherwise.
  document.addEventListener(REQUEST, offer, true);
  offer();

  // The page's window.open tells this world when the top document itself
  // opens a popup; the app then lets that one popup through without a
  // user gesture. Frames cannot dispatch events on this document.
  function popup(opening) {
    if (!allowed || token === null) return;
    post(JSON.stringify({ token: token, popup: opening })).catch(function () {});
  }
  document.addEventListener(POPUP_BEGIN, function () { popup(true); }, true);
  document.addEventListener(POPUP_END, function () { popup(false); }, true);
})();
