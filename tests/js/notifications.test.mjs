// The notification and badge bridge of the event script in headless Chromium
// with the recording fake bridge: the Notification replacement's life cycle,
// focus pairing on Playwright's fake clock, the auto and page-managed badge,
// Web Badging's arguments, the fields sent, and when the bridge installs.
//
// Calls and events are compared as short texts: "send a", "close a",
// "increment", "clear", "set 2", "label •" for the calls; "a:show" for the
// "show" event of the notification the test called a.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, bridgeCalls } from './harness.mjs';

let browser;
let server;
let counter = 0;

// The page's first script records what a site's feature detection sees and
// defines the helpers the cases use.
const PAGE = `<!doctype html><html><head><script>
window.__startup = {
  notification: window.Notification && window.Notification.name,
  ownSetAppBadge: Object.prototype.hasOwnProperty.call(navigator, 'setAppBadge'),
};
window.__events = [];
window.__byLabel = {};
window.__labels = {};
window.track = function (label, options) {
  const notification = new Notification(label.toUpperCase(), options);
  __byLabel[label] = notification;
  __labels[notification._id] = label;
  for (const type of ['show', 'click', 'close', 'error']) {
    notification.addEventListener(type, (event) => {
      __events.push(label + ':' + type + (event.target === notification ? '' : ' (other target)'));
    });
  }
  return notification;
};
window.idOf = (label) => __byLabel[label]._id;
window.focusWindow = () => window.dispatchEvent(new Event('focus'));
window.setFocused = (focused) => { document.hasFocus = () => focused; };
// Replies of send_notification that the case releases one by one, in any order.
window.__releases = [];
window.holdReplies = () => Object.defineProperty(__kivoReplies, 'send_notification', {
  configurable: true,
  get: () => ({ value: new Promise((resolve) => __releases.push(resolve)) }),
});
window.release = (index, outcome = null) => __releases[index](outcome);
window.outcome = (promise) => promise.then(
  (value) => ['resolved', value === undefined ? 'undefined' : value],
  (error) => ['rejected', error.constructor.name, error.message]);
</script></head><body><p id="text">Page</p></body></html>`;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page of its own with the bundle, on the paused fake clock unless
// `clock` is false.
async function openPage(t, { clock = true, ...options } = {}) {
  const pathname = `/notify/${++counter}`;
  server.route(pathname, PAGE);
  const page = await newPage(browser, { expose: ['showDownloadError'], ...options });
  t.after(() => page.context().close());
  if (clock) await page.clock.install();
  await page.goto(server.url(pathname));
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  return page;
}

// The calls and events so far as short texts.
async function history(page) {
  const calls = await bridgeCalls(page);
  const { labels, events } = await page.evaluate(() => ({ labels: __labels, events: __events }));
  const name = (id) => labels[id] || id;
  const texts = calls.map(({ name: command, args }) => {
    switch (command) {
      case 'send_notification': return `send ${name(args.params.id)}`;
      case 'close_notification': return `close ${name(args.id)}`;
      case 'increment_dock_badge': return 'increment';
      case 'clear_dock_badge': return 'clear';
      case 'set_dock_badge': return `set ${args.count}`;
      case 'set_dock_badge_label': return `label ${args.label}`;
      default: return command;
    }
  });
  return { calls: texts, events };
}

// Replies travel over a message port: once every call made so far has been
// answered, the page's handlers of those answers have run too.
async function settled(page) {
  await page.evaluate(() => window.__kivoSettled());
}

// Runs a case's steps: a function runs in the page, a number moves the fake
// clock by that many milliseconds (firing due timers).
async function runSteps(page, steps) {
  for (const step of steps) {
    if (typeof step === 'number') await page.clock.runFor(step);
    else await page.evaluate(step);
    await settled(page);
  }
}

const SUPPRESSED = { send_notification: { value: { nativeClick: false, suppressed: true } } };
const NATIVE_CLICK = { send_notification: { value: { nativeClick: true, suppressed: false } } };
const FAILING = { send_notification: { ok: false, error: 'Failed to show notification: no service' } };

