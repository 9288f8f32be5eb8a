// The style layer of the top page: the style injector with and without a
// Content Security Policy that blocks inline styles, the style script's
// global and per-site CSS, and the drag strip of windows without a title
// bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls, SCRIPTS_DIR } from './harness.mjs';
import { PLATFORMS, MAC_USER_AGENT, emulatePlatform } from './emulation.mjs';

let browser;
let server;

const BLOCKING_CSP = "default-src 'self'; style-src 'self'; script-src 'self' 'unsafe-eval'";
const PAGE = '<!doctype html><title>Styles</title><body><p id="text">text</p></body>';

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/open', PAGE);
  server.route('/strict', { headers: { 'Content-Security-Policy': BLOCKING_CSP }, body: PAGE });
  server.route('/own-strip', '<!doctype html><body><div id="kivo-top-dom" style="height:20px">own</div></body>');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(t, { path = '/open', config = {}, scripts = null, platform = 'linux', userAgent = null,
                             replies = {} } = {}) {
  const page = await newPage(browser, { config: pageConfig(config), scripts, replies,
                                        expose: STYLE_ROWS });
  t.after(() => page.context().close());
  await emulatePlatform(page, { platform: PLATFORMS[platform], userAgent });
  await page.goto(server.url(path));
  return page;
}

// Injects CSS in the page and describes what the injector returned.
function inject(page, css, id) {
  return page.evaluate(([css, id]) => {
    const result = window.__KIVO_INJECT_STYLE__(css, id);
    window.__results = window.__results || [];
    window.__results.push(result);
    return {
      kind: result instanceof HTMLStyleElement ? 'element' : result instanceof CSSStyleSheet ? 'sheet' : String(result),
      index: window.__results.indexOf(result),
      connected: result instanceof HTMLStyleElement ? result.isConnected : null,
      applied: result instanceof HTMLStyleElement ? result.sheet !== null : null,
    };
  }, [css, id]);
}

function textColor(page) {
  return page.evaluate(() => getComputedStyle(document.getElementById('text')).color);
}

test('without a policy, the injector adds one style element per id, and the first CSS wins', async (t) => {
  const page = await openPage(t, { scripts: ['style_injection.js'] });
  assert.deepEqual(await inject(page, '#text { color: rgb(1, 2, 3); }', 'first'),
    { kind: 'element', index: 0, connected: true, applied: true });
  assert.deepEqual(await inject(page, '#text { color: rgb(9, 9, 9); }', 'first'),
    { kind: 'element', index: 0, connected: true, applied: true });
  assert.equal(await textColor(page), 'rgb(1, 2, 3)');
  await inject(page, '@import url("/nothing.css"); p { margin: 0 }');
  await inject(page, 'p { padding: 0 }');
  const styles = await page.evaluate(() => [...document.head.querySelectorAll('style')]
    .map((style) => [style.id, style.textContent]));
  assert.deepEqual(styles, [
    ['first', '#text { color: rgb(1, 2, 3); }'],
    ['', '@import url("/nothing.css"); p { margin: 0 }'],
    ['', 'p { padding: 0 }'],
  ]);
  // A style the page removed comes back with the next call.
  await page.evaluate(() => document.getElementById('first').remove());
  assert.deepEqual(await inject(page, '#text { color: rgb(4, 5, 6); }', 'first'),
    { kind: 'element', index: 4, connected: true, applied: true });
  assert.equal(await textColor(page), 'rgb(4, 5, 6)');
});

test('under a policy that blocks inline styles, the CSS is adopted as a constructed sheet', async (t) => {
  const page = await openPage(t, { path: '/strict', scripts: ['style_injection.js'] });
  assert.deepEqual(await inject(page, '#text { color: rgb(1, 2, 3); }', 'strict'),
    { kind: 'sheet', index: 0, connected: null, applied: null });
  assert.equal(await textColor(page), 'rgb(1, 2, 3)');
  assert.deepEqual(await inject(page, '#text { color: rgb(9, 9, 9); }', 'strict'),
    { kind: 'sheet', index: 0, connected: null, applied: null });
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('style').length,
    document.adoptedStyleSheets.length]), [0, 1]);
  assert.equal(await textColor(page), 'rgb(1, 2, 3)');

  // A sheet the page dropped from its adopted sheets is adopted afresh.
  await page.evaluate(() => { document.adoptedStyleSheets = []; });
  assert.deepEqual(await inject(page, '#text { color: rgb(4, 5, 6); }', 'strict'),
    { kind: 'sheet', index: 2, connected: null, applied: null });
  assert.equal(await textColor(page), 'rgb(4, 5, 6)');
  // A page that keeps its own sheets keeps them, before the injected ones.
  const order = await page.evaluate(() => {
    const own = new CSSStyleSheet();
    document.adoptedStyleSheets = [own, ...document.adoptedStyleSheets];
    window.__KIVO_INJECT_STYLE__('p { margin: 0 }', 'more');
    return document.adoptedStyleSheets.map((sheet) => (sheet === own ? 'own' : 'injected'));
  });
  assert.deepEqual(order, ['own', 'injected', 'injected']);
});

