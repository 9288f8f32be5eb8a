// The custom context menu of the top page and its same-origin frames: which
// right-clicks get it, its entries per element, what each entry does, its
// languages, colours, place and how it hides. Right-clicks go through the browser's input pipeline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls } from './harness.mjs';

let browser;
let server;
let OTHER;

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

// The elements a right-click may land on. Images and videos of the other
// origin are fetched by download_file; those of the page's own origin, and
// blob: and data: media, by the web view. The page's own listener on window
// reports every contextmenu that reaches it.
function menuPage() {
  return `<!doctype html><title>Menu</title>
<body style="margin:0">
<a id="image-link" href="/elsewhere"><img id="image-in-link" src="${OTHER}/pictures/cat.png" width="40" height="40"></a>
<video id="video-current" width="40" height="40" preload="auto"><source src="${OTHER}/clips/intro.webm" type="video/webm"></video>
<video id="video-src" width="40" height="40" src="${OTHER}/clips/own.webm" preload="none"></video>
<div id="painted" style="background-image: url('/art/back.png'); width: 60px; height: 40px"><span id="painted-child">text</span></div>
<div id="shorthand" style="background: url(&quot;${OTHER}/art/short.png&quot;) no-repeat; width: 60px; height: 20px"></div>
<a id="plain" href="/elsewhere">plain link</a>
<a id="file" href="${OTHER}/files/report.pdf">report</a>
<a id="no-address">no address</a>
<p id="text">plain text</p>
<img id="data-image" width="20" height="20" src="data:image/png;base64,${PNG.toString('base64')}">
<img id="blob-image" width="20" height="20">
<div style="height: 3000px"></div>
<script>
  window.__contextmenus = [];
  window.__anchors = [];
  window.addEventListener('contextmenu', (event) => window.__contextmenus.push(event.target.id));
  document.addEventListener('click', (event) => {
    const anchor = event.target;
    if (anchor.tagName === 'A' && anchor.style.display === 'none') {
      window.__anchors.push({ href: anchor.href, download: anchor.download });
      event.preventDefault();
    }
  }, true);
  document.getElementById('blob-image').src =
    URL.createObjectURL(new Blob([Uint8Array.from(atob('${PNG.toString('base64')}'), (c) => c.charCodeAt(0))],
                                 { type: 'image/png' }));
</script></body>`;
}

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  OTHER = server.origin('localhost');
  server.route('/menu', () => menuPage());
  server.route('/full', '<!doctype html><body style="margin:0">' +
    '<a id="all" href="/elsewhere" style="display:block;width:100vw;height:100vh">everywhere</a></body>');
  server.route('/pictures/cat.png', { headers: { 'Content-Type': 'image/png' }, body: PNG });
  server.route('/art/back.png', { headers: { 'Content-Type': 'image/png' }, body: PNG });
  server.route('/clips/intro.webm', { headers: { 'Content-Type': 'video/webm' }, body: 'not a video' });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(t, { path = '/menu', language = null, bridge = true } = {}) {
  const page = await newPage(browser, { config: pageConfig({ url: server.url('/') }), bridge });
  t.after(() => page.context().close());
  if (language) {
    await page.addInitScript((language) => {
      Object.defineProperty(Navigator.prototype, 'language', { get: () => language, configurable: true });
    }, language);
  }
  await page.goto(server.url(path));
  return page;
}

// The shown menu's entries, or null when no custom menu is visible.
async function shownMenu(page) {
  return page.evaluate(() => {
    const menus = document.querySelectorAll('#kivo-context-menu');
    const menu = menus[menus.length - 1];
    if (!menu || menu.style.display === 'none') return null;
    return { count: menus.length, items: [...menu.children].map((item) => item.textContent) };
  });
}

async function rightClick(page, selector) {
  await page.evaluate(() => { window.__contextmenus.length = 0; });
  await page.click(selector, { button: 'right' });
}

async function choose(page, label) {
  await page.locator('#kivo-context-menu > div', { hasText: label }).click();
}

const MEDIA = ['Download Image', 'Copy Address', 'Open in Browser'];
const LINK = ['Copy Address', 'Open in Browser'];