// name, replies, steps, expected calls and events, filter applied to both
const LIFE_CYCLE = [
  ['a second notification with the same tag closes the first, which is no click target any more', {}, [
    () => setFocused(true),
    () => track('a', { tag: 't' }),
    () => track('b', { tag: 't' }),
    1,
    () => { __kivoNotificationClick(idOf('a')); __kivoNotificationClick(idOf('b')); },
  ], { calls: ['send a', 'increment', 'close a', 'send b', 'increment'],
       events: ['a:show', 'b:show', 'a:close', 'b:click'] }],
  ['an empty tag replaces nothing; other tags neither', {}, [
    () => setFocused(true),
    () => track('a', { tag: '' }),
    () => track('b', { tag: '' }),
    () => track('c', { tag: 'x' }),
    () => track('d', { tag: 'y' }),
    1,
  ], { calls: ['send a', 'increment', 'send b', 'increment', 'send c', 'increment', 'send d', 'increment'],
       events: ['a:show', 'b:show', 'c:show', 'd:show'] }],
  ['the 201st live notification closes the oldest, whatever the page made of its close()', {}, [
    () => setFocused(true),
    () => {
      for (let index = 1; index <= 200; index += 1) track('n' + index);
      let calls = 0;
      __byLabel.n1.close = () => {
        calls += 1;
        if (calls > 1) throw new Error('the page close() again');
        __events.push('n1:page close');
      };
    },
    () => track('n201'),
    1,
    () => { __kivoNotificationClick(idOf('n1')); __kivoNotificationClick(idOf('n2')); },
  ], { calls: ['close n1'], events: ['n1:close', 'n2:click'] }, /close|click/],
  ['close() twice sends one close_notification and dispatches one "close"', {}, [
    () => setFocused(true),
    () => track('a'),
    () => { __byLabel.a.close(); __byLabel.a.close(); },
    1,
    () => __byLabel.a.close(),
    1,
  ], { calls: ['send a', 'increment', 'close a'], events: ['a:show', 'a:close'] }],
  ['close() before the reply: withdrawn again when the reply comes, no "show", no badge', {}, [
    () => setFocused(false),
    () => holdReplies(),
    () => track('a').close(),
    1,
    () => release(0, { nativeClick: false, suppressed: false }),
    () => focusWindow(),
  ], { calls: ['send a', 'close a', 'close a'], events: ['a:close'] }],
  ['a page-replaced close() does not keep a notification alive past the cap or a tag', {}, [
    () => setFocused(true),
    () => { track('a', { tag: 't' }).close = () => {}; },
    () => track('b', { tag: 't' }),
    1,
  ], { calls: ['send a', 'increment', 'close a', 'send b', 'increment'],
       events: ['a:show', 'b:show', 'a:close'] }],
  ['a suppressed reply: no "show", no increment, no click target; a later page click clears the badge', SUPPRESSED, [
    () => setFocused(false),
    () => track('a'),
    () => { __byLabel.a.close(); __kivoNotificationClick(idOf('a')); focusWindow(); },
    1,
    () => document.body.click(),
    () => document.body.click(),
  ], { calls: ['send a', 'clear'], events: [] }],
  ['a suppressed reply that was read meanwhile leaves the badge alone', SUPPRESSED, [
    () => { track('a'); document.body.click(); },
    () => document.body.click(),
  ], { calls: ['send a'], events: [] }],
  ['a click in the page between creation and reply: "show", but no increment and no focus pairing', {}, [
    () => setFocused(false),
    () => { track('a'); document.getElementById('text').click(); },
    () => focusWindow(),
  ], { calls: ['send a'], events: ['a:show'] }],
  ['a failed send: "error", and the notification is gone', FAILING, [
    () => setFocused(false),
    () => track('a'),
    () => { __byLabel.a.close(); __kivoNotificationClick(idOf('a')); focusWindow(); },
    1,
  ], { calls: ['send a'], events: ['a:error'] }],
  ['a failed send after close() dispatches nothing more', {}, [
    () => holdReplies(),
    () => track('a').close(),
    1,
    () => __releases[0](Promise.reject('Failed to show notification: no service')),
  ], { calls: ['send a', 'close a'], events: ['a:close'] }],
  ['a click does not close the notification', {}, [
    () => setFocused(true),
    () => track('a'),
    () => { __kivoNotificationClick(idOf('a')); __kivoNotificationClick(idOf('a')); },
    () => __byLabel.a.close(),
    1,
    () => __kivoNotificationClick(idOf('a')),
  ], { calls: ['send a', 'increment', 'close a'], events: ['a:show', 'a:click', 'a:click', 'a:close'] }],
  ['a click for an unknown id does nothing', {}, [
    () => track('a'),
    () => { __kivoNotificationClick('kivo-9-x'); __kivoNotificationClick(undefined); },
  ], { calls: ['send a', 'increment'], events: ['a:show'] }],
];

