// The page side of the browser keys: the app window takes navigation,
// reload, zoom, find, the window keys and F11 itself (for every key the page
// did not cancel), so the script leaves them alone; it keeps the zoom steps
// with the remembered level (window.kivoZoom, which the window's zoom keys
// call), the scroll keys, and the platform tests. Keys are pressed through
// the browser's input pipeline (Playwright's keyboard), so the page sees
// them as the user's own (isTrusted).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls } from './harness.mjs';
import { PLATFORMS, emulatePlatform, overridePlatformInPage } from './emulation.mjs';

let browser;
let server;

// A tall page whose own listeners report the keydowns they see (target
// and window, bubble phase) to window.__seen.
const PAGE = `<!doctype html><title>Keys</title>
<body style="margin:0"><div id="top">top</div><div style="height:5000px"></div><p id="end">end</p>
<script>
  window.__seen = [];
  document.addEventListener('keydown', (event) => window.__seen.push('document ' + event.key));
  window.addEventListener('keydown', (event) => window.__seen.push('window ' + event.key));
</script></body>`;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/keys', PAGE);
  server.route('/second', PAGE);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(t, { config = {}, platform = 'linux', replies = {}, bridge = true,
                             path = '/keys', host = '127.0.0.1', stored = null } = {}) {
  const page = await newPage(browser, { config: pageConfig(config), replies, bridge,
                                        expose: ['isNonMacDesktop', 'normalizeZoomPercent', 'setZoom', 'zoomIn'] });
  t.after(() => page.context().close());
  await emulatePlatform(page, { platform: PLATFORMS[platform] });
  if (stored !== null) {
    await page.addInitScript((value) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('htmlZoom', value);
        sessionStorage.setItem('seeded', '1');
      }
    }, stored);
  }
  await page.goto(server.url(path, host));
  return page;
}

async function resetRecords(page, stored = null) {
  await page.evaluate((stored) => {
    window.__kivoCalls.length = 0;
    window.__seen.length = 0;
    if (stored === null) localStorage.removeItem('htmlZoom');
    else localStorage.setItem('htmlZoom', stored);
  }, stored);
}

// The page sees every one of the window's keys, uncancelled, and the
// script makes no call for it: the window acts on it once, by itself.
test('the script leaves the app window\'s keys to the window', async (t) => {
  const keys = ['Control+BracketLeft', 'Control+BracketRight', 'Control+KeyR', 'Control+Shift+KeyR', 'F5',
    'Shift+F5', 'Control+Equal', 'Control+Shift+Equal', 'Control+Minus', 'Control+Digit0', 'Control+KeyW',
    'Control+KeyQ', 'Control+KeyL', 'Alt+ArrowLeft', 'Alt+ArrowRight', 'F11'];
  for (const platform of ['linux', 'windows']) {
    const page = await openPage(t, { platform });
    await page.evaluate(() => {
      window.__prevented = [];
      window.addEventListener('keydown', (event) => window.__prevented.push(event.defaultPrevented));
    });
    for (const key of keys) await page.keyboard.press(key);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await bridgeCalls(page), [], platform);
    const seen = await page.evaluate(() => window.__seen.filter((entry) => entry.startsWith('window ')));
    assert.deepEqual(seen.filter((entry) => !/Control|Shift|Alt/.test(entry)).length, keys.length, platform);
    assert.ok((await page.evaluate(() => window.__prevented)).every((value) => value === false), platform);
    assert.equal(page.url(), server.url('/keys'), platform);
  }
});

test('Ctrl with an arrow key scrolls to the end or the top; on macOS Command does', async (t) => {
  for (const [platform, modifier] of [['linux', 'Control'], ['windows', 'Control'], ['mac', 'Meta']]) {
    const page = await openPage(t, { platform });
    await page.keyboard.press(`${modifier}+ArrowDown`);
    const bottom = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
    assert.equal(await page.evaluate(() => window.scrollY), bottom, `${platform} down`);
    await page.evaluate(() => window.scrollTo(0, 1234));
    await page.keyboard.press(`${modifier}+ArrowUp`);
    assert.equal(await page.evaluate(() => window.scrollY), 0, `${platform} up`);
  }
});

