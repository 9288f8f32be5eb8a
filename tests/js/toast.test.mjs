// The in-page toast: its place and look, its two timers and its click
// action, in headless Chromium with the recording fake bridge. Timers run on
// Playwright's fake clock, so no test waits in real time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, bridgeCalls } from './harness.mjs';

let browser;
let server;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/page', '<!doctype html><title>Page</title>' +
    '<script>window.__toastAtStart = typeof window.kivoToast;</script><body><p>Page</p></body>');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openToastPage(options = {}) {
  const page = await newPage(browser, { scripts: ['toast.js'], ...options });
  await page.clock.install();
  await page.goto(server.url('/page'));
  // The installed clock follows real time until it is paused; from here on
  // only the test moves it.
  await page.clock.pauseAt(Date.now() + 60_000);
  return page;
}

// The toasts in the body: the divs the toast script appended after the
// page's own paragraph.
function toasts(page) {
  return page.evaluate(() => [...document.body.children].filter((element) => element.tagName === 'DIV')
    .map((element) => ({ html: element.innerHTML, opacity: element.style.opacity,
                         transition: element.style.transition })));
}

test('kivoToast exists only once the document is ready', async () => {
  const page = await openToastPage();
  assert.deepEqual(await page.evaluate(() => [window.__toastAtStart, typeof window.kivoToast]),
    ['undefined', 'function']);
  await page.context().close();
});

test('a toast sits in the lower right corner as white text on a dark rounded box', async () => {
  const page = await openToastPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  const look = await page.evaluate(() => {
    kivoToast('Start downloading~');
    const toast = document.body.lastElementChild;
    const box = toast.getBoundingClientRect();
    const style = getComputedStyle(toast);
    const inline = toast.style;
    return {
      text: toast.textContent,
      right: window.innerWidth - box.right,
      bottom: window.innerHeight - box.bottom,
      height: box.height,
      inline: ['max-width', 'min-width', 'padding', 'height', 'line-height', 'color', 'text-align',
               'border-radius', 'position', 'bottom', 'right', 'z-index', 'background-color', 'font-size',
               'cursor']
        .map((name) => [name, inline.getPropertyValue(name)]),
      computed: [style.position, style.color, style.backgroundColor, style.textAlign, style.fontSize,
                 style.lineHeight, style.borderRadius, style.zIndex, style.paddingLeft, style.paddingRight,
                 style.paddingTop, style.cursor],
    };
  });
  assert.equal(look.text, 'Start downloading~');
  assert.equal(look.right, 28);
  assert.equal(look.bottom, 24);
  assert.equal(look.height, 32);
  assert.deepEqual(Object.fromEntries(look.inline), {
    'max-width': '60%', 'min-width': '80px', padding: '0px 12px', height: '32px', 'line-height': '32px',
    color: 'rgb(255, 255, 255)', 'text-align': 'center', 'border-radius': '8px', position: 'fixed',
    bottom: '24px', right: '28px', 'z-index': '999999', 'background-color': 'rgba(0, 0, 0, 0.8)',
    'font-size': '13px', cursor: '',
  });
  assert.deepEqual(look.computed, ['fixed', 'rgb(255, 255, 255)', 'rgba(0, 0, 0, 0.8)', 'center', '13px',
    '32px', '8px', '999999', '12px', '12px', '0px', 'auto']);
  await page.context().close();
});

test('markup in the message is rendered and two toasts share one place', async () => {
  const page = await openToastPage();
  const result = await page.evaluate(() => {
    kivoToast('<b>Saved</b> to <i>Downloads</i>');
    kivoToast('Second');
    const [first, second] = [...document.body.children].filter((element) => element.tagName === 'DIV');
    const place = (element) => {
      const box = element.getBoundingClientRect();
      return [box.right, box.bottom];
    };
    return { bold: first.querySelector('b')?.textContent, italic: first.querySelector('i')?.textContent,
             text: first.textContent, samePlace: place(first).join() === place(second).join() };
  });
  assert.deepEqual(result, { bold: 'Saved', italic: 'Downloads', text: 'Saved to Downloads', samePlace: true });
  await page.context().close();
});

// Each row: how the toast is shown, how long it stays fully visible.
test('a toast fades after 3000ms, or 6000ms with an action, and is gone 500ms later', async () => {
  const cases = [
    ['plain', () => kivoToast('Download failed~'), 3000],
    ['with action', () => kivoToast('Download successful, click to show in folder~', 'reveal_download'), 6000],
    ['empty action', () => kivoToast('Download failed~', ''), 3000],
  ];
  for (const [name, show, visibleMs] of cases) {
    const page = await openToastPage();
    await page.evaluate(show);
    await page.clock.runFor(visibleMs - 1);
    assert.deepEqual((await toasts(page)).map((toast) => toast.opacity), [''], `${name}: still shown`);
    await page.clock.runFor(1);
    const [fading] = await toasts(page);
    assert.equal(fading.opacity, '0', `${name}: fading`);
    assert.equal(fading.transition, 'transform 0.5s ease-in, opacity 0.5s ease-in', name);
    await page.clock.runFor(499);
    assert.equal((await toasts(page)).length, 1, `${name}: still fading`);
    await page.clock.runFor(1);
    assert.deepEqual(await toasts(page), [], `${name}: removed`);
    await page.context().close();
  }
});

test('the toast the app evaluates for a finished download runs its action on every click', async () => {
  const page = await openToastPage({ replies: { reveal_download: { ok: false, error: 'No download yet' } } });
  await page.evaluate('kivoToast("Download successful, click to show in folder~", "reveal_download");');
  const toast = page.locator('body > div');
  assert.equal(await toast.evaluate((element) => getComputedStyle(element).cursor), 'pointer');
  await toast.click();
  await toast.click();
  assert.deepEqual(await bridgeCalls(page), [
    { name: 'reveal_download', args: {} },
    { name: 'reveal_download', args: {} },
  ]);
  assert.equal(await toast.count(), 1);
  assert.deepEqual(page.__errors, []);
  await page.context().close();
});

test('a click on a toast without an action, or without a bridge, calls nothing', async () => {
  for (const [name, options, action] of [['no action', {}, undefined], ['no bridge', { bridge: false }, 'reveal_download']]) {
    const page = await openToastPage(options);
    await page.evaluate((action) => kivoToast('Download failed~', action), action);
    await page.locator('body > div').click();
    assert.deepEqual(await bridgeCalls(page), [], name);
    assert.deepEqual(page.__errors, [], name);
    await page.context().close();
  }
});