// Focus pairing: a window focus soon after a background notification.
const FOCUS_PAIRING = [
  ['a focus 60000ms after a background notification counts as its click; a second focus does not', {}, [
    () => setFocused(false),
    () => track('a'),
    60000,
    () => focusWindow(),
    () => focusWindow(),
  ], { calls: ['send a', 'increment'], events: ['a:show', 'a:click'] }],
  ['a focus 60001ms after it does not', {}, [
    () => setFocused(false),
    () => track('a'),
    60001,
    () => focusWindow(),
  ], { calls: ['send a', 'increment'], events: ['a:show'] }],
  ['two background notifications: only the later one pairs', {}, [
    () => setFocused(false),
    () => { track('a'); track('b'); },
    () => focusWindow(),
  ], { calls: ['send a', 'send b', 'increment', 'increment'], events: ['a:show', 'b:show', 'b:click'] }],
  ['two background notifications whose replies come in reverse order: only the later one pairs', {}, [
    () => setFocused(false),
    () => holdReplies(),
    () => { track('a'); track('b'); },
    () => release(1),
    () => release(0),
    () => focusWindow(),
  ], { calls: ['send a', 'send b', 'increment', 'increment'], events: ['b:show', 'a:show', 'b:click'] }],
  ['a newer notification disarms an older one even when it cannot pair itself', {}, [
    () => setFocused(false),
    () => track('a'),
    () => setFocused(true),
    () => track('b'),
    () => focusWindow(),
  ], { calls: ['send a', 'increment', 'send b', 'increment'], events: ['a:show', 'b:show'] }],
  ['a notification raised while the page has focus never pairs', {}, [
    () => setFocused(true),
    () => track('a'),
    () => focusWindow(),
  ], { calls: ['send a', 'increment'], events: ['a:show'] }],
  ['without document.hasFocus a notification counts as raised in the background', {}, [
    () => { document.hasFocus = undefined; },
    () => track('a'),
    () => focusWindow(),
  ], { calls: ['send a', 'increment'], events: ['a:show', 'a:click'] }],
  ['nativeClick: no pairing; the app reports the click itself', NATIVE_CLICK, [
    () => setFocused(false),
    () => track('a'),
    () => focusWindow(),
    () => __kivoNotificationClick(idOf('a')),
  ], { calls: ['send a', 'increment'], events: ['a:show', 'a:click'] }],
  ['a key press in the page after the reply disarms the pairing and clears the badge', {}, [
    () => setFocused(false),
    () => track('a'),
    () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' })),
    () => focusWindow(),
  ], { calls: ['send a', 'increment', 'clear'], events: ['a:show'] }],
  ['closing the paired notification disarms the pairing', {}, [
    () => setFocused(false),
    () => track('a'),
    () => __byLabel.a.close(),
    () => focusWindow(),
    1,
  ], { calls: ['send a', 'increment', 'close a'], events: ['a:show', 'a:close'] }],
];