// Each row: the element right-clicked, the entries (null: the web view's
// own menu, and the page sees the event).
test('which right-clicks get the menu, with which entries', async (t) => {
  const cases = [
    ['#image-in-link', MEDIA],
    ['#video-current', ['Download Video', 'Copy Address', 'Open in Browser']],
    ['#video-src', ['Download Video', 'Copy Address', 'Open in Browser']],
    ['#painted', MEDIA],
    ['#painted-child', MEDIA],
    ['#shorthand', MEDIA],
    ['#data-image', MEDIA],
    ['#plain', LINK],
    ['#file', ['Download File', ...LINK]],
    ['#no-address', null],
    ['#text', null],
  ];
  const page = await openPage(t);
  for (const [selector, items] of cases) {
    await page.keyboard.press('Escape');
    await rightClick(page, selector);
    const menu = await shownMenu(page);
    assert.deepEqual(menu && menu.items, items, selector);
    if (menu) assert.equal(menu.count, 1, `${selector}: one menu element`);
    assert.deepEqual(await page.evaluate(() => window.__contextmenus), items ? [] : [selector.slice(1)], selector);
  }
});

// Each row: the element, the entry chosen, and what must follow: a
// download_file call (url, filename), a web-view download (href, download),
// the clipboard text or a shell.open path.
test('what each entry does', async (t) => {
  const cases = [
    ['#image-in-link', 'Download Image', { downloadFile: [`${OTHER}/pictures/cat.png`, 'cat.png'] }],
    ['#image-in-link', 'Copy Address', { clipboard: `${OTHER}/pictures/cat.png` }],
    ['#image-in-link', 'Open in Browser', { shell: `${OTHER}/pictures/cat.png` }],
    ['#video-current', 'Download Video', { downloadFile: [`${OTHER}/clips/intro.webm`, 'intro.webm'] }],
    ['#painted-child', 'Download Image', { webView: [server.url('/art/back.png'), 'back.png'] }],
    ['#painted-child', 'Copy Address', { clipboard: '/art/back.png' }],
    ['#shorthand', 'Download Image', { downloadFile: [`${OTHER}/art/short.png`, 'short.png'] }],
    ['#plain', 'Copy Address', { clipboard: server.url('/elsewhere') }],
    ['#plain', 'Open in Browser', { shell: server.url('/elsewhere') }],
    ['#file', 'Download File', { downloadFile: [`${OTHER}/files/report.pdf`, 'report.pdf'] }],
  ];
  const page = await openPage(t);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin() });
  await page.waitForFunction(() => document.getElementById('video-current').currentSrc !== '');
  for (const [selector, label, expected] of cases) {
    const name = `${selector} ${label}`;
    await page.evaluate(() => {
      window.__kivoCalls.length = 0;
      window.__anchors.length = 0;
      return navigator.clipboard.writeText('before');
    });
    await rightClick(page, selector);
    await choose(page, label);
    assert.equal(await shownMenu(page), null, `${name}: hidden after the choice`);
    const calls = await bridgeCalls(page);
    const downloads = calls.filter((call) => call.name === 'download_file')
      .map((call) => [call.args.params.url, call.args.params.filename]);
    const shell = calls.filter((call) => call.name === 'shell.open').map((call) => call.args.path);
    assert.deepEqual(downloads, expected.downloadFile ? [expected.downloadFile] : [], name);
    assert.deepEqual(shell, expected.shell ? [expected.shell] : [], name);
    assert.deepEqual((await page.evaluate(() => window.__anchors)).map((anchor) => [anchor.href, anchor.download]),
      expected.webView ? [expected.webView] : [], name);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected.clipboard || 'before', name);
    assert.equal(page.url(), server.url('/menu'), `${name}: the page stays`);
  }
});

