// Link routing and popups in the top page, with the whole bundle as the app
// injects it: the anchor router, the protocol-link route, the window.open
// replacement, sign-in navigation and the input-method Enter guard.
//
// The test pages are served from 127.0.0.1, the app's own site; localhost is
// another site. Opening with the system handler is observed through the fake
// bridge's shell.open calls, navigation through the page's URL, and who saw a
// click through the page's own listeners, which report to the console.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls } from './harness.mjs';

let browser;
let server;
let counter = 0;
let INTERNAL;
let EXTERNAL;
let SIGN_IN;
let EXTERNAL_SIGN_IN;
const APPLE_SIGN_IN = 'https://appleid.apple.com/auth/authorize?client_id=x';
const AUTH_POPUP_FEATURES = 'width=1200,height=800,scrollbars=yes,resizable=yes';

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  INTERNAL = server.url('/app/other');
  EXTERNAL = server.url('/elsewhere', 'localhost');
  SIGN_IN = server.url('/login');
  EXTERNAL_SIGN_IN = server.url('/oauth2/authorize', 'localhost');
  for (const path of ['/app/other', '/elsewhere', '/login', '/oauth2/authorize', '/pic.png']) {
    server.route(path, `<!doctype html><title>${path}</title>`);
  }
  server.route('/files/report.pdf', { headers: { 'Content-Type': 'application/pdf' }, body: '%PDF-1.4' });
});

after(async () => {
  await browser.close();
  await server.close();
});

function attribute(value) {
  return String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;');
}

// A link with a child element, from { href, target, download, onclick }.
function linkHtml(link) {
  if (typeof link === 'string') return link;
  const attributes = Object.entries(link)
    .map(([name, value]) => `${name}="${attribute(value)}"`).join(' ');
  return `<a id="link" ${attributes}>link <span id="inner">text</span></a>`;
}

// The page's own window.open wrapper is installed before the document is
// ready, so it is what the router saves as the built-in: it records each
// call and answers as the test asks, with a stand-in popup, a refusal or the
// engine's real popup. The page's own click listeners, in the bubble phase
// on the link, its ancestor, the document and window, report what they saw.
function routingPage({ link = '', body = '', head = '' } = {}) {
  return `<!doctype html><html><head>${head}
<script>
  window.__opened = [];
  window.__openMode = 'fake';
  window.__fakePopup = { fake: true };
  const engineOpen = window.open;
  window.open = function (url, name, specs) {
    window.__opened.push([url, name, specs]);
    if (window.__openMode === 'refuse') return null;
    if (window.__openMode === 'fake') return window.__fakePopup;
    return engineOpen.call(window, url, name, specs);
  };
</script></head><body>
<div id="outer">${linkHtml(link)}</div>${body}
<script>
  const report = (where) => (event) => console.log('seen ' + where + ' ' + event.defaultPrevented);
  const anchor = document.getElementById('link');
  if (anchor) anchor.addEventListener('click', report('link'));
  document.getElementById('outer').addEventListener('click', report('ancestor'));
  document.addEventListener('click', report('document'));
  window.addEventListener('click', report('window'));
</script></body></html>`;
}

// Opens a routing page at the given path with the given configuration and,
// when asked, a Windows desktop platform.
async function openPage(t, { config = {}, path = `/routing/${++counter}`, platform, bridge = true,
                             ...page } = {}) {
  server.route(new URL(path, 'http://x').pathname, routingPage(page));
  const tab = await newPage(browser, {
    config: pageConfig({ url: server.url('/'), ...config }),
    bridge,
  });
  t.after(() => tab.context().close());
  if (platform) {
    await tab.addInitScript((name) => {
      Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => ({ platform: name }) });
    }, platform);
  }
  // Sign in with Apple is answered locally; the tests never leave the machine.
  if (JSON.stringify(page).includes(APPLE_SIGN_IN)) {
    await tab.context().route('https://appleid.apple.com/**',
      (route) => route.fulfill({ contentType: 'text/html', body: '<title>apple</title>' }));
  }
  await tab.goto(server.url(path));
  return tab;
}