// The badge seen from the page: none, auto, page-managed.
const BADGE_MODES = [
  ['auto badge: raised by each unread notification, cleared by the first click or key press, never by focus', {}, [
    () => setFocused(true),
    () => track('a'),
    () => track('b'),
    () => focusWindow(),
    () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' })),
    () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x' })),
    () => track('c'),
    () => document.body.click(),
  ], { calls: ['send a', 'increment', 'send b', 'increment', 'clear', 'send c', 'increment', 'clear'],
       events: ['a:show', 'b:show', 'c:show'] }],
  ['page-managed badge: notifications neither raise nor clear it until clearAppBadge', {}, [
    () => navigator.setAppBadge(5),
    () => track('a'),
    () => document.body.click(),
    () => navigator.clearAppBadge(),
    () => track('b'),
    () => document.body.click(),
  ], { calls: ['set 5', 'send a', 'clear', 'send b', 'increment', 'clear'], events: ['a:show', 'b:show'] }],
  ['the dot makes the badge page-managed; a count below 1 hands it back', {}, [
    () => navigator.setAppBadge(),
    () => track('a'),
    () => navigator.setAppBadge(0),
    () => track('b'),
  ], { calls: ['label \u2022', 'send a', 'clear', 'send b', 'increment'], events: ['a:show', 'b:show'] }],
  ['setAppBadge takes over an auto badge; an invalid count changes no mode', {}, [
    () => track('a'),
    () => outcome(navigator.setAppBadge(null)),
    () => document.body.click(),
    () => track('b'),
    () => navigator.setAppBadge(3),
    () => outcome(navigator.setAppBadge('1')),
    () => document.body.click(),
    () => track('c'),
  ], { calls: ['send a', 'increment', 'clear', 'send b', 'increment', 'set 3', 'send c'],
       events: ['a:show', 'b:show', 'c:show'] }],
];

for (const [title, table] of [['life cycle', LIFE_CYCLE], ['focus pairing', FOCUS_PAIRING],
                              ['badge modes', BADGE_MODES]]) {
  test(`notification ${title}`, async (t) => {
    for (const [name, replies, steps, expected, filter] of table) {
      const page = await openPage(t, { replies });
      await runSteps(page, steps);
      const seen = await history(page);
      if (filter) {
        seen.calls = seen.calls.filter((text) => filter.test(text));
        seen.events = seen.events.filter((text) => filter.test(text));
      }
      assert.deepEqual(seen, expected, name);
      assert.deepEqual(page.__errors, [], name);
      await page.context().close();
    }
  });
}

test('setAppBadge and clearAppBadge: the command each argument sends, and the invalid ones', async (t) => {
  const page = await openPage(t);
  const invalid = ['rejected', 'TypeError', 'Badge count must be a finite number.'];
  // call, page's outcome, calls sent
  const cases = [
    [() => outcome(navigator.setAppBadge()), ['resolved', 'undefined'], ['label \u2022']],
    [() => outcome(navigator.setAppBadge(undefined)), ['resolved', 'undefined'], ['label \u2022']],
    [() => outcome(navigator.setAppBadge(1)), ['resolved', 'undefined'], ['set 1']],
    [() => outcome(navigator.setAppBadge(2.9)), ['resolved', 'undefined'], ['set 2']],
    [() => outcome(navigator.setAppBadge(99999)), ['resolved', 'undefined'], ['set 99999']],
    [() => outcome(navigator.setAppBadge(150000)), ['resolved', 'undefined'], ['set 99999']],
    [() => outcome(navigator.setAppBadge(0)), ['resolved', 'undefined'], ['clear']],
    [() => outcome(navigator.setAppBadge(-3)), ['resolved', 'undefined'], ['clear']],
    [() => outcome(navigator.setAppBadge(0.5)), ['resolved', 'undefined'], ['clear']],
    [() => outcome(navigator.setAppBadge(-0)), ['resolved', 'undefined'], ['clear']],
    [() => outcome(navigator.clearAppBadge()), ['resolved', 'undefined'], ['clear']],
    [() => outcome(navigator.setAppBadge('3')), invalid, []],
    [() => outcome(navigator.setAppBadge(null)), invalid, []],
    [() => outcome(navigator.setAppBadge(NaN)), invalid, []],
    [() => outcome(navigator.setAppBadge(Infinity)), invalid, []],
    [() => outcome(navigator.setAppBadge(-Infinity)), invalid, []],
    [() => outcome(navigator.setAppBadge(true)), invalid, []],
    [() => outcome(navigator.setAppBadge(2n)), invalid, []],
    [() => outcome(navigator.setAppBadge({ valueOf: () => 2 })), invalid, []],
  ];
  for (const [call, result, calls] of cases) {
    await page.evaluate(() => { __kivoCalls.length = 0; });
    assert.deepEqual(await page.evaluate(call), result, String(call));
    assert.deepEqual((await history(page)).calls, calls, String(call));
  }
  // A failing badge command still settles the page's promise.
  await page.evaluate(() => {
    __kivoReplies.set_dock_badge = { ok: false, error: 'Main window not found' };
    __kivoReplies.clear_dock_badge = { ok: false, error: 'Main window not found' };
  });
  assert.deepEqual(await page.evaluate(() => outcome(navigator.setAppBadge(4))), ['resolved', 'undefined']);
  assert.deepEqual(await page.evaluate(() => outcome(navigator.clearAppBadge())), ['resolved', 'undefined']);
  assert.deepEqual(page.__errors, []);
});