test('blob: and data: images are downloaded by the web view, never through download_file', async (t) => {
  const page = await openPage(t);
  for (const selector of ['#blob-image', '#data-image']) {
    await rightClick(page, selector);
    await choose(page, 'Download Image');
  }
  assert.deepEqual(await bridgeCalls(page), []);
  const anchors = await page.evaluate(() => window.__anchors);
  assert.equal(anchors.length, 2);
  assert.match(anchors[0].href, /^blob:http:\/\/127\.0\.0\.1:\d+\//);
  assert.match(anchors[0].download, /^image-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.png$/);
  assert.match(anchors[1].href, /^data:image\/png;base64,/);
  assert.match(anchors[1].download, /^image-.*\.png$/);
});

test('the entries in Chinese for a Chinese browser language', async (t) => {
  for (const language of ['zh-CN', 'en-HK']) {
    const page = await openPage(t, { language });
    const menus = [];
    for (const selector of ['#image-in-link', '#video-src', '#file']) {
      await page.keyboard.press('Escape');
      await rightClick(page, selector);
      menus.push((await shownMenu(page)).items);
    }
    assert.deepEqual(menus, [
      ['下载图片', '复制地址', '浏览器打开'],
      ['下载视频', '复制地址', '浏览器打开'],
      ['下载文件', '复制地址', '浏览器打开'],
    ], language);
  }
  const page = await openPage(t, { language: 'ZH-cn' });
  await rightClick(page, '#file');
  assert.deepEqual((await shownMenu(page)).items, ['Download File', 'Copy Address', 'Open in Browser']);
});

// The colours follow the system scheme at the time each menu is built.
test('light and dark menus, and the entry under the pointer', async (t) => {
  const page = await openPage(t);
  const look = () => page.evaluate(() => {
    const menu = document.getElementById('kivo-context-menu');
    const item = menu.firstElementChild;
    const style = getComputedStyle(menu);
    return {
      menu: [style.position, style.backgroundColor, style.borderTop, style.boxShadow, style.color, style.borderRadius,
             style.padding, style.minWidth, style.fontSize, style.zIndex, style.userSelect],
      item: [item.style.padding, item.style.cursor, item.style.fontWeight, item.style.lineHeight, item.style.whiteSpace,
             item.style.borderRadius, item.style.margin, item.style.transition],
      // Inline values: the computed ones are in transition.
      hovered: item.style.backgroundColor,
      other: item.nextElementSibling.style.backgroundColor,
    };
  });
  const item = ['8px 16px', 'pointer', '400', '1.2', 'nowrap', '3px', '2px 4px', 'background-color 0.1s'];
  const frame = ['6px', '4px 0px', '120px', '13px', '999999', 'none'];
  const cases = [
    ['light', ['fixed', 'rgb(255, 255, 255)', '1px solid rgb(224, 224, 224)', 'rgba(0, 0, 0, 0.15) 0px 4px 16px 0px',
      'rgb(51, 51, 51)', ...frame], 'rgb(208, 208, 208)'],
    ['dark', ['fixed', 'rgb(45, 45, 45)', '1px solid rgb(64, 64, 64)', 'rgba(0, 0, 0, 0.4) 0px 4px 16px 0px',
      'rgb(255, 255, 255)', ...frame], 'rgb(64, 64, 64)'],
    ['light', null, 'rgb(208, 208, 208)'],
  ];
  for (const [scheme, menu, hovered] of cases) {
    await page.emulateMedia({ colorScheme: scheme });
    await rightClick(page, '#plain');
    await page.locator('#kivo-context-menu > div').first().hover();
    const seen = await look();
    if (menu) assert.deepEqual(seen.menu, menu, scheme);
    assert.deepEqual(seen.item.slice(0, 7), item.slice(0, 7), scheme);
    assert.match(seen.item[7], /^background-color 0\.1s( ease)?$/, scheme);
    assert.equal(seen.hovered, hovered, `${scheme}: under the pointer`);
    assert.equal(seen.other, '', `${scheme}: not under the pointer`);
    await page.mouse.move(400, 500);
    assert.equal(await page.evaluate(() => document.querySelector('#kivo-context-menu > div').style.background),
      'transparent', `${scheme}: left`);
  }
});

// Each row: the pointer position in an 800 x 600 viewport, and where the
// menu's corner must be relative to it.
test('the menu opens at the pointer, to the left near the right edge and upwards near the bottom', async (t) => {
  const page = await openPage(t, { path: '/full' });
  await page.setViewportSize({ width: 800, height: 600 });
  const cases = [
    [[100, 100], 'right', 'down'],
    [[790, 100], 'left', 'down'],
    [[100, 590], 'right', 'up'],
    [[790, 590], 'left', 'up'],
  ];
  for (const [[x, y], horizontal, vertical] of cases) {
    await page.mouse.click(x, y, { button: 'right' });
    const box = await page.evaluate(() => {
      const rect = document.getElementById('kivo-context-menu').getBoundingClientRect();
      return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    });
    const name = `${x},${y}`;
    if (horizontal === 'right') assert.equal(box.left, x, name);
    else assert.equal(box.right, x, name);
    if (vertical === 'down') assert.equal(box.top, y, name);
    else assert.equal(box.bottom, y, name);
  }
});

test('Escape and clicks hide the menu; scrolling and right-clicks elsewhere do not', async (t) => {
  const page = await openPage(t);
  await rightClick(page, '#plain');
  await page.mouse.wheel(0, 300);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.notEqual(await shownMenu(page), null, 'scrolled');
  await page.evaluate(() => window.scrollTo(0, 0));
  await rightClick(page, '#text');
  assert.notEqual(await shownMenu(page), null, 'web view menu elsewhere');
  await page.keyboard.press('Escape');
  assert.equal(await shownMenu(page), null, 'Escape');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#kivo-context-menu').length), 1,
    'a hidden menu stays until the next one');

  await rightClick(page, '#plain');
  await page.click('#text');
  assert.equal(await shownMenu(page), null, 'click');

  await rightClick(page, '#plain');
  await rightClick(page, '#file');
  assert.deepEqual(await shownMenu(page), { count: 1, items: ['Download File', ...LINK] }, 'replaced');
});

