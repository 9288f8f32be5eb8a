// Browser keys of the top page: navigation, zoom with the remembered level,
// scrolling, window keys, F11 fullscreen, and the platform tests behind
// them. Keys are pressed through the browser's input pipeline (Playwright's
// keyboard), so the page sees them as the user's own (isTrusted).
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

function callNames(calls) {
  return calls.map((call) => (call.args === null ? call.name : `${call.name} ${JSON.stringify(call.args)}`));
}

// Each row: keys pressed (Playwright's notation), the platform, and the
// bridge calls that must follow. Web shortcuts act on key release.
test('web shortcuts by key, modifiers and platform', async (t) => {
  const cases = [
    ['linux', 'Control+BracketLeft', ['webview_navigate {"action":"back"}']],
    ['linux', 'Control+BracketRight', ['webview_navigate {"action":"forward"}']],
    ['linux', 'Control+KeyR', ['webview_navigate {"action":"reload"}']],
    ['linux', 'Control+Shift+KeyR', []],
    ['linux', 'Control+Equal', ['set_zoom {"percent":110}']],
    ['linux', 'Control+Shift+Equal', ['set_zoom {"percent":110}']],
    ['linux', 'Control+Alt+Equal', ['set_zoom {"percent":110}']],
    ['linux', 'Control+Minus', ['set_zoom {"percent":90}']],
    ['linux', 'Control+Digit0', ['set_zoom {"percent":100}']],
    ['linux', 'Equal', []],
    ['linux', 'Meta+Equal', []],
    ['linux', 'Control+KeyZ', []],
    ['windows', 'Control+Equal', ['set_zoom {"percent":110}']],
    ['windows', 'Control+BracketLeft', ['webview_navigate {"action":"back"}']],
    ['mac', 'Control+Equal', []],
    ['mac', 'Meta+Equal', []],
    ['mac', 'Meta+KeyR', []],
  ];
  const pages = {};
  for (const [platform, keys, expected] of cases) {
    pages[platform] ??= await openPage(t, { platform });
    const page = pages[platform];
    await resetRecords(page);
    await page.keyboard.press(keys);
    assert.deepEqual(callNames(await bridgeCalls(page)), expected, `${platform} ${keys}`);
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

test('a web shortcut acts once, when its key is released, however long it is held', async (t) => {
  const page = await openPage(t);
  await page.keyboard.down('Control');
  await page.keyboard.down('Equal');
  await page.keyboard.down('Equal');
  await page.keyboard.down('Equal');
  assert.deepEqual(await bridgeCalls(page), []);
  await page.keyboard.up('Equal');
  await page.keyboard.up('Control');
  assert.deepEqual(callNames(await bridgeCalls(page)), ['set_zoom {"percent":110}']);
});

// Each row: the stored level before, the key, the level sent, the level stored.
test('zoom steps of 10 between 30 and 200 from the stored level', async (t) => {
  const cases = [
    [null, 'Control+Equal', 110, '110%'],
    ['195%', 'Control+Equal', 200, '200%'],
    ['200%', 'Control+Equal', 200, '200%'],
    ['35%', 'Control+Minus', 30, '30%'],
    ['30%', 'Control+Minus', 30, '30%'],
    ['250%', 'Control+Minus', 240, '240%'],
    ['250%', 'Control+Equal', 200, '200%'],
    ['112.5%', 'Control+Equal', 122.5, '122.5%'],
    ['large', 'Control+Equal', 110, '110%'],
    ['', 'Control+Minus', 90, '90%'],
    ['150%', 'Control+Digit0', 100, '100%'],
  ];
  const page = await openPage(t);
  for (const [stored, keys, sent, expectedStored] of cases) {
    await resetRecords(page, stored);
    await page.keyboard.press(keys);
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
  await page.keyboard.press('Control+Equal');
  await page.keyboard.press('Control+Equal');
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

test('navigation falls back to the page history when the command fails', async (t) => {
  const cases = [
    ['command fails', { webview_navigate: { ok: false, error: 'no' } }, 'keys'],
    ['command succeeds', {}, 'second'],
  ];
  // The page bridge is fixed for the document's life: it cannot be gone at
  // call time, and without it the keys are not installed at all.
  for (const [name, replies, expected] of cases) {
    const page = await openPage(t, { replies });
    await page.goto(server.url('/second'));
    await Promise.all([
      expected === 'keys' ? page.waitForURL('**/keys') : Promise.resolve(),
      page.keyboard.press('Control+BracketLeft'),
    ]);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.ok(page.url().endsWith('/' + expected), `${name}: ${page.url()}`);
  }
});

// Each row: platform, keys, the bridge calls, whether the page's own
// window listener still saw the key (it runs before the app's).
test('window and Alt shortcuts by key, modifiers and platform', async (t) => {
  const cases = [
    ['linux', 'Control+KeyW', ['window.close {}']],
    ['linux', 'Control+W', ['window.close {}']],
    ['linux', 'Control+Shift+KeyW', []],
    ['linux', 'Control+Alt+KeyW', []],
    ['linux', 'Control+KeyQ', ['quit_app {}']],
    ['linux', 'Control+KeyL', []],
    ['linux', 'Alt+ArrowLeft', ['webview_navigate {"action":"back"}']],
    ['linux', 'Alt+ArrowRight', ['webview_navigate {"action":"forward"}']],
    ['linux', 'Alt+Shift+ArrowLeft', []],
    ['linux', 'Control+Alt+ArrowLeft', []],
    ['linux', 'KeyW', []],
    ['windows', 'Control+KeyQ', ['quit_app {}']],
    ['windows', 'Alt+ArrowLeft', ['webview_navigate {"action":"back"}']],
    ['mac', 'Control+KeyW', []],
    ['mac', 'Meta+KeyW', []],
    ['mac', 'Alt+ArrowLeft', []],
  ];
  const pages = {};
  for (const [platform, keys, expected] of cases) {
    pages[platform] ??= await openPage(t, { platform });
    const page = pages[platform];
    await resetRecords(page);
    await page.keyboard.press(keys);
    assert.deepEqual(callNames(await bridgeCalls(page)), expected, `${platform} ${keys}`);
  }
});

test('Ctrl+L copies the page address, through the hidden field when the clipboard API refuses', async (t) => {
  for (const refuse of [false, true]) {
    const page = await openPage(t);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin() });
    await page.evaluate(() => history.replaceState(null, '', '/keys?copied#here'));
    await page.evaluate((refuse) => {
      navigator.clipboard.writeText('before');
      if (refuse) navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    }, refuse);
    await page.keyboard.press('Control+KeyL');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), server.url('/keys?copied#here'),
      refuse ? 'refused' : 'clipboard API');
    assert.equal(await page.evaluate(() => document.querySelectorAll('textarea').length), 0);
  }
});

test('a page that cancels the key keeps it, and a held Ctrl+W closes once', async (t) => {
  const page = await openPage(t);
  await page.evaluate(() => {
    document.addEventListener('keydown', (event) => {
      if (event.key === 'l' || event.key === 'ArrowLeft') event.preventDefault();
    });
  });
  await page.keyboard.press('Control+KeyL');
  await page.keyboard.press('Alt+ArrowLeft');
  assert.deepEqual(await bridgeCalls(page), []);

  await page.keyboard.down('Control');
  for (let press = 0; press < 4; press += 1) await page.keyboard.down('KeyW');
  await page.keyboard.up('KeyW');
  await page.keyboard.up('Control');
  assert.deepEqual(callNames(await bridgeCalls(page)), ['window.close {}']);
});

test('disabled web shortcuts turn off the navigation, zoom, window and fullscreen keys', async (t) => {
  const page = await openPage(t, { config: { disabled_web_shortcuts: true } });
  for (const keys of ['Control+Equal', 'Control+KeyR', 'Control+KeyW', 'Control+KeyQ', 'Alt+ArrowLeft', 'F11']) {
    await page.keyboard.press(keys);
  }
  assert.deepEqual(await bridgeCalls(page), []);
  assert.ok((await page.evaluate(() => window.__seen)).includes('document F11'));
});

// Each row: what the window answers to isFullscreen, and the calls that
// follow a real F11 press.
test('F11 toggles the window fullscreen and the page never sees it', async (t) => {
  for (const [answer, value] of [[false, true], [true, false]]) {
    const page = await openPage(t, { replies: { 'window.isFullscreen': { ok: true, value: answer } } });
    await page.keyboard.press('F11');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await bridgeCalls(page), [
      { name: 'window.isFullscreen', args: {} },
      { name: 'window.setFullscreen', args: { value } },
    ]);
    assert.deepEqual(await page.evaluate(() => window.__seen), []);
  }
});

test('F11 is left to the page when untrusted, held, on macOS or without the bridge', async (t) => {
  const linux = await openPage(t);
  await linux.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F11', bubbles: true })));
  assert.deepEqual(await bridgeCalls(linux), [], 'untrusted');

  await linux.keyboard.down('F11');
  await linux.keyboard.down('F11');
  await linux.keyboard.up('F11');
  await linux.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual((await bridgeCalls(linux)).map((call) => call.name),
    ['window.isFullscreen', 'window.setFullscreen'], 'held');
  assert.deepEqual(await linux.evaluate(() => window.__seen),
    ['document F11', 'window F11', 'document F11', 'window F11'], 'the repeat reaches the page');

  const mac = await openPage(t, { platform: 'mac' });
  await mac.keyboard.press('F11');
  assert.deepEqual(await bridgeCalls(mac), [], 'macOS');
  assert.deepEqual(await mac.evaluate(() => window.__seen), ['document F11', 'window F11']);

  const windowless = await openPage(t, { bridge: false });
  await windowless.keyboard.press('F11');
  assert.deepEqual(await bridgeCalls(windowless), [], 'no bridge');
  assert.deepEqual(await windowless.evaluate(() => window.__seen), ['document F11', 'window F11']);
});

test('F11 leaves the page\'s own fullscreen instead of changing the window', async (t) => {
  const page = await openPage(t);
  assert.equal(await page.evaluate(async () => {
    await document.getElementById('top').requestFullscreen();
    return document.fullscreenElement.id;
  }), 'top');
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement === null);
  assert.deepEqual(await bridgeCalls(page), [{ name: 'window.isFullscreen', args: {} }]);
});

test('a failed fullscreen toggle is a console warning', async (t) => {
  const page = await openPage(t, { replies: { 'window.isFullscreen': { ok: false, error: 'no window' } } });
  await page.keyboard.press('F11');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.deepEqual(page.__console.filter((message) => message.type === 'warning').map((message) => message.text),
    ['[Kivo] Failed to toggle native fullscreen: no window']);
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