// Each row: CSS under the blocking policy, and whether the injector keeps
// the inert element (the CSS holds an @import rule) or adopts a sheet.
test('@import rules however spelled keep the inert element; lookalikes do not', async (t) => {
  const cases = [
    ['@import url("/a.css");', 'element'],
    ['@IMPORT "a.css";', 'element'],
    ['p { margin: 0 } @import "a.css";', 'element'],
    ['p{}@import "a.css";', 'element'],
    ['@media screen { @import "a.css"; }', 'element'],
    ['@\\69mport "a.css";', 'element'],
    ['@\\49 mport "a.css";', 'element'],
    ['@\\000069mport "a.css";', 'element'],
    ['@im\\port "a.css";', 'element'],
    ['/* note */ @import "a.css";', 'element'],
    ['p::after { content: "x" } @import "a.css";', 'element'],
    ['/* @import "a.css"; */ p { margin: 0 }', 'sheet'],
    ['/* unterminated @import "a.css";', 'sheet'],
    ['p::after { content: "@import a.css" }', 'sheet'],
    ["p::after { content: '\\'@import' }", 'sheet'],
    ['\\@import "a.css";', 'sheet'],
    ['@imports x {}', 'sheet'],
    ['@import-x {}', 'sheet'],
    ['@\\0 import "a.css";', 'sheet'],
    ['@\\110000mport "a.css";', 'sheet'],
    ['@media print { p { margin: 0 } }', 'sheet'],
    ['p { margin: 0 }', 'sheet'],
  ];
  const page = await openPage(t, { path: '/strict', scripts: ['style_injection.js'] });
  for (const [css, expected] of cases) {
    const result = await inject(page, css);
    assert.equal(result.kind, expected, css);
    if (expected === 'element') assert.deepEqual([result.connected, result.applied], [true, false], css);
  }
});

test('a second run of the injection script keeps the injector already present', async (t) => {
  const page = await openPage(t, { scripts: ['style_injection.js'] });
  const source = readFileSync(path.join(SCRIPTS_DIR, 'style_injection.js'), 'utf8');
  const kept = await page.evaluate((source) => {
    const first = window.__KIVO_INJECT_STYLE__;
    (0, eval)(source);
    const pageOwn = function pageOwn() {};
    window.__KIVO_INJECT_STYLE__ = pageOwn;
    (0, eval)(source);
    return [window.__KIVO_INJECT_STYLE__ === pageOwn, typeof first];
  }, source);
  assert.deepEqual(kept, [true, 'function']);
});

// The rows of the style script as the page sees them.
const STYLE_ROWS = ['globalContentCSS', 'dragBarCSS', 'siteStyles'];
function styleRows(page) {
  return page.evaluate(() => ({
    global: globalContentCSS,
    dragBar: dragBarCSS,
    rows: siteStyles.map((row) => ({ hosts: row.hosts, content: row.content || '', immersive: row.immersive || '' })),
  }));
}

// Every host a test visits is answered by the test itself.
async function openHost(t, page, hostname) {
  await page.goto(`http://${hostname}/`);
  return page.evaluate(() => ({
    content: document.getElementById('kivo-content-style')?.textContent ?? null,
    padding: document.getElementById('kivo-top-padding-style')?.textContent ?? null,
    strip: document.getElementById('kivo-top-dom') !== null,
  }));
}

test('each site row applies to its hosts and their subdomains, and another site gets none', async (t) => {
  const page = await newPage(browser, { config: pageConfig({ hide_title_bar: true }), expose: STYLE_ROWS });
  t.after(() => page.context().close());
  await emulatePlatform(page, { platform: PLATFORMS.mac, userAgent: MAC_USER_AGENT });
  await page.context().route(/^http:\/\/[^/]*\/$/, (route) => route.fulfill({ contentType: 'text/html', body: PAGE }));
  await page.goto(server.url('/open'));
  const { global, dragBar, rows } = await styleRows(page);
  assert.equal(rows.length, 13);
  assert.equal(global, 'html::-webkit-scrollbar { display: none !important; }\n');
  for (const [index, row] of rows.entries()) {
    assert.ok(row.hosts.length === 1 || row.hosts.length === 2, `row ${index + 1}`);
    assert.ok(row.content !== '' || row.immersive !== '', `row ${index + 1} has CSS`);
    for (const host of row.hosts) {
      for (const hostname of [host, `sub.${host}`]) {
        const seen = await openHost(t, page, hostname);
        assert.deepEqual(seen, { content: global + row.content, padding: row.immersive + dragBar, strip: true },
          `row ${index + 1}: ${hostname}`);
      }
      // The same letters without a dot make another site.
      const lookalike = await openHost(t, page, `not${host}`);
      assert.deepEqual(lookalike, { content: global, padding: dragBar, strip: true }, `not${host}`);
    }
  }
  assert.deepEqual(await openHost(t, page, 'example.org'), { content: global, padding: dragBar, strip: true });
});