test('without the page bridge there is no custom menu', async (t) => {
  const page = await openPage(t, { bridge: false });
  await rightClick(page, '#image-in-link');
  assert.equal(await shownMenu(page), null);
  assert.deepEqual(await page.evaluate(() => window.__contextmenus), ['image-in-link']);
});

// Same-origin frames, nested and with borders and padding, get the page's
// menu at the pointer; a frame of another site keeps the web view's menu.
test('same-origin frames get the menu at the pointer, after a frame navigates too', async (t) => {
  const inner = '<!doctype html><body style="margin:0">' +
    `<img id="pic" src="${OTHER}/pictures/cat.png" width="40" height="40"><a id="link" href="/elsewhere">link</a>` +
    '<p id="text">text</p></body>';
  server.route('/framed-menu/inner', inner);
  server.route('/framed-menu/second', inner.replace('id="pic"', 'id="pic" style="margin:20px"'));
  server.route('/framed-menu/outer', '<!doctype html><body style="margin:0"><p>outer</p>' +
    '<iframe id="inner" src="/framed-menu/inner" style="border:3px solid;padding:4px;margin-left:25px"></iframe></body>');
  server.route('/framed-menu', `<!doctype html><body style="margin:0">
<iframe id="outer" src="/framed-menu/outer" style="border:5px solid;padding:7px;margin:30px;width:400px;height:300px"></iframe>
<iframe id="other" src="${OTHER}/framed-menu/inner"></iframe></body>`);
  const page = await openPage(t, { path: '/framed-menu' });
  const nested = page.frameLocator('#outer').frameLocator('#inner');

  async function menuAt(locator) {
    await page.keyboard.press('Escape');
    await locator.click({ button: 'right' });
    const box = await locator.boundingBox();
    const menu = await shownMenu(page);
    const place = await page.evaluate(() => {
      const element = document.getElementById('kivo-context-menu');
      return element && element.style.display === 'block' ?
        [parseFloat(element.style.left), parseFloat(element.style.top)] : null;
    });
    return { items: menu && menu.items, place, pointer: [box.x + box.width / 2, box.y + box.height / 2] };
  }

  for (const [locator, items] of [[nested.locator('#pic'), MEDIA], [nested.locator('#link'), LINK]]) {
    const shown = await menuAt(locator);
    assert.deepEqual(shown.items, items);
    assert.ok(Math.abs(shown.place[0] - shown.pointer[0]) <= 1 && Math.abs(shown.place[1] - shown.pointer[1]) <= 1,
      `menu at ${shown.place}, pointer at ${shown.pointer}`);
  }
  assert.deepEqual((await menuAt(nested.locator('#text'))).items, null);
  assert.deepEqual((await menuAt(page.frameLocator('#other').locator('#pic'))).items, null);

  // The entry acts on the frame's element; a click in the frame hides it.
  await menuAt(nested.locator('#pic'));
  await choose(page, 'Download Image');
  assert.deepEqual((await bridgeCalls(page)).map((call) => [call.name, call.args.params.url]),
    [['download_file', `${OTHER}/pictures/cat.png`]]);
  await menuAt(nested.locator('#pic'));
  await nested.locator('html').click({ position: { x: 280, y: 140 } });
  assert.equal(await shownMenu(page), null);

  // A frame that loads another page is served again.
  await page.frameLocator('#outer').locator('#inner').evaluate((frame) => new Promise((resolve) => {
    frame.addEventListener('load', resolve, { once: true });
    frame.src = '/framed-menu/second';
  }));
  assert.deepEqual((await menuAt(nested.locator('#pic'))).items, MEDIA);
});