test('the fields of a notification and what is sent for it', async (t) => {
  const page = await openPage(t);
  const origin = server.origin();
  const now = await page.evaluate(() => Date.now());
  const defaults = { title: '', body: '', tag: '', data: null, dir: 'auto', lang: '', silent: false,
                     requireInteraction: false, timestamp: now, icon: '' };
  // constructor call, fields
  const cases = [
    [() => new Notification(), defaults],
    [() => new Notification(undefined, null), defaults],
    [() => new Notification('Hi', { body: null, tag: null, data: null, dir: null, lang: null, silent: null,
                                     requireInteraction: null, timestamp: null, icon: null }),
      { ...defaults, title: 'Hi' }],
    [() => new Notification(null), { ...defaults, title: 'null' }],
    [() => new Notification(42), { ...defaults, title: '42' }],
    [() => new Notification('Mail', { body: 'You have mail', tag: 'inbox', data: { thread: 7 }, dir: 'rtl',
                                       lang: 'de', silent: true, requireInteraction: true, timestamp: 5,
                                       icon: 'https://cdn.test/icon.png', badge: '/b.png', actions: [], renotify: true }),
      { title: 'Mail', body: 'You have mail', tag: 'inbox', data: { thread: 7 }, dir: 'rtl', lang: 'de', silent: true,
        requireInteraction: true, timestamp: 5, icon: 'https://cdn.test/icon.png' }],
    [() => new Notification('Icon', { icon: '/static/icon.png' }),
      { ...defaults, title: 'Icon', icon: `${origin}/static/icon.png` }],
    [() => new Notification('Icon', { icon: 'static/icon.png' }), { ...defaults, title: 'Icon', icon: 'static/icon.png' }],
    // A protocol-relative URL names another host: it is not a path on this one.
    [() => new Notification('Icon', { icon: '//cdn.test/icon.png' }),
      { ...defaults, title: 'Icon', icon: '//cdn.test/icon.png' }],
    [() => new Notification('Icon', { icon: '' }), { ...defaults, title: 'Icon' }],
  ];
  for (const [index, [construct, fields]] of cases.entries()) {
    await page.evaluate(() => { __kivoCalls.length = 0; });
    const made = await page.evaluate((construct) => {
      const notification = (0, eval)(`(${construct})`)();
      return {
        fields: Object.fromEntries(Object.keys(notification).map((key) => [key, notification[key]])),
        id: notification._id,
        hidden: ['_id', '_handlers'].map((key) => Object.getOwnPropertyDescriptor(notification, key)?.enumerable),
      };
    }, String(construct));
    assert.deepEqual(made.fields, fields, String(construct));
    assert.deepEqual(Object.keys(made.fields), Object.keys(defaults), 'field order');
    assert.match(made.id, new RegExp(`^kivo-${index + 1}-[0-9a-z]{1,8}$`));
    assert.deepEqual(made.hidden, [false, false]);
    const sent = (await bridgeCalls(page)).filter((call) => call.name === 'send_notification');
    assert.deepEqual(sent, [{
      name: 'send_notification',
      args: { params: { id: made.id, title: fields.title, body: fields.body, icon: fields.icon, silent: fields.silent } },
    }], String(construct));
  }
});

