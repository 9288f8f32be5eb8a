// Links that leave the app from inside frames: the subframe bridge in a frame
// of another origin, and the top page's receiver, which opens what frames
// forward with the system handler. The top page is served from 127.0.0.1,
// the app's own site; its frame comes from localhost, another site.
//
// The top page hands a frame link to the system only under the user's
// transient activation, one link per activation: a real click in the frame
// (which activates the top page too) or in the top page itself gives one.
//
// Frame messages arrive asynchronously, so a test that expects nothing to be
// opened first has the same window post a "sentinel" message: messages from
// one window to another arrive in the order they were posted, so once the
// top page has seen the sentinel it has routed everything posted before it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls } from './harness.mjs';

let browser;
let server;
let counter = 0;
const LINK_TYPE = 'kivo:frame-external-link';

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  for (const path of ['/elsewhere', '/app/other', '/login', '/sub/page', '/a', '/b', '/c']) {
    server.route(path, `<!doctype html><title>${path}</title>`);
  }
});

after(async () => {
  await browser.close();
  await server.close();
});

// Counts the sentinels that reach this window; installed by the top page.
const SENTINEL_COUNTER = `<script>
  window.__sentinels = 0;
  addEventListener('message', (event) => { if (event.data === 'sentinel') window.__sentinels += 1; });
</script>`;

// A frame page whose own listeners report the clicks they see and whose
// last window listener cancels every click, so the frame stays in place
// whatever is decided before it.
function framePage(body, head = '') {
  return `<!doctype html><html><head>${head}</head><body>${body}
<script>
  for (const anchor of document.querySelectorAll('a')) {
    anchor.addEventListener('click', () => console.log('frame saw ' + anchor.id));
  }
  window.addEventListener('click', (event) => event.preventDefault());
</script></body></html>`;
}

function route(html) {
  const path = `/frames/${++counter}`;
  server.route(path, html);
  return path;
}

async function openTop(t, { top, config = {}, waitUntil = 'load' }) {
  const path = route(top);
  const page = await newPage(browser, { config: pageConfig({ url: server.url('/'), ...config }) });
  t.after(() => page.context().close());
  await page.goto(server.url(path), { waitUntil });
  return page;
}

// A real click on the top page outside its frames: a new user activation,
// none of it spent yet.
async function activate(page) {
  await page.mouse.click(700, 500);
}

// A top page with one frame from localhost holding the given frame page.
async function openWithFrame(t, { frame, config = {}, frameHead = '' }) {
  const framePath = route(framePage(frame, frameHead));
  const page = await openTop(t, {
    config,
    top: `<!doctype html>${SENTINEL_COUNTER}<iframe id="child" src="${server.url(framePath, 'localhost')}"></iframe>`,
  });
  const child = page.frames().find((candidate) => candidate.url().includes(framePath));
  await child.waitForLoadState();
  return { page, child };
}

async function shellOpens(page) {
  return (await bridgeCalls(page)).filter((call) => call.name === 'shell.open')
    .map((call) => call.args.path);
}

// Posts a sentinel from the given frame or page and waits until the top page
// has received it.
async function settle(page, from = page) {
  const expected = await page.evaluate(() => window.__sentinels + 1);
  await from.evaluate(() => (window.opener && window.top === window ? window.opener : window.top)
    .postMessage('sentinel', '*'));
  await page.waitForFunction((count) => window.__sentinels >= count, expected);
}

function frameSaw(page) {
  return page.__console.filter((message) => message.text.startsWith('frame saw '))
    .map((message) => message.text.slice('frame saw '.length));
}

// Links inside the frame, relative ones resolved against the frame's base.
const frameLinkCases = () => [
  { name: 'an untargeted link to another site', attributes: { href: '/elsewhere' },
    forwarded: server.url('/elsewhere', 'localhost') },
  { name: 'a "_self" link', attributes: { href: '/elsewhere', target: '_self' },
    forwarded: server.url('/elsewhere', 'localhost') },
  { name: 'a "_blank" link', attributes: { href: '/elsewhere', target: '_blank' },
    forwarded: server.url('/elsewhere', 'localhost') },
  { name: 'a "_new" link', attributes: { href: '/elsewhere', target: '_new' },
    forwarded: server.url('/elsewhere', 'localhost') },
  { name: 'a link resolved against the frame\'s base element', attributes: { href: 'page' },
    forwarded: server.url('/sub/page', 'localhost') },
  { name: 'a mailto link, after the frame\'s own handlers', attributes: { href: 'mailto:team@example.com' },
    forwarded: 'mailto:team@example.com', seen: true },
  { name: 'a tel link the frame cancels', attributes: { href: 'tel:1', onclick: 'event.preventDefault()' },
    seen: true },
  { name: 'a link with a named target', attributes: { href: '/elsewhere', target: 'side' }, seen: true },
  { name: 'a link with a download attribute', attributes: { href: '/elsewhere', download: '' }, seen: true },
  { name: 'a script link', attributes: { href: 'javascript:void(0)' }, seen: true },
  { name: 'a fragment link', attributes: { href: ' #part' }, seen: true },
  { name: 'a link to the app\'s own site', attributes: { href: server.url('/app/other') }, seen: true },
  { name: 'a sign-in link', attributes: { href: '/login' }, seen: true },
  { name: 'a link with another scheme', attributes: { href: 'ftp://example.com/file' }, seen: true },
];