// Each row: platform, user agent, the window entry, whether the strip
// exists, and what "kivo-top-padding-style" holds (null: no such style).
test('the drag strip and its CSS follow the immersive header', async (t) => {
  const cases = [
    ['windows', null, { hide_window_decorations: true }, true, 'drag bar only'],
    ['windows', null, { hide_window_decorations: false, hide_title_bar: true }, false, null],
    ['linux', null, { hide_window_decorations: true }, true, 'drag bar only'],
    ['linux', null, { hide_title_bar: true }, false, null],
    ['mac', MAC_USER_AGENT, { hide_title_bar: true }, true, 'site CSS and drag bar'],
    ['mac', MAC_USER_AGENT, { hide_window_decorations: true }, false, null],
    // The site padding follows the user agent, the strip the platform.
    ['mac', null, { hide_title_bar: true }, true, 'drag bar only'],
  ];
  for (const [platform, userAgent, config, strip, padding] of cases) {
    const page = await newPage(browser, { config: pageConfig(config), expose: STYLE_ROWS });
    t.after(() => page.context().close());
    await emulatePlatform(page, { platform: PLATFORMS[platform], userAgent });
    await page.context().route('http://x.com/', (route) => route.fulfill({ contentType: 'text/html', body: PAGE }));
    await page.context().route('http://grok.com/', (route) => route.fulfill({ contentType: 'text/html', body: PAGE }));
    await page.goto(server.url('/open'));
    const { dragBar, rows } = await styleRows(page);
    const seen = await openHost(t, page, 'grok.com');
    const name = `${platform} ${userAgent ? 'Mac UA' : ''} ${JSON.stringify(config)}`;
    assert.equal(seen.strip, strip, name);
    const grok = rows.find((row) => row.hosts.includes('grok.com'));
    const expected = padding === null ? null : padding === 'drag bar only' ? dragBar : grok.immersive + dragBar;
    assert.equal(seen.padding, expected, name);
    if (strip) {
      const box = await page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('kivo-top-dom'));
        return [style.position, style.top, style.height, style.cursor, style.zIndex, style.userSelect,
                document.getElementById('kivo-top-dom').getBoundingClientRect().width === window.innerWidth];
      });
      assert.deepEqual(box, ['fixed', '0px', '20px', 'grab', '99999', 'none', true], name);
    }
  }
});

test('the style script adds its own style elements without the injector', async (t) => {
  const page = await openPage(t, { scripts: ['style.js'], config: { hide_window_decorations: true } });
  const styles = await page.evaluate(() => [...document.head.querySelectorAll('style')].map((style) => style.id));
  // Without the event script there is no immersive-header test, so only the
  // content style.
  assert.deepEqual(styles, ['kivo-content-style']);
});

test('the drag strip drags the window on a primary press and toggles fullscreen on a double click', async (t) => {
  const page = await openPage(t, { config: { hide_window_decorations: true },
                                   replies: { 'window.isFullscreen': { ok: true, value: false } } });
  const strip = page.locator('#kivo-top-dom');
  await strip.dispatchEvent('touchstart');
  await page.mouse.move(200, 10);
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  assert.deepEqual((await bridgeCalls(page)).map((call) => call.name), ['window.startDragging'], 'touch, right press');

  await page.evaluate(() => { window.__kivoCalls.length = 0; });
  await page.mouse.dblclick(200, 10);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(await bridgeCalls(page), [
    { name: 'window.startDragging', args: {} },
    { name: 'window.isFullscreen', args: {} },
    { name: 'window.setFullscreen', args: { value: true } },
  ]);

  // With a page element in document fullscreen, the double click leaves it.
  await page.evaluate(async () => {
    window.__kivoCalls.length = 0;
    await document.getElementById('text').requestFullscreen();
  });
  await page.evaluate(() => document.getElementById('kivo-top-dom')
    .dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitForFunction(() => document.fullscreenElement === null);
  assert.deepEqual((await bridgeCalls(page)).map((call) => call.name), ['window.isFullscreen']);
});

test('a strip the page brings itself gets the drag listeners without an immersive header', async (t) => {
  const page = await openPage(t, { path: '/own-strip' });
  await page.click('#kivo-top-dom');
  assert.deepEqual((await bridgeCalls(page)).map((call) => call.name), ['window.startDragging']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#kivo-top-dom').length), 1);
  assert.equal(await page.evaluate(() => document.getElementById('kivo-top-padding-style')), null);
});