// Each row: the stored level before, the step of window.kivoZoom that the
// window's zoom key calls, the level sent, the level stored.
test('zoom steps of 10 between 30 and 200 from the stored level', async (t) => {
  const cases = [
    [null, 'zoomIn', 110, '110%'],
    ['195%', 'zoomIn', 200, '200%'],
    ['200%', 'zoomIn', 200, '200%'],
    ['35%', 'zoomOut', 30, '30%'],
    ['30%', 'zoomOut', 30, '30%'],
    ['250%', 'zoomOut', 240, '240%'],
    ['250%', 'zoomIn', 200, '200%'],
    ['112.5%', 'zoomIn', 122.5, '122.5%'],
    ['large', 'zoomIn', 110, '110%'],
    ['', 'zoomOut', 90, '90%'],
    ['150%', 'reset', 100, '100%'],
  ];
  const page = await openPage(t);
  for (const [stored, keys, sent, expectedStored] of cases) {
    await resetRecords(page, stored);
    await page.evaluate((step) => window.kivoZoom[step](), keys);
    assert.deepEqual(await bridgeCalls(page), [{ name: 'set_zoom', args: { percent: sent } }], `${stored} ${keys}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('htmlZoom')), expectedStored, `${stored} ${keys}`);
  }
});

test('normalizeZoomPercent and setZoom without the bridge', async (t) => {
  const page = await openPage(t);
  const normalized = await page.evaluate(() => [125, '125%', '80.5%', ' 90 %', 'x', '', null, undefined,
    Infinity, NaN, '1e2%'].map(normalizeZoomPercent));
  assert.deepEqual(normalized, [125, 125, 80.5, 90, 100, 100, 100, 100, 100, 100, 100]);

  // Without the bridge the level is only stored; the web view keeps its zoom.
  const bridgeless = await openPage(t, { bridge: false });
  const stored = await bridgeless.evaluate(() => {
    setZoom(140);
    zoomIn();
    return localStorage.getItem('htmlZoom');
  });
  assert.equal(stored, '150%');
  assert.deepEqual(await bridgeCalls(bridgeless), []);
});

// Each row: the configured zoom, the level stored before the load, the
// level sent at load (none: no command) and the level stored after it.
test('the default zoom at load: the stored level wins, then the configured one', async (t) => {
  const cases = [
    [100, null, null, null],
    [0, null, null, null],
    [125, null, 125, '125%'],
    [250, null, 250, '250%'],
    [125, '90%', 90, '90%'],
    [100, '140%', 140, '140%'],
    [125, 'abc', 100, '100%'],
  ];
  for (const [zoom, stored, sent, after] of cases) {
    const page = await openPage(t, { config: { zoom }, stored });
    const expected = sent === null ? [] : [{ name: 'set_zoom', args: { percent: sent } }];
    assert.deepEqual(await bridgeCalls(page), expected, `zoom ${zoom}, stored ${stored}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('htmlZoom')), after, `zoom ${zoom}, stored ${stored}`);
  }
});

test('the zoom level is kept per origin across loads', async (t) => {
  const page = await openPage(t);
  await page.evaluate(() => { kivoZoom.zoomIn(); kivoZoom.zoomIn(); });
  await page.goto(server.url('/second'));
  assert.deepEqual(await bridgeCalls(page), [{ name: 'set_zoom', args: { percent: 120 } }]);
  await page.goto(server.url('/second', 'localhost'));
  assert.deepEqual(await bridgeCalls(page), []);
});

test('a storage the origin may not use stops only the default zoom', async (t) => {
  const page = await newPage(browser, { config: pageConfig({ zoom: 150 }) });
  t.after(() => page.context().close());
  await page.addInitScript(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
  });
  await page.goto(server.url('/keys'));
  assert.ok(page.__console.some((message) => message.type === 'log' &&
    message.text.startsWith('[Kivo] Failed to apply the default zoom:')));
  // The steps after it still ran: the input-method Enter guard keeps the
  // key of a composition from the page's own listeners.
  const seen = await page.evaluate(() => {
    const target = document.getElementById('top');
    const keys = [];
    target.addEventListener('keydown', (event) => keys.push(event.key));
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Process', bubbles: true }));
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    return keys;
  });
  assert.deepEqual(seen, ['a']);
});