function anchors(cases) {
  return cases.map((testCase, index) => {
    const attributes = Object.entries(testCase.attributes)
      .map(([name, value]) => `${name}="${value}"`).join(' ');
    return `<a id="c${index}" ${attributes}>${testCase.name}</a>`;
  }).join('\n');
}

test('the subframe bridge forwards links that leave the app, before the frame sees them', async (t) => {
  const cases = frameLinkCases();
  const { page, child } = await openWithFrame(t, {
    frame: anchors(cases),
    frameHead: `<base href="${server.url('/sub/', 'localhost')}">`,
  });
  for (const [index, testCase] of cases.entries()) {
    await t.test(testCase.name, async () => {
      const opened = (await shellOpens(page)).length;
      const seen = frameSaw(page).length;
      await activate(page);
      await child.click(`#c${index}`);
      await settle(page, child);
      assert.deepEqual((await shellOpens(page)).slice(opened),
        testCase.forwarded ? [testCase.forwarded] : []);
      assert.deepEqual(frameSaw(page).slice(seen), testCase.seen ? [`c${index}`] : []);
    });
  }
});

test('forced internal navigation keeps frame links in the frame', async (t) => {
  const { page, child } = await openWithFrame(t, {
    config: { force_internal_navigation: true },
    frame: '<a id="c0" href="/elsewhere" target="_blank">x</a><a id="c1" href="mailto:a@b.c">m</a>',
  });
  await child.click('#c0');
  await child.click('#c1');
  assert.equal(await child.evaluate(() => window.open('/elsewhere') !== null), true);
  await settle(page, child);
  assert.deepEqual(await shellOpens(page), []);
  assert.deepEqual(frameSaw(page), ['c0', 'c1']);
});

// window.open inside the frame: null and forwarded, or the engine's popup.
const framePopupCases = () => [
  { args: ['/elsewhere'], forwarded: server.url('/elsewhere', 'localhost') },
  { args: ['/elsewhere', '_blank'], forwarded: server.url('/elsewhere', 'localhost') },
  { args: ['/elsewhere', '_BLANK', 'width=10'], forwarded: server.url('/elsewhere', 'localhost') },
  { args: ['/elsewhere', ''], forwarded: server.url('/elsewhere', 'localhost') },
  { args: ['mailto:team@example.com'], forwarded: 'mailto:team@example.com' },
  { args: ['/elsewhere', 'named'] },
  { args: [] },
  { args: [' '] },
  { args: ['about:blank'] },
  { args: ['#part'] },
  { args: ['/login'] },
  { args: ['/elsewhere', 'login'] },
  { args: [server.url('/app/other')] },
];

test('window.open in a frame forwards only unnamed popups that leave the app', async (t) => {
  const { page, child } = await openWithFrame(t, { frame: '' });
  for (const { args, forwarded } of framePopupCases()) {
    await t.test(JSON.stringify(args), async () => {
      const opened = (await shellOpens(page)).length;
      await activate(page);
      const returned = await child.evaluate((list) => {
        const popup = window.open(...list);
        if (popup === null) return 'null';
        const isWindow = popup.window === popup;
        popup.close();
        return isWindow ? 'popup' : typeof popup;
      }, args);
      await settle(page, child);
      assert.equal(returned, forwarded ? 'null' : 'popup');
      assert.deepEqual((await shellOpens(page)).slice(opened), forwarded ? [forwarded] : []);
    });
  }
});

test('window.open in a frame with "_self" navigates the frame itself', async (t) => {
  const { page, child } = await openWithFrame(t, { frame: '' });
  await child.evaluate((url) => { window.open(url, '_self'); }, server.url('/elsewhere', 'localhost'));
  await child.waitForURL(server.url('/elsewhere', 'localhost'));
  assert.equal(page.url().startsWith(server.url('/frames/')), true);
  await settle(page, child);
  assert.deepEqual(await shellOpens(page), []);
});