test('permission: granted until the page says otherwise, and it never gates sending', async (t) => {
  const page = await openPage(t);
  const first = await page.evaluate(async () => {
    const order = [];
    const promise = Notification.requestPermission((value) => order.push('callback ' + value));
    order.push('returned');
    order.push('resolved ' + await promise);
    order.push('without callback ' + await Notification.requestPermission());
    const descriptor = Object.getOwnPropertyDescriptor(Notification, 'permission');
    return { order, permission: Notification.permission, enumerable: descriptor.enumerable,
             configurable: descriptor.configurable, accessor: typeof descriptor.get === 'function' };
  });
  assert.deepEqual(first, { order: ['callback granted', 'returned', 'resolved granted', 'without callback granted'],
                            permission: 'granted', enumerable: true, configurable: true, accessor: true });

  // The download error notice asks for "granted" and falls back to the console.
  // permission, sent notification titles, console errors
  const cases = [
    ['granted', ['Download Error'], []],
    ['denied', ['Mail'], ['[Kivo] Download failed: report.zip']],
    [42, ['Mail'], ['[Kivo] Download failed: report.zip']],
  ];
  for (const [permission, titles, errors] of cases) {
    const result = await page.evaluate(async (permission) => {
      __kivoCalls.length = 0;
      const logged = [];
      const consoleError = console.error;
      console.error = (...args) => logged.push(args.join(' '));
      try {
        Notification.permission = permission;
        showDownloadError('report.zip');
        if (permission !== 'granted') new Notification('Mail');
      } finally {
        console.error = consoleError;
      }
      return [Notification.permission, await Notification.requestPermission(), logged];
    }, permission);
    assert.deepEqual(result, [permission, permission, errors]);
    const sent = (await bridgeCalls(page)).filter((call) => call.name === 'send_notification');
    assert.deepEqual(sent.map((call) => call.args.params.title), titles, String(permission));
  }
});

test('onclick, onshow, onclose and onerror hold one handler each, apart from addEventListener', async (t) => {
  const page = await openPage(t, { replies: FAILING, clock: false });
  const result = await page.evaluate(async () => {
    const settle = async () => {
      await window.__kivoSettled();
      for (let hop = 0; hop < 5; hop += 1) await null;
    };
    const seen = [];
    const first = (event) => seen.push('first ' + event.type +
      (event.target instanceof Notification && event.target === event.currentTarget ? '' : ' (other target)'));
    const second = () => seen.push('second');
    const notification = new Notification('Hi');
    const initially = ['onclick', 'onshow', 'onclose', 'onerror'].map((name) => notification[name]);
    notification.addEventListener('error', first);
    notification.onerror = first;
    await settle();
    notification.onerror = null;

    const clicked = new Notification('Click');
    __kivoReplies.send_notification = { value: null };
    const shown = new Notification('Shown');
    shown.onshow = first;
    shown.onclick = first;
    shown.onclick = second;
    await settle();
    __kivoNotificationClick(shown._id);
    shown.onclick = 'not a function';
    const afterText = shown.onclick;
    __kivoNotificationClick(shown._id);
    shown.onclose = second;
    shown.close();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const descriptor = Object.getOwnPropertyDescriptor(Notification.prototype, 'onclick');
    return { initially, seen, afterText, clicked: clicked.onclick,
             prototype: [descriptor.enumerable, descriptor.configurable, Notification.prototype.onclick] };
  });
  assert.deepEqual(result, {
    initially: [null, null, null, null],
    // The same function added with addEventListener and as onerror runs twice;
    // clearing onerror leaves the listener.
    seen: ['first error', 'first error', 'first show', 'second', 'second'],
    afterText: null,
    clicked: null,
    prototype: [true, true, null],
  });
});

test('the bridge is in place before the page\'s first script, as configurable and writable properties', async (t) => {
  const page = await openPage(t);
  const result = await page.evaluate(() => {
    const describe = (target, name) => {
      const descriptor = Object.getOwnPropertyDescriptor(target, name);
      return descriptor && [typeof descriptor.value, descriptor.writable, descriptor.configurable];
    };
    const notification = new Notification('x');
    return {
      startup: window.__startup,
      window: ['Notification', '__kivoNotificationClick'].map((name) => describe(window, name)),
      navigator: ['setAppBadge', 'clearAppBadge'].map((name) => describe(navigator, name)),
      eventTarget: notification instanceof EventTarget && notification instanceof Notification,
    };
  });
  assert.deepEqual(result, {
    startup: { notification: 'KivoNotification', ownSetAppBadge: true },
    window: [['function', true, true], ['function', true, true]],
    navigator: [['function', true, true], ['function', true, true]],
    eventTarget: true,
  });
});