function seenBy(page) {
  return page.__console.filter((message) => message.text.startsWith('seen '))
    .map((message) => message.text.slice('seen '.length));
}

function seenByAll(prevented) {
  return ['link', 'ancestor', 'document', 'window'].map((where) => `${where} ${prevented}`);
}

async function shellOpens(page) {
  return (await bridgeCalls(page)).filter((call) => call.name === 'shell.open')
    .map((call) => call.args.path);
}

// expect: seen (the page's listeners, in order); shell (URLs opened with the
// system handler); navigates (the top page's next URL); popup (a new window's
// URL); frame (a named frame's next URL); downloadFile (the download_file
// arguments); webDownload (the URL the web view downloads itself); logged.
const anchorCases = () => [
  {
    name: 'an untargeted link to another site opens in the system browser, unseen by the page',
    link: { href: EXTERNAL },
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'a click on an element inside a link is routed as the link',
    link: { href: EXTERNAL }, click: '#inner',
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'a "_self" link to another site opens in the system browser',
    link: { href: EXTERNAL, target: '_self' },
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'a "_blank" link to another site opens in the system browser',
    link: { href: EXTERNAL, target: '_blank' },
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'modifier keys play no part',
    link: { href: EXTERNAL, target: '_blank' }, modifiers: ['Control', 'Shift'],
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'an untargeted internal link is left to the page and the web view',
    link: { href: INTERNAL },
    expect: { seen: seenByAll(false), navigates: INTERNAL },
  },
  {
    name: 'a "_blank" internal link stays in this web view without new windows',
    link: { href: INTERNAL, target: '_blank' },
    expect: { seen: seenByAll(false), navigates: INTERNAL },
  },
  {
    name: 'a "_blank" internal link raises a new-window request with new windows',
    config: { new_window: true },
    link: { href: INTERNAL, target: '_blank' },
    expect: { seen: seenByAll(false), popup: INTERNAL, shell: [] },
  },
  {
    name: 'a "_new" internal link opens in the system browser; the page sees the cancelled click',
    link: { href: INTERNAL, target: '_new' },
    expect: { seen: seenByAll(true), shell: [INTERNAL] },
  },
  {
    name: 'a "_new" link to another site opens in the system browser',
    link: { href: EXTERNAL, target: '_new' },
    expect: { seen: seenByAll(true), shell: [EXTERNAL] },
  },
  {
    name: 'forced internal navigation: a "_blank" link to another site navigates in place',
    config: { force_internal_navigation: true },
    link: { href: EXTERNAL, target: '_blank' },
    expect: { seen: [], navigates: EXTERNAL },
  },
  {
    name: 'forced internal navigation: a "_new" link navigates in place',
    config: { force_internal_navigation: true },
    link: { href: EXTERNAL, target: '_new' },
    expect: { seen: [], navigates: EXTERNAL },
  },
  {
    name: 'forced internal navigation: an untargeted link to another site follows its default',
    config: { force_internal_navigation: true },
    link: { href: EXTERNAL },
    expect: { seen: seenByAll(false), navigates: EXTERNAL },
  },
  {
    name: 'a sign-in link navigates in place',
    link: { href: SIGN_IN },
    expect: { seen: [], navigates: SIGN_IN, logged: `[Kivo] Handling OAuth navigation in-app: ${SIGN_IN}` },
  },
  {
    name: 'a "_blank" sign-in link on another site navigates in place',
    link: { href: EXTERNAL_SIGN_IN, target: '_blank' },
    expect: { seen: [], navigates: EXTERNAL_SIGN_IN },
  },
  {
    name: 'a sign-in link with a download attribute navigates in place',
    link: { href: SIGN_IN, download: 'file.pdf' },
    expect: { seen: [], navigates: SIGN_IN },
  },
  {
    name: 'a sign-in link navigates in place on Linux even with new windows',
    config: { new_window: true },
    link: { href: SIGN_IN, target: '_blank' },
    expect: { seen: [], navigates: SIGN_IN },
  },
  {
    name: 'an Apple sign-in link with new windows is tried as a popup first',
    config: { new_window: true },
    link: { href: APPLE_SIGN_IN },
    expect: { seen: [], shell: [], opened: [[APPLE_SIGN_IN, '_blank', AUTH_POPUP_FEATURES]] },
  },
  {
    name: 'an Apple sign-in link whose popup is refused navigates in place',
    config: { new_window: true }, openMode: 'refuse',
    link: { href: APPLE_SIGN_IN },
    expect: { seen: [], navigates: APPLE_SIGN_IN },
  },
  {
    name: 'a sign-in link with new windows on Windows opens a popup',
    config: { new_window: true }, platform: 'Windows',
    link: { href: SIGN_IN },
    expect: { seen: [], shell: [], opened: [[SIGN_IN, '_blank', AUTH_POPUP_FEATURES]] },
  },
  ...['#', ' #part ', 'javascript:void(0)', ' JavaScript:void(0)', 'java\tscript:void(0)'].map((href) => ({
    name: `a link to ${JSON.stringify(href)} is never routed`,
    link: { href },
    expect: { seen: seenByAll(false), shell: [] },
  })),
  {
    name: 'a link without an address is left alone',
    link: '<a id="link" target="_blank">link <span id="inner">text</span></a>',
    expect: { seen: seenByAll(false), shell: [] },
  },
  {
    name: 'a mailto link is opened by the protocol route after the page saw it',
    link: { href: 'mailto:team@example.com' },
    expect: { seen: seenByAll(false), shell: ['mailto:team@example.com'] },
  },
  {
    name: 'a tel link that the page cancels stays with the page',
    link: { href: 'tel:+4930123', onclick: 'event.preventDefault()' },
    expect: { seen: seenByAll(true), shell: [] },
  },
  {
    name: 'a file link on another site is fetched by the app',
    link: { href: server.url('/files/report.pdf', 'localhost') },
    expect: {
      seen: [], shell: [],
      downloadFile: { url: server.url('/files/report.pdf', 'localhost'), filename: 'report.pdf' },
    },
  },
  {
    name: 'a download attribute names the file',
    link: { href: `${EXTERNAL}?id=7`, download: 'notes.txt', target: '_self' },
    expect: { seen: [], shell: [], downloadFile: { url: `${EXTERNAL}?id=7`, filename: 'notes.txt' } },
  },
  {
    name: 'an empty download attribute leaves an ordinary link to another site',
    link: { href: EXTERNAL, download: '' },
    expect: { seen: [], shell: [EXTERNAL] },
  },
  {
    name: 'a same-origin file is downloaded by the web view once, its helper anchor unrouted',
    link: { href: server.url('/files/report.pdf') },
    // The page sees only the helper anchor's click, on the document and
    // window, with its default action, the download, left to the web view.
    expect: { seen: ['document false', 'window false'], shell: [],
              webDownload: server.url('/files/report.pdf') },
  },
  {
    name: 'a data URL download is left to the web view',
    link: { href: 'data:text/plain,hello', download: 'hello.txt' },
    expect: { seen: seenByAll(false), shell: [], webDownload: 'data:text/plain,hello' },
  },
  {
    name: 'an image on another site is shown by the web view',
    link: { href: server.url('/pic.png', 'localhost') },
    expect: { seen: seenByAll(false), navigates: server.url('/pic.png', 'localhost') },
  },
  {
    name: 'a link into a named frame is the page\'s own layout',
    link: { href: EXTERNAL, target: 'side' }, body: '<iframe name="side"></iframe>',
    expect: { seen: seenByAll(false), frame: EXTERNAL, shell: [] },
  },
];

