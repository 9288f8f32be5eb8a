// The theme script: the page's explicit light or dark theme reported to the
// window through update_theme_mode, first 500 ms after the document is
// ready, then 200 ms after the last of a burst of changes, and at once when
// the system scheme changes. Timers run on Playwright's fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, bridgeCalls } from './harness.mjs';

let browser;
let server;
let counter = 0;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page with the given attributes on its root and body elements.
async function openPage(t, { html = '', body = '', bridge = true } = {}) {
  const path = `/theme/${++counter}`;
  server.route(path, `<!doctype html><html ${html}><head><title>Theme</title></head>` +
    `<body ${body}><div id="child"></div></body></html>`);
  const page = await newPage(browser, { scripts: ['theme.js'], bridge });
  t.after(() => page.context().close());
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.goto(server.url(path));
  return page;
}

async function reports(page) {
  return (await bridgeCalls(page)).map((call) => {
    assert.equal(call.name, 'update_theme_mode');
    return call.args.mode;
  });
}

// Each row: root attributes, body attributes, the report 500 ms after the
// document is ready (null: none).
test('the explicit theme of the page, reported once 500 ms after the document is ready', async (t) => {
  const cases = [
    ['class="dark"', '', 'dark'],
    ['', 'class="main dark"', 'dark'],
    ['data-theme="dark"', '', 'dark'],
    ['', 'data-theme="light"', 'light'],
    ['class="light"', '', 'light'],
    ['style="color-scheme: dark"', '', 'dark'],
    ['style="color-scheme: light"', '', 'light'],
    ['', 'style="color-scheme: dark"', null],
    ['style="color-scheme: light dark"', '', null],
    ['class="dark light"', '', 'dark'],
    ['class="light"', 'data-theme="dark"', 'dark'],
    ['class="darker"', 'data-theme="Dark"', null],
    ['', '', null],
  ];
  for (const [html, body, expected] of cases) {
    const page = await openPage(t, { html, body });
    await page.clock.runFor(499);
    assert.deepEqual(await reports(page), [], `${html} ${body}: not before 500 ms`);
    await page.clock.runFor(1);
    assert.deepEqual(await reports(page), expected ? [expected] : [], `${html} ${body}`);
    await page.clock.runFor(5000);
    assert.deepEqual(await reports(page), expected ? [expected] : [], `${html} ${body}: once`);
  }
});

test('a burst of changes is reported once, 200 ms after the last', async (t) => {
  const page = await openPage(t, { body: 'class="dark"' });
  await page.clock.runFor(500);
  for (const theme of ['light', 'dark', 'light', 'dark', 'light']) {
    await page.evaluate((theme) => { document.body.className = theme; }, theme);
    await page.clock.runFor(20);
  }
  await page.clock.runFor(179);
  assert.deepEqual(await reports(page), ['dark']);
  await page.clock.runFor(1);
  assert.deepEqual(await reports(page), ['dark', 'light']);

  // Each of the watched attributes of the root and the body counts.
  for (const change of [
    () => document.documentElement.setAttribute('data-theme', 'dark'),
    () => document.documentElement.style.colorScheme = 'light',
    () => document.body.setAttribute('data-theme', 'dark'),
  ]) {
    await page.evaluate(change);
    await page.clock.runFor(200);
  }
  assert.deepEqual(await reports(page), ['dark', 'light', 'dark', 'dark', 'dark']);
});

test('changes elsewhere or of other attributes are not watched', async (t) => {
  const page = await openPage(t, { body: 'class="dark"' });
  await page.clock.runFor(500);
  await page.evaluate(() => {
    document.getElementById('child').className = 'light';
    document.getElementById('child').setAttribute('data-theme', 'light');
    document.body.setAttribute('title', 'changed');
    document.documentElement.setAttribute('lang', 'en');
  });
  await page.clock.runFor(1000);
  assert.deepEqual(await reports(page), ['dark']);
});

test('a change of the system scheme reports at once', async (t) => {
  const page = await openPage(t, { html: 'class="light"' });
  await page.emulateMedia({ colorScheme: 'dark' });
  // The engine raises the change at its next rendering step; no page timer
  // runs meanwhile.
  await page.waitForFunction(() => window.__kivoCalls.length > 0, null, { polling: 50 });
  assert.deepEqual(await reports(page), ['light']);
});

test('without the page bridge nothing is reported and nothing fails', async (t) => {
  const page = await openPage(t, { html: 'class="dark"', bridge: false });
  await page.clock.runFor(1000);
  await page.evaluate(() => { document.documentElement.className = 'light'; });
  await page.clock.runFor(1000);
  assert.deepEqual(page.__errors, []);
  assert.equal(await page.evaluate(() => window.__kivoCalls), undefined);
});