test('a link in a nested frame is opened by the top page', async (t) => {
  const grandPath = route(framePage('<a id="deep" href="' + server.url('/elsewhere', 'localhost') + '">x</a>'));
  const { page } = await openWithFrame(t, {
    frame: `<iframe src="${server.url(grandPath)}"></iframe>`,
  });
  const grandchild = page.frames().find((frame) => frame.url().includes(grandPath));
  await grandchild.waitForLoadState();
  await grandchild.click('#deep');
  await settle(page, grandchild);
  assert.deepEqual(await shellOpens(page), [server.url('/elsewhere', 'localhost')]);
});

// Messages a descendant frame posts by hand, and what the top page does.
const receiverCases = () => [
  { data: { type: LINK_TYPE, url: 'https://example.org/x' }, opened: ['https://example.org/x'] },
  { data: { type: LINK_TYPE, url: 'mailto:a@b.c' }, opened: ['mailto:a@b.c'] },
  { data: { type: LINK_TYPE, url: 'tel:+1' }, opened: ['tel:+1'] },
  { data: { type: LINK_TYPE, url: 'javascript:alert(1)' }, opened: [] },
  { data: { type: LINK_TYPE, url: 'file:///etc/passwd' }, opened: [] },
  { data: { type: LINK_TYPE, url: 'data:text/html,x' }, opened: [] },
  { data: { type: LINK_TYPE, url: '/relative' }, opened: [], error: true },
  { data: { type: LINK_TYPE, url: 5 }, opened: [] },
  { data: { type: 'other', url: 'https://example.org/x' }, opened: [] },
  { data: 'https://example.org/x', opened: [] },
  // The top page's own tests: its own site and sign-in pages stay in.
  { data: { type: LINK_TYPE, url: 'http://127.0.0.1/any' }, opened: [] },
  { data: { type: LINK_TYPE, url: 'https://accounts.google.com/o/oauth2' }, opened: [] },
];

test('the top page opens only checked frame links', async (t) => {
  const { page, child } = await openWithFrame(t, { frame: '' });
  for (const { data, opened, error } of receiverCases()) {
    await t.test(JSON.stringify(data), async () => {
      const before = (await shellOpens(page)).length;
      const errors = page.__console.filter((message) => message.type === 'error').length;
      await activate(page);
      await child.evaluate((message) => window.top.postMessage(message, '*'), data);
      await settle(page, child);
      assert.deepEqual((await shellOpens(page)).slice(before), opened);
      const logged = page.__console.filter((message) => message.type === 'error').slice(errors)
        .map((message) => message.text);
      assert.deepEqual(logged.map((text) => text.startsWith('[Kivo] Failed to route frame link: TypeError')),
        error ? [true] : []);
    });
  }
});

test('forced internal navigation drops every frame link', async (t) => {
  const { page, child } = await openWithFrame(t, { frame: '', config: { force_internal_navigation: true } });
  await activate(page);
  await child.evaluate((type) => window.top.postMessage({ type, url: 'https://example.org/' }, '*'), LINK_TYPE);
  await settle(page, child);
  assert.deepEqual(await shellOpens(page), []);
});

test('frame link messages from the top window itself are ignored', async (t) => {
  const page = await openTop(t, { top: `<!doctype html>${SENTINEL_COUNTER}` });
  await activate(page);
  await page.evaluate((type) => window.postMessage({ type, url: 'https://example.org/' }, '*'), LINK_TYPE);
  await settle(page);
  assert.deepEqual(await shellOpens(page), []);
});

test('frame link messages between a popup and its opener are ignored', async (t) => {
  const page = await openTop(t, {
    config: { new_window: true },
    top: `<!doctype html>${SENTINEL_COUNTER}`,
  });
  const popupPath = route(`<!doctype html>${SENTINEL_COUNTER}`);
  const [popup] = await Promise.all([
    page.waitForEvent('popup'),
    page.evaluate((url) => { window.__popup = window.open(url, 'p'); }, server.url(popupPath)),
  ]);
  await popup.waitForLoadState();
  await activate(popup);
  await popup.evaluate((type) => window.opener.postMessage({ type, url: 'https://example.org/a' }, '*'),
    LINK_TYPE);
  await settle(page, popup);
  await activate(page);
  await page.evaluate((type) => window.__popup.postMessage({ type, url: 'https://example.org/b' }, '*'),
    LINK_TYPE);
  await page.evaluate(() => window.__popup.postMessage('sentinel', '*'));
  await popup.waitForFunction(() => window.__sentinels >= 1);
  assert.deepEqual(await shellOpens(page), []);
  assert.deepEqual(await shellOpens(popup), []);
});