test('anchor router', async (t) => {
  for (const testCase of anchorCases()) {
    await t.test(testCase.name, async (t) => {
      const { expect } = testCase;
      const page = await openPage(t, testCase);
      await page.evaluate((mode) => { window.__openMode = mode; }, testCase.openMode || 'fake');
      const popup = expect.popup ? page.waitForEvent('popup') : null;
      const download = expect.webDownload ? page.waitForEvent('download') : null;
      const frame = expect.frame
        ? page.waitForEvent('framenavigated', (f) => f !== page.mainFrame() && f.url() === expect.frame)
        : null;
      await page.click(testCase.click || '#link', { modifiers: testCase.modifiers });
      if (expect.navigates) {
        await page.waitForURL(expect.navigates);
      } else {
        if (expect.shell) assert.deepEqual(await shellOpens(page), expect.shell);
        if (expect.opened) assert.deepEqual(await page.evaluate(() => window.__opened), expect.opened);
        const downloads = (await bridgeCalls(page)).filter((call) => call.name === 'download_file');
        assert.deepEqual(downloads.map((call) => ({ url: call.args.params.url,
                                                    filename: call.args.params.filename })),
                         expect.downloadFile ? [expect.downloadFile] : []);
      }
      if (popup) await (await popup).waitForURL(expect.popup);
      if (download) assert.equal((await download).url(), expect.webDownload);
      if (frame) await frame;
      assert.deepEqual(seenBy(page), expect.seen);
      if (expect.logged) assert.ok(page.__console.some((message) => message.text === expect.logged));
      assert.deepEqual(page.__errors, []);
    });
  }
});