test('what the bridge installs depends on the page bridge and the engine', async (t) => {
  const engineNotification = { notification: 'Notification', ownSetAppBadge: false, ownClear: false, click: 'undefined' };
  const installed = { notification: 'KivoNotification', ownSetAppBadge: true, ownClear: true, click: 'function' };
  // name, page options, what the page sees
  const cases = [
    ['installed with a bridge and the event machinery', {}, installed],
    ['nothing without a page bridge', { bridge: false }, engineNotification],
    ['nothing when EventTarget is not a function', { before: ['window.EventTarget = undefined;'] }, engineNotification],
    ['nothing when Event is not a function', { before: ['window.Event = {};'] }, engineNotification],
    ['the other properties when Notification cannot be defined',
      { before: ['Object.defineProperty(window, "Notification", { value: "kept", configurable: false, writable: false });'] },
      { ...installed, notification: undefined }],
    ['no clearAppBadge either when setAppBadge cannot be defined',
      { before: ['Object.defineProperty(navigator, "setAppBadge", { value: () => "kept", configurable: false });'] },
      { ...installed, ownSetAppBadge: false, ownClear: false }],
  ];
  for (const [name, options, expected] of cases) {
    // The fake clock itself needs the engine's event machinery.
    const page = await openPage(t, { ...options, clock: false });
    const seen = await page.evaluate(() => ({
      notification: window.Notification.name,
      ownSetAppBadge: Object.prototype.hasOwnProperty.call(navigator, 'setAppBadge') &&
        navigator.setAppBadge() !== 'kept',
      ownClear: Object.prototype.hasOwnProperty.call(navigator, 'clearAppBadge'),
      click: typeof window.__kivoNotificationClick,
    }));
    assert.deepEqual(seen, expected, name);
    assert.deepEqual(page.__errors, [], name);
    await page.context().close();
  }
});

test('where EventTarget cannot be constructed, a document fragment carries the events', async (t) => {
  const page = await openPage(t, { before: [`{
    const Original = EventTarget;
    function EventTargetStandIn() { throw new TypeError('Illegal constructor'); }
    EventTargetStandIn.prototype = Original.prototype;
    window.EventTarget = EventTargetStandIn;
  }`] });
  await runSteps(page, [
    () => setFocused(false),
    () => { track('a', { tag: 't' }).onclick = () => __events.push('a:onclick'); },
    () => focusWindow(),
    () => track('b', { tag: 't' }),
    1,
  ]);
  assert.deepEqual(await history(page), {
    calls: ['send a', 'increment', 'close a', 'send b', 'increment'],
    events: ['a:show', 'a:click', 'a:onclick', 'b:show', 'a:close'],
  });
  const shape = await page.evaluate(() => {
    const notification = __byLabel.b;
    return [notification instanceof Notification, notification instanceof Node, typeof notification.appendChild,
            Object.keys(notification).length, notification.title];
  });
  assert.deepEqual(shape, [true, false, 'undefined', 10, 'B']);
  assert.deepEqual(page.__errors, []);
});

test('a failed withdrawal is reported on the console', async (t) => {
  const page = await openPage(t, { replies: { close_notification: { ok: false, error: 'Notification id must be 1-64 characters' } } });
  await runSteps(page, [
    () => {
      window.__warnings = [];
      console.warn = (...args) => __warnings.push(args.map(String).join(' '));
    },
    () => track('a'),
    () => __byLabel.a.close(),
    1,
  ]);
  assert.deepEqual(await page.evaluate(() => __warnings),
    ['[Kivo] Failed to withdraw notification: Notification id must be 1-64 characters']);
  assert.deepEqual((await history(page)).events, ['a:show', 'a:close']);
});
