/* ===================================================================== *
 * Notification and badge bridge                                         *
 * ===================================================================== */

// The Web Notification and Web Badging APIs, as a browser that has already
// granted notifications offers them, turned into desktop notifications and
// the app's badge. Unlike the rest of this script it installs itself at
// document start rather than when the document is ready: sites test for
// `Notification` and `navigator.setAppBadge` in their first scripts.
//
// A notification that arrives while the app is in the background and is
// followed, within a minute, by the window gaining focus counts as clicked
// (focus pairing), unless the app reports clicks itself (`nativeClick`).
// Notifications that the user has not seen yet raise the badge (the auto
// badge) until the next click or key press in the page, unless the page
// drives the badge itself through the Badging API.
(function installNotificationBridge() {
  'use strict';
  const bridge = window.__KIVO__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  if (typeof window.EventTarget !== 'function' || typeof window.Event !== 'function') return;

  const invoke = bridge.invoke;
  const EventTargetCtor = window.EventTarget;
  const EventCtor = window.Event;
  const eventTargetPrototype = EventTargetCtor.prototype;
  const addListener = eventTargetPrototype.addEventListener;
  const removeListener = eventTargetPrototype.removeEventListener;
  const dispatch = eventTargetPrototype.dispatchEvent;
  const createFragment = Document.prototype.createDocumentFragment;

  const FOCUS_CLICK_WINDOW_MS = 60000;
  const MAX_TRACKED_NOTIFICATIONS = 200;
  const MAX_BADGE_COUNT = 99999;
  const BADGE_DOT = '\u2022';
  const HANDLER_TYPES = ['click', 'show', 'close', 'error'];

  let permVal = 'granted';
  let pageManagedBadge = false;
  let autoBadgeActive = false;
  const liveNotifications = new Map();
  let notifSeq = 0;
  let pendingFocusClick = null;
  let interactionSeq = 0;

  // Every command's promise; a bridge that throws becomes a rejection.
  function send(command, args) {
    try {
      return Promise.resolve(args === undefined ? invoke(command) : invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function sendQuietly(command, args) {
    return send(command, args).then(function () {}, function () {});
  }

  function fire(target, type) {
    Reflect.apply(dispatch, target, [new EventCtor(type)]);
  }

  function isLive(notification) {
    return liveNotifications.get(notification._id) === notification;
  }

  function forget(notification) {
    liveNotifications.delete(notification._id);
    if (pendingFocusClick && pendingFocusClick.id === notification._id) pendingFocusClick = null;
  }

  function withdraw(id) {
    send('close_notification', { id: id }).catch(function (error) {
      console.warn('[Kivo] Failed to withdraw notification:', error);
    });
  }

  // The notification's event machinery. Where the engine's EventTarget
  // cannot be constructed, a document fragment stands in: it dispatches
  // events like any event target, with the notification as event.target.
  let Base = EventTargetCtor;
  try {
    new EventTargetCtor();
  } catch (_) {
    Base = class {
      constructor() {
        const fragment = Reflect.apply(createFragment, document, []);
        Object.setPrototypeOf(fragment, new.target.prototype);
        return fragment;
      }
    };
    Object.setPrototypeOf(Base.prototype, eventTargetPrototype);
  }

  function notificationId() {
    return 'kivo-' + notifSeq + '-' + Math.random().toString(36).slice(2, 10);
  }

  function optionOr(value, fallback) {
    return value === undefined || value === null ? fallback : value;
  }

  class KivoNotification extends Base {
    constructor(title, options) {
      super();
      const opts = options === undefined || options === null ? {} : options;
      Object.defineProperty(this, '_handlers', { value: new Map() });

      this.title = title === undefined ? '' : String(title);
      this.body = optionOr(opts.body, '');
      this.tag = optionOr(opts.tag, '');
      this.data = optionOr(opts.data, null);
      this.dir = optionOr(opts.dir, 'auto');
      this.lang = optionOr(opts.lang, '');
      this.silent = optionOr(opts.silent, false);
      this.requireInteraction = optionOr(opts.requireInteraction, false);
      this.timestamp = optionOr(opts.timestamp, Date.now());
      let icon = optionOr(opts.icon, '');
      // A root-relative path gets the page's origin; a protocol-relative URL
      // ("//host/icon.png") names its own host and is left for the app to
      // resolve against the page.
      if (typeof icon === 'string' && icon.startsWith('/') && !icon.startsWith('//')) {
        icon = location.origin + icon;
      }
      this.icon = icon;

      notifSeq += 1;
      const id = notificationId();
      Object.defineProperty(this, '_id', { value: id });

      // A notification replaces the live ones with the same tag. Closing
      // goes through our own function, not the instances' close method,
      // which the page may have replaced.
      if (this.tag !== '') {
        for (const other of Array.from(liveNotifications.values())) {
          if (other.tag === this.tag) closeNotification(other);
        }
      }
      liveNotifications.set(id, this);
      while (liveNotifications.size > MAX_TRACKED_NOTIFICATIONS) {
        closeNotification(liveNotifications.values().next().value);
      }

      const background = typeof document.hasFocus !== 'function' || !document.hasFocus();
      const createdAt = Date.now();
      const interactionsAtCreation = interactionSeq;
      const seqAtCreation = notifSeq;
      // Replies may come back out of order: only the reply of the newest
      // notification may arm the focus pairing again.
      pendingFocusClick = null;

      const notification = this;
      send('send_notification', {
        params: { id: id, title: this.title, body: this.body, icon: this.icon, silent: this.silent },
      }).then(function (outcome) {
        if (!isLive(notification)) {
          // Closed or replaced before the app answered: whatever the app
          // showed meanwhile is taken back.
          withdraw(id);
          return;
        }
        const unread = interactionSeq === interactionsAtCreation;
        if (outcome && outcome.suppressed === true) {
          // Another window showed it and counted it on the shared badge;
          // reading this window must still clear that badge.
          forget(notification);
          if (unread && !pageManagedBadge) autoBadgeActive = true;
          return;
        }
        if (unread && notifSeq === seqAtCreation && background &&
            !(outcome && outcome.nativeClick === true)) {
          pendingFocusClick = { id: id, at: createdAt };
        }
        fire(notification, 'show');
        if (unread && !pageManagedBadge) {
          autoBadgeActive = true;
          sendQuietly('increment_dock_badge');
        }
      }, function () {
        if (!isLive(notification)) return;
        forget(notification);
        fire(notification, 'error');
      });
    }

    static get permission() {
      return permVal;
    }

    static set permission(value) {
      permVal = value;
    }

    static requestPermission(callback) {
      if (typeof callback === 'function') callback(permVal);
      return Promise.resolve(permVal);
    }

    close() {
      closeNotification(this);
    }
  }

  function closeNotification(notification) {
    if (!isLive(notification)) return;
    forget(notification);
    withdraw(notification._id);
    // Never synchronously: a "close" handler that raises a notification
    // with the same tag must not run inside the constructor replacing this
    // one.
    setTimeout(function () { fire(notification, 'close'); }, 0);
  }

  Object.defineProperty(KivoNotification, 'permission', { enumerable: true, configurable: true });

  HANDLER_TYPES.forEach(function (type) {
    Object.defineProperty(KivoNotification.prototype, 'on' + type, {
      configurable: true,
      enumerable: true,
      get: function () {
        const entry = this && this._handlers instanceof Map ? this._handlers.get(type) : undefined;
        return entry ? entry.handler : null;
      },
      // The stored handler is registered through a listener of its own, so
      // that it stays independent of the same function added with
      // addEventListener.
      set: function (value) {
        if (!this || !(this._handlers instanceof Map)) return;
        const previous = this._handlers.get(type);
        if (previous) {
          Reflect.apply(removeListener, this, [type, previous.listener]);
          this._handlers.delete(type);
        }
        if (typeof value !== 'function') return;
        const entry = {
          handler: value,
          listener: function (event) { return Reflect.apply(value, this, [event]); },
        };
        this._handlers.set(type, entry);
        Reflect.apply(addListener, this, [type, entry.listener]);
      },
    });
  });

  function clickNotification(id) {
    const notification = liveNotifications.get(id);
    if (!notification) return;
    pendingFocusClick = null;
    fire(notification, 'click');
  }

  function setBadgeLabel() {
    pageManagedBadge = true;
    autoBadgeActive = false;
    return sendQuietly('set_dock_badge_label', { label: BADGE_DOT });
  }

  function clearBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return sendQuietly('clear_dock_badge');
  }

  function setAppBadge(count) {
    if (count === undefined) return setBadgeLabel();
    if (typeof count !== 'number' || !Number.isFinite(count)) {
      return Promise.reject(new TypeError('Badge count must be a finite number.'));
    }
    const whole = Math.floor(count);
    if (whole < 1) return clearBadge();
    pageManagedBadge = true;
    autoBadgeActive = false;
    return sendQuietly('set_dock_badge', { count: Math.min(whole, MAX_BADGE_COUNT) });
  }

  function clearAppBadge() {
    return clearBadge();
  }

  function define(target, name, value) {
    try {
      Object.defineProperty(target, name, { value: value, configurable: true, writable: true });
      return true;
    } catch (_) {
      return false;
    }
  }

  define(window, 'Notification', KivoNotification);
  define(window, '__kivoNotificationClick', clickNotification);
  if (define(navigator, 'setAppBadge', setAppBadge)) define(navigator, 'clearAppBadge', clearAppBadge);

  // A window focus may be the user clicking the desktop notification that
  // arrived while the app was in the background.
  window.addEventListener('focus', function () {
    interactionSeq += 1;
    const pending = pendingFocusClick;
    pendingFocusClick = null;
    if (pending && Date.now() - pending.at <= FOCUS_CLICK_WINDOW_MS) clickNotification(pending.id);
  });

  // A click or key press in the page means the user is reading it: the
  // auto badge goes, and a later focus is a switch between applications,
  // not a notification click.
  function onInteraction() {
    interactionSeq += 1;
    pendingFocusClick = null;
    if (!pageManagedBadge && autoBadgeActive) {
      autoBadgeActive = false;
      sendQuietly('clear_dock_badge');
    }
  }
  document.addEventListener('click', onInteraction, true);
  document.addEventListener('keydown', onInteraction, true);
})();