test('a "_blank" internal link keeps its rewritten target when the page routes it itself', async (t) => {
  const page = await openPage(t, {
    link: { href: INTERNAL, target: '_blank', onclick: 'event.preventDefault()' },
  });
  await page.click('#link');
  assert.equal(await page.evaluate(() => document.getElementById('link').target), '_self');
  assert.equal(page.url(), server.url(`/routing/${counter}`));
  assert.deepEqual(await shellOpens(page), []);
});

// expect: returns ('popup': what the saved window.open gave, 'window': the
// top window, 'null', 'engine popup'); opened (the saved window.open's
// calls); shell; location (right after the call); navigates.
const popupCases = () => [
  { name: 'no URL opens a blank popup', args: [],
    expect: { returns: 'popup', opened: [['about:blank', undefined, undefined]] } },
  { name: 'an empty URL opens a blank popup', args: ['', 'w', 'width=10'],
    expect: { returns: 'popup', opened: [['about:blank', 'w', 'width=10']] } },
  { name: 'a URL of blanks opens a blank popup', args: ['  \t'],
    expect: { returns: 'popup', opened: [['about:blank', undefined, undefined]] } },
  { name: 'about:blank with a query opens as given', args: ['about:blank?x=1'],
    expect: { returns: 'popup', opened: [['about:blank?x=1', undefined, undefined]] } },
  { name: 'about:blank in capitals with a fragment opens as given', args: [' ABOUT:BLANK#y ', 'n'],
    expect: { returns: 'popup', opened: [[' ABOUT:BLANK#y ', 'n', undefined]] } },
  { name: 'a blank popup is the engine\'s own window', args: [], openMode: 'engine',
    expect: { returns: 'engine popup' } },
  { name: 'a fragment-only URL moves the top page to the fragment', args: [' #part'],
    expect: { returns: 'window', opened: [], shell: [], location: '#part' } },
  { name: 'a script URL goes to the saved window.open unchanged', args: ['javascript:void(0)', 'x'],
    expect: { returns: 'popup', opened: [['javascript:void(0)', 'x', undefined]] } },
  { name: 'a script URL disguised with a tab goes to the saved window.open unchanged',
    args: ['java\tscript:void(0)'],
    expect: { returns: 'popup', opened: [['java\tscript:void(0)', undefined, undefined]], shell: [] } },
  { name: 'a URL to another site opens in the system browser', args: [EXTERNAL, 'n', 'width=1'],
    expect: { returns: 'null', opened: [], shell: [EXTERNAL] } },
  { name: 'a URL object is routed by its text', args: [EXTERNAL], asUrlObject: true,
    expect: { returns: 'null', opened: [], shell: [EXTERNAL] } },
  { name: 'forced internal navigation hands another site to the saved window.open',
    config: { force_internal_navigation: true }, args: [EXTERNAL, 'n', 'width=1'],
    expect: { returns: 'popup', opened: [[EXTERNAL, 'n', 'width=1']], shell: [] } },
  { name: 'an internal URL navigates in place without new windows', args: [INTERNAL, 'n'],
    expect: { returns: 'window', opened: [], shell: [], navigates: INTERNAL } },
  { name: 'an internal URL goes to the saved window.open with new windows',
    config: { new_window: true }, args: [INTERNAL, 'n', 'width=1'],
    expect: { returns: 'popup', opened: [[INTERNAL, 'n', 'width=1']], shell: [] } },
  { name: 'a relative URL is resolved against origin and path, not the base or the query',
    config: { new_window: true }, path: '/dir/page?q=1#h', head: '<base href="/elsewhere/">',
    args: ['next?b=2'],
    expect: { returns: 'popup', opened: [[server.url('/dir/next?b=2'), undefined, undefined]] } },
  { name: 'a query-only URL drops the current query',
    config: { new_window: true }, path: '/dir/page?q=1', args: ['?x=1'],
    expect: { returns: 'popup', opened: [[server.url('/dir/page?x=1'), undefined, undefined]] } },
  { name: 'a relative sign-in URL navigates in place on Linux', path: '/dir/page?q=1', args: ['../login'],
    expect: { returns: 'window', opened: [], shell: [], navigates: SIGN_IN } },
  { name: 'a sign-in window name keeps another site in the app', args: [EXTERNAL, 'login'],
    expect: { returns: 'window', opened: [], shell: [], navigates: EXTERNAL } },
  { name: 'an Apple sign-in popup is tried as a popup first', args: [APPLE_SIGN_IN, 'x', 'width=1'],
    expect: { returns: 'popup', opened: [[APPLE_SIGN_IN, 'x', 'width=1']], shell: [] } },
  { name: 'the Apple window name resolves a relative URL for the popup',
    path: '/dir/page?q=1', args: ['apple-start', 'AppleAuthentication'],
    expect: { returns: 'popup', opened: [[server.url('/dir/apple-start'), 'AppleAuthentication', undefined]] } },
  { name: 'a refused Apple sign-in popup navigates in place', openMode: 'refuse', args: [APPLE_SIGN_IN],
    expect: { returns: 'window', opened: [[APPLE_SIGN_IN, undefined, undefined]], navigates: APPLE_SIGN_IN } },
  { name: 'a sign-in popup on Windows opens as a popup', platform: 'Windows',
    args: [SIGN_IN, 'auth', 'width=1'],
    expect: { returns: 'popup', opened: [[SIGN_IN, 'auth', 'width=1']], shell: [] } },
  { name: 'a refused sign-in popup on Windows navigates in place', platform: 'Windows', openMode: 'refuse',
    args: [SIGN_IN],
    expect: { returns: 'window', opened: [[SIGN_IN, undefined, undefined]], navigates: SIGN_IN } },
  { name: 'a URL that cannot be resolved goes to the saved window.open unchanged', args: ['http://[oops'],
    expect: { returns: 'popup', opened: [['http://[oops', undefined, undefined]], shell: [] } },
];