test('disabled web shortcuts turn off the scroll keys and the zoom API', async (t) => {
  const page = await openPage(t, { config: { disabled_web_shortcuts: true } });
  await page.evaluate(() => window.scrollTo(0, 1234));
  await page.keyboard.press('Control+ArrowUp');
  assert.equal(await page.evaluate(() => window.scrollY), 1234);
  assert.equal(await page.evaluate(() => typeof window.kivoZoom), 'undefined');
  const enabled = await openPage(t);
  assert.deepEqual(await enabled.evaluate(() => Object.keys(window.kivoZoom)), ['zoomIn', 'zoomOut', 'reset']);
});

// The drag strip's double click switches the window's fullscreen.
test('a failed fullscreen toggle is a console warning', async (t) => {
  const page = await openPage(t, { config: { hide_window_decorations: true },
                                   replies: { 'window.isFullscreen': { ok: false, error: 'no window' } } });
  await page.dblclick('#kivo-top-dom');
  // The refusal travels the bridge's port and back, and the console event
  // reaches the test after that: wait for it, a bounded while.
  const warnings = () => page.__console.filter((message) => message.type === 'warning').map((message) => message.text);
  for (let i = 0; i < 100 && warnings().length === 0; i++) await page.waitForTimeout(20);
  assert.deepEqual(warnings(), ['[Kivo] Failed to toggle native fullscreen: no window']);
  assert.deepEqual(page.__errors, []);
});

// Each row: user-agent data platform, navigator.platform, user agent, the
// platform text, whether it is a non-Mac desktop, and which entry field
// makes the header immersive there. Only the boolean true counts.
test('desktop platform, non-Mac desktop and immersive header', async (t) => {
  const linuxUa = 'Mozilla/5.0 (X11; Linux x86_64)';
  const macUa = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)';
  const cases = [
    [null, 'Linux x86_64', linuxUa, 'Linux x86_64', true, 'hide_window_decorations'],
    [null, 'Win32', linuxUa, 'Win32', true, 'hide_window_decorations'],
    [null, 'MacIntel', linuxUa, 'MacIntel', false, 'hide_title_bar'],
    ['macOS', 'Linux x86_64', linuxUa, 'macOS', false, 'hide_title_bar'],
    ['Windows', 'MacIntel', linuxUa, 'Windows', true, 'hide_window_decorations'],
    [null, '', macUa, macUa, false, 'hide_title_bar'],
    [null, '', linuxUa, linuxUa, true, 'hide_window_decorations'],
    [null, 'FreeBSD amd64', linuxUa, 'FreeBSD amd64', false, 'hide_window_decorations'],
  ];
  const values = [[true, 'true'], [false, 'false'], ['true', '"true"'], [1, '1'], [undefined, 'missing']];
  const page = await openPage(t);
  for (const [userAgentData, platform, userAgent, expectedPlatform, nonMac, field] of cases) {
    const result = await page.evaluate(({ override, options, values }) => {
      (0, eval)(`(${override})`)(options);
      const headers = {};
      for (const [titleBar, titleBarLabel] of values) {
        for (const [decorations, decorationsLabel] of values) {
          headers[`${titleBarLabel}/${decorationsLabel}`] =
            hasImmersiveHeader({ hide_title_bar: titleBar, hide_window_decorations: decorations });
        }
      }
      const config = window.kivoConfig;
      window.kivoConfig = { hide_title_bar: true, hide_window_decorations: true };
      const fromConfig = hasImmersiveHeader();
      delete window.kivoConfig;
      const withoutConfig = hasImmersiveHeader();
      window.kivoConfig = config;
      return { platform: getDesktopPlatform(), nonMac: isNonMacDesktop(), headers, fromConfig, withoutConfig,
               withNull: hasImmersiveHeader(null) };
    }, { override: overridePlatformInPage.toString(), options: { platform, userAgent, userAgentData }, values });
    const name = `${userAgentData}/${platform}/${userAgent}`;
    assert.equal(result.platform, expectedPlatform, name);
    assert.equal(result.nonMac, nonMac, name);
    const expected = {};
    for (const [, titleBarLabel] of values) {
      for (const [, decorationsLabel] of values) {
        expected[`${titleBarLabel}/${decorationsLabel}`] =
          (field === 'hide_title_bar' ? titleBarLabel : decorationsLabel) === 'true';
      }
    }
    assert.deepEqual(result.headers, expected, name);
    assert.deepEqual([result.fromConfig, result.withoutConfig, result.withNull], [true, false, false], name);
  }
});