// A top page whose document-ready handler waits for a slow script, which the
// server sends only after the page's own listener has seen `count` frame
// links arrive; before that, `beforeRelease` runs in the page. The page is
// returned as soon as its frames have loaded, while it is still waiting.
async function openSlowTop(t, { frames, count, beforeRelease = '' }) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const id = ++counter;
  server.route(`/release/${id}`, () => { release(); return ''; });
  server.route(`/slow/${id}.js`, async () => {
    await released;
    return { headers: { 'Content-Type': 'text/javascript' }, body: 'window.__slowDone = true;' };
  });
  const framePaths = frames.map((body) => route(framePage(body)));
  const framesHtml = framePaths.map((path, index) =>
    `<iframe id="f${index}" src="${server.url(path, 'localhost')}"></iframe>`).join('');
  const page = await openTop(t, {
    waitUntil: 'commit',
    top: `<!doctype html><html><head>
<script>
  let links = 0;
  addEventListener('message', (event) => {
    if (!event.data || event.data.type !== '${LINK_TYPE}') return;
    links += 1;
    if (links < ${count}) return;
    ${beforeRelease}
    fetch('/release/${id}');
  });
</script></head><body>${framesHtml}
<script src="/slow/${id}.js"></script>
</body></html>`,
  });
  const children = [];
  for (const path of framePaths) {
    let child;
    while (!(child = page.frames().find((frame) => frame.url().includes(path)))) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await child.waitForLoadState();
    children.push(child);
  }
  return { page, children };
}

async function slowPageDone(page) {
  await page.waitForFunction(() => window.__slowDone === true);
  await page.waitForLoadState('domcontentloaded');
}

test('frame links that arrive before the page is ready follow the same rule', async (t) => {
  const post = (url) => `top.postMessage({ type: '${LINK_TYPE}', url: '${url}' }, '*');`;
  const { page, children } = await openSlowTop(t, {
    count: 15,
    frames: [
      // Posted at load, without any click: never opened.
      `<a id="link" href="/a">a</a><script>${post('https://example.org/unasked')} window.open('/b');</script>`,
      `<a id="gone" href="/c">c</a><script>${post('https://example.org/unasked-too')}</script>`,
    ],
    // The second frame is removed while its link waits, so that link is
    // dropped when the queue is drained.
    beforeRelease: `document.getElementById('f1').remove();`,
  });
  // One click in each frame: each activation admits the clicked link and
  // nothing the frame posts with it.
  const [first, second] = children;
  await first.evaluate(() => document.getElementById('link').addEventListener('pointerdown', () => {
    for (let n = 0; n < 10; n += 1) window.open('/spam-' + n);
  }));
  await first.click('#link');
  await activate(page);
  await second.click('#gone');
  await slowPageDone(page);
  // The first frame's first message after the click was the first spam link.
  assert.deepEqual(await shellOpens(page), [server.url('/spam-0', 'localhost')]);
});

test('frame links still waiting when the page is hidden are dropped', async (t) => {
  const { page, children } = await openSlowTop(t, {
    count: 1,
    frames: ['<a id="link" href="/a">a</a>'],
    beforeRelease: `dispatchEvent(new PageTransitionEvent('pagehide'));`,
  });
  await children[0].click('#link');
  await slowPageDone(page);
  assert.deepEqual(await shellOpens(page), []);
});

test('a frame posting links without a click opens nothing; one click opens one', async (t) => {
  const { page, child } = await openWithFrame(t, {
    frame: `<a id="link" href="${server.url('/elsewhere', 'localhost')}">x</a>
<script>
  for (let n = 0; n < 100; n += 1) {
    top.postMessage({ type: '${LINK_TYPE}', url: 'https://example.org/' + n }, '*');
    window.open('/spam-' + n);
  }
</script>`,
  });
  await settle(page, child);
  assert.deepEqual(await shellOpens(page), []);
  await child.click('#link');
  assert.equal(await page.evaluate(() => navigator.userActivation.isActive), true);
  // The rest of the same activation opens nothing more.
  for (let n = 0; n < 20; n += 1) {
    await child.evaluate((type) => top.postMessage({ type, url: 'tel:1' }, '*'), LINK_TYPE);
  }
  await settle(page, child);
  assert.deepEqual(await shellOpens(page), [server.url('/elsewhere', 'localhost')]);
});