test('window.open replacement', async (t) => {
  for (const testCase of popupCases()) {
    await t.test(testCase.name, async (t) => {
      const { expect } = testCase;
      const page = await openPage(t, testCase);
      const result = await page.evaluate(({ args, asUrlObject, mode }) => {
        window.__openMode = mode;
        if (asUrlObject) args[0] = new URL(args[0]);
        const returned = window.open(...args);
        let kind = typeof returned;
        if (returned === null) kind = 'null';
        else if (returned === window) kind = 'window';
        else if (returned === window.__fakePopup) kind = 'popup';
        else if (returned && returned.window === returned) {
          kind = 'engine popup';
          returned.close();
        }
        return { returns: kind, opened: window.__opened, location: location.href };
      }, { args: testCase.args, asUrlObject: testCase.asUrlObject, mode: testCase.openMode || 'fake' });
      assert.equal(result.returns, expect.returns);
      if (expect.opened) assert.deepEqual(result.opened, expect.opened);
      if (expect.location) assert.equal(result.location, page.url().split('#')[0] + expect.location);
      if (expect.navigates) {
        await page.waitForURL(expect.navigates);
      } else if (expect.shell) {
        // Calls reach the bridge a moment after they are made; a page that
        // navigates away takes its calls with it, so only a page that stays
        // is asked.
        const shell = (await bridgeCalls(page)).filter((call) => call.name === 'shell.open')
          .map((call) => call.args.path);
        assert.deepEqual(shell, expect.shell);
      }
      assert.deepEqual(page.__errors, []);
    });
  }
});

test('a refused shell open is logged and nothing else happens', async (t) => {
  const page = await openPage(t, { link: { href: EXTERNAL } });
  await page.evaluate(() => { window.__kivoReplies['shell.open'] = { ok: false, error: 'no handler' }; });
  // The bridge's answer comes in a task of its own, which may run after a
  // later round trip of the test: the test waits for the logged line.
  const failed = page.waitForEvent('console', (message) => message.text().startsWith('[Kivo]'));
  await page.click('#link');
  await failed;
  await page.evaluate(() => 0);
  const logged = () => page.__console.filter((message) => message.type === 'error')
    .map((message) => message.text);
  assert.deepEqual(logged(), [`[Kivo] Failed to open URL with shell: ${EXTERNAL} no handler`]);
  assert.deepEqual(page.__errors, []);
});

test('blob and data URLs are never given to the system handler', async (t) => {
  const page = await openPage(t, {});
  const result = await page.evaluate(() => {
    const blob = URL.createObjectURL(new Blob(['x']));
    return [window.open(blob), window.open('data:text/plain,x'), blob];
  });
  assert.deepEqual(result.slice(0, 2), [null, null]);
  assert.deepEqual(await shellOpens(page), []);
  const warnings = page.__console.filter((message) => message.type === 'warning')
    .map((message) => message.text);
  assert.deepEqual(warnings, [
    `[Kivo] Cannot open special URL with shell: ${result[2]}`,
    '[Kivo] Cannot open special URL with shell: data:text/plain,x',
  ]);
});

test('without the page bridge, links and popups are not routed', async (t) => {
  const page = await openPage(t, { bridge: false, link: { href: EXTERNAL, target: '_self' } });
  const opened = await page.evaluate((url) => [window.open(url) === window.__fakePopup, window.__opened],
    EXTERNAL);
  assert.deepEqual(opened, [true, [[EXTERNAL, undefined, undefined]]]);
  await page.click('#link');
  await page.waitForURL(EXTERNAL);
  assert.deepEqual(seenBy(page), seenByAll(false));
});

test('the input-method Enter guard hides composing keys from the page\'s handlers', async (t) => {
  const page = await openPage(t, { body: '<input id="field">' });
  const cases = [
    { key: 'Enter', keyCode: 229, hidden: true },
    { key: 'Process', keyCode: 229, hidden: true },
    { key: 'Process', keyCode: 0, hidden: true },
    { key: 'Enter', keyCode: 13, hidden: false },
    { key: 'a', keyCode: 229, hidden: false },
  ];
  for (const { key, keyCode, hidden } of cases) {
    const result = await page.evaluate(({ key, keyCode }) => {
      const field = document.getElementById('field');
      const seen = [];
      const onField = () => seen.push('field');
      const onWindow = () => seen.push('window');
      field.addEventListener('keydown', onField);
      window.addEventListener('keydown', onWindow);
      const notCancelled = field.dispatchEvent(new KeyboardEvent('keydown',
        { key, keyCode, bubbles: true, cancelable: true }));
      field.removeEventListener('keydown', onField);
      window.removeEventListener('keydown', onWindow);
      return { seen, notCancelled };
    }, { key, keyCode });
    assert.deepEqual(result, { seen: hidden ? [] : ['field', 'window'], notCancelled: true },
      `${key} ${keyCode}`);
  }
});
