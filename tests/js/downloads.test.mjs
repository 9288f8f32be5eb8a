// In-page download detection, file names and the two ways a download is
// started, checked in headless Chromium against the recording fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, bridgeCalls } from './harness.mjs';

let browser;
let server;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/page', '<!doctype html><title>Page</title><body><p>Page</p></body>');
  // Served as an attachment so that even a cross-origin click downloads it
  // instead of navigating away from the test page.
  const attachment = (type) => ({
    headers: { 'Content-Type': type, 'Content-Disposition': 'attachment' },
    body: 'file body',
  });
  server.route('/files/report.pdf', attachment('application/pdf'));
  server.route('/files/archive.zip', attachment('application/zip'));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page with only the event script, whose download functions are created
// afresh with the fake bridge's invoke. Clicks on anchors, console errors and
// notifications are recorded in the page, where they happen synchronously.
async function openDownloadsPage({ replies = {}, notificationPermission = null, language = null } = {}) {
  const page = await newPage(browser, {
    scripts: ['event.js'], replies,
    expose: ['getUserLanguage', 'getExtension', 'isPreviewableMedia', 'decodeFilenameSegment',
             'createDownloadFunctions'],
  });
  await page.goto(server.url('/page'));
  await page.evaluate(({ notificationPermission, language }) => {
    window.__clicks = [];
    window.__consoleErrors = [];
    window.__notifications = [];
    window.__dl = createDownloadFunctions(window.__KIVO__.invoke);
    document.addEventListener('click', (event) => {
      const anchor = event.target;
      window.__clicks.push({
        href: anchor.href,
        download: anchor.getAttribute('download'),
        display: anchor.style.display,
        tracked: window.__dl.nativeDownloadAnchors.has(anchor),
        connected: anchor.isConnected,
      });
    }, true);
    const consoleError = console.error;
    console.error = (...parts) => {
      window.__consoleErrors.push(parts.map(String).join(' '));
      consoleError.apply(console, parts);
    };
    if (notificationPermission === 'absent') {
      delete window.Notification;
    } else if (notificationPermission) {
      class RecordingNotification {
        constructor(title, options) {
          window.__notifications.push({ title, body: options && options.body });
        }
      }
      RecordingNotification.permission = notificationPermission;
      window.Notification = RecordingNotification;
    }
    if (language !== null) {
      Object.defineProperty(navigator, 'language', { get: () => language, configurable: true });
    }
  }, { notificationPermission, language });
  return page;
}

// Runs downloadFile in the page and reports how its promise settled and
// what the page did meanwhile.
async function download(page, url, filename) {
  const settled = await page.evaluate(([url, filename]) =>
    window.__dl.downloadFile(url, filename).then(
      (value) => ({ state: 'fulfilled', value }),
      (error) => ({ state: 'rejected', error: String(error) })),
  [url, filename]);
  const recorded = await page.evaluate(() => ({
    clicks: window.__clicks,
    consoleErrors: window.__consoleErrors,
    notifications: window.__notifications,
    anchorsLeft: document.querySelectorAll('a').length,
  }));
  return { settled, ...recorded, calls: await bridgeCalls(page) };
}

async function evaluateCases(page, functionName, cases) {
  const results = await page.evaluate(([name, inputs]) =>
    inputs.map((input) => globalThis[name](input)), [functionName, cases.map(([input]) => input)]);
  assert.deepEqual(
    cases.map(([input], index) => [input, results[index]]),
    cases.map(([input, expected]) => [input, expected]));
}

test('getExtension takes the text after the last dot of the lower-cased path', async () => {
  const page = await openDownloadsPage();
  await evaluateCases(page, 'getExtension', [
    ['https://a.test/files/archive.tar.gz', 'gz'],
    ['https://a.test/REPORT.PDF?name=x.zip#part.7z', 'pdf'],
    ['https://a.test/api1.2/list', '2/list'],
    ['https://a.test/files/report', ''],
    ['https://a.test/', ''],
    ['/relative/report.pdf', ''],
    ['not a url', ''],
  ]);
  await page.context().close();
});

test('isDownloadableFile and isPreviewableMedia judge a URL by extension, query and path', async () => {
  const page = await openDownloadsPage();
  await evaluateCases(page, 'isDownloadableFile', [
    ['https://a.test/docs/report.pdf', true],
    ['https://a.test/docs/report.pdf?download=1', true],
    ['https://a.test/img/photo.png?download=1', false],
    ['https://a.test/media/clip.MP4?attachment', false],
    ['https://a.test/files/report', false],
    ['https://a.test/Download/report', true],
    ['https://a.test/downloads/report', false],
    ['https://a.test/files/archive.tar.gz', true],
    ['https://a.test/api1.2/list', false],
    ['https://a.test/export?attachment', true],
    ['https://a.test/export?download=', true],
    ['https://a.test/export?downloads=1', false],
    ['https://a.test/data/feed.json', false],
    ['https://a.test/data/feed.xml', false],
    ['https://a.test/index.html', false],
    ['https://a.test/app.css', false],
    ['https://a.test/app.js', false],
    ['https://a.test/data/feed.json?download', true],
    ['https://a.test/setup.EXE', true],
    ['https://a.test/fonts/face.woff2', true],
    ['https://a.test/report.pdf.html', false],
    ['/docs/report.pdf', false],
    ['not a url', false],
  ]);
  await evaluateCases(page, 'isPreviewableMedia', [
    ['https://a.test/img/photo.JPEG', true],
    ['https://a.test/audio/song.m4a?download', true],
    ['https://a.test/docs/report.pdf', false],
    ['not a url', false],
  ]);
  await page.context().close();
});

test('decodeFilenameSegment keeps a segment encoded when decoding fails or is unsafe', async () => {
  const page = await openDownloadsPage();
  await evaluateCases(page, 'decodeFilenameSegment', [
    ['annual%20report.pdf', 'annual report.pdf'],
    ['%E6%8A%A5%E5%91%8A.pdf', '报告.pdf'],
    ['plain.txt', 'plain.txt'],
    ['bad%E0%A4%A.pdf', 'bad%E0%A4%A.pdf'],
    ['100%.pdf', '100%.pdf'],
    ...['%5C', '%2F', '%3A', '%2A', '%3F', '%22', '%3C', '%3E', '%7C', '%00', '%07', '%7F', '%C2%85',
        '%E2%80%8E', '%EF%BB%BF', '%C2%AD']
      .map((escape) => [`a${escape}b.pdf`, `a${escape}b.pdf`]),
  ]);
  await page.context().close();
});

test('getFilenameFromUrl uses the last segment or generates a time-stamped name', async () => {
  const page = await openDownloadsPage();
  await page.clock.setFixedTime(new Date('2025-01-31T12:30:45.123Z'));
  const stamp = 'image-2025-01-31T12-30-45-123Z';
  await evaluateCases(page, 'getFilenameFromUrl', [
    ['https://a.test/docs/report.pdf?x=1#y', 'report.pdf'],
    ['https://a.test/docs/a%2Fb.pdf', 'a%2Fb.pdf'],
    ['https://a.test/docs/bad%E0%A4%A.pdf', 'bad%E0%A4%A.pdf'],
    ['https://a.test/docs/%E6%8A%A5%E5%91%8A.pdf', '报告.pdf'],
    ['https://a.test/files/report', `${stamp}.png`],
    ['https://a.test/', `${stamp}.png`],
    ['https://a.test/gifs/latest', `${stamp}.gif`],
    ['https://a.test/view?format=jpeg&alt=png', `${stamp}.jpg`],
    ['https://a.test/view?format=webp', `${stamp}.webp`],
    ['https://a.test/view?format=svg', `${stamp}.svg`],
    ['https://a.test/GIF/latest', `${stamp}.png`],
    ['https://a.test/files/image.v2/', `${stamp}.png`],
    ['data:image/svg+xml;utf8,<svg></svg>', `${stamp}.svg`],
    ['data:image/jpeg;base64,AAAA', `${stamp}.jpg`],
    ['data:image/webp,AAAA', `${stamp}.webp`],
    ['data:image/;base64,AAAA', `${stamp}.png`],
    ['data:text/plain,hello-gif', `${stamp}.gif`],
    ['blob:https://a.test/4f1c2f3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f', `${stamp}.png`],
    ['not a url', `${stamp}.png`],
  ]);
  await page.context().close();
});

test('isChineseLanguage wants a lower-case zh prefix or an upper-case Chinese region', async () => {
  const page = await openDownloadsPage();
  await evaluateCases(page, 'isChineseLanguage', [
    ['zh', true],
    ['zh-TW', true],
    ['zh-Hans', true],
    ['en-HK', true],
    ['fr-CN', true],
    ['ZH-cn', false],
    ['ZH-CN', true],
    ['en-US', false],
    ['de', false],
    ['', false],
    [null, false],
  ]);
  await page.context().close();
});

test('the page language falls back to navigator.userLanguage', async () => {
  const page = await openDownloadsPage();
  const cases = [['zh-CN', undefined, true], ['en-US', 'zh-TW', false], ['', 'zh-TW', true], ['', 'en', false]];
  for (const [language, userLanguage, chinese] of cases) {
    const result = await page.evaluate(([language, userLanguage]) => {
      Object.defineProperty(navigator, 'language', { get: () => language, configurable: true });
      Object.defineProperty(navigator, 'userLanguage', { value: userLanguage, configurable: true });
      return { language: getUserLanguage(), chinese: isChineseLanguage() };
    }, [language, userLanguage]);
    assert.deepEqual(result, { language: language || userLanguage, chinese }, `${language}/${userLanguage}`);
  }
  await page.context().close();
});

test('isSpecialDownload and isDownloadRequired', async () => {
  const page = await openDownloadsPage();
  const special = await page.evaluate(() =>
    ['blob:https://a.test/x', 'data:text/plain,x', 'https://a.test/blob', 'Data:text/plain,x']
      .map((url) => window.__dl.isSpecialDownload(url)));
  assert.deepEqual(special, [true, true, false, false]);

  const required = await page.evaluate(() => {
    const anchor = (download) => {
      const element = document.createElement('a');
      if (download !== null) element.setAttribute('download', download);
      return element;
    };
    return [
      ['https://a.test/feed.json', anchor('feed.json')],
      ['https://a.test/feed.json', anchor('')],
      ['https://a.test/feed.json', anchor(null)],
      ['https://a.test/report.pdf', anchor(null)],
      ['https://a.test/photo.png?download', anchor(null)],
      ['https://a.test/photo.png', anchor('photo.png')],
    ].map(([url, element]) => window.__dl.isDownloadRequired(url, element));
  });
  assert.deepEqual(required, [true, false, false, true, false, true]);
  await page.context().close();
});

// The web view's own download: a hidden, tracked anchor with the suggested
// name is clicked and gone again, Chromium starts the download, and the
// app's command is not asked.
test('same-origin, blob and data URLs are downloaded by the web view', async () => {
  const cases = [
    { name: 'same origin', url: () => server.url('/files/report.pdf'), filename: 'Quarterly.pdf' },
    { name: 'same origin, relative', url: () => '/files/report.pdf', filename: 'Relative.pdf' },
    { name: 'same origin, no name', url: () => server.url('/files/report.pdf'), filename: undefined,
      suggested: 'report.pdf' },
    { name: 'blob', url: null, filename: 'notes.txt' },
    { name: 'data', url: () => 'data:text/plain,hello', filename: 'hello.txt' },
    { name: 'blob without native downloads', url: null, filename: 'notes.txt', nativeDownloads: false },
  ];
  for (const entry of cases) {
    const page = await openDownloadsPage();
    const url = entry.url
      ? entry.url()
      : await page.evaluate(() => URL.createObjectURL(new Blob(['notes'], { type: 'text/plain' })));
    if (entry.nativeDownloads === false) await page.evaluate(() => { window.kivoNativeDownloads = false; });
    const started = page.waitForEvent('download');
    const outcome = await download(page, url, entry.filename);
    const chromiumDownload = await started;

    assert.deepEqual(outcome.settled, { state: 'fulfilled', value: undefined }, entry.name);
    assert.deepEqual(outcome.calls, [], entry.name);
    assert.equal(outcome.clicks.length, 1, entry.name);
    const [click] = outcome.clicks;
    assert.equal(click.href, new URL(url, server.url('/page')).href, entry.name);
    assert.equal(click.download, entry.filename ?? '', entry.name);
    assert.equal(click.display, 'none', entry.name);
    assert.equal(click.tracked, true, entry.name);
    assert.equal(click.connected, true, entry.name);
    assert.equal(outcome.anchorsLeft, 0, entry.name);
    assert.equal(chromiumDownload.suggestedFilename(), entry.filename ?? entry.suggested, entry.name);
    await page.context().close();
  }
});

test('other origins, and the own origin without native downloads, go to download_file', async () => {
  const cases = [
    { name: 'cross origin', url: () => server.url('/files/archive.zip', 'localhost') },
    { name: 'own origin without native downloads', url: () => server.url('/files/archive.zip'),
      nativeDownloads: false },
  ];
  for (const entry of cases) {
    const page = await openDownloadsPage();
    if (entry.nativeDownloads === false) await page.evaluate(() => { window.kivoNativeDownloads = false; });
    const url = entry.url();
    const outcome = await download(page, url, 'archive (1).zip');
    const expectedParams = await page.evaluate((url) => ({
      url,
      filename: 'archive (1).zip',
      language: navigator.language,
      user_agent: navigator.userAgent,
      page_url: window.location.href,
    }), url);

    assert.deepEqual(outcome.settled, { state: 'fulfilled', value: undefined }, entry.name);
    assert.deepEqual(outcome.calls, [{ name: 'download_file', args: { params: expectedParams } }], entry.name);
    assert.deepEqual(outcome.clicks, [], entry.name);
    assert.deepEqual(outcome.consoleErrors, [], entry.name);
    await page.context().close();
  }
});

// A refusal by the access rules hands the download to the web view without
// telling anyone; every other failure is logged and reported to the user.
test('a refused download_file falls back to the web view, other failures are reported', async () => {
  const cases = [
    ['Command download_file not allowed by ACL', true],
    ['download_file not allowed', true],
    ['download_file not allowed: no capability', true],
    ['Command download_file not found', false],
    ['Error: download_file not allowed', false],
    ['download_file not allowedness', false],
    ['Download failed with HTTP status 404 Not Found', false],
  ];
  for (const [error, fallsBack] of cases) {
    const page = await openDownloadsPage({
      replies: { download_file: { ok: false, error } },
      notificationPermission: 'granted',
    });
    const url = server.url('/files/archive.zip', 'localhost');
    const started = fallsBack ? page.waitForEvent('download') : null;
    const outcome = await download(page, url, 'archive.zip');

    assert.deepEqual(outcome.settled, { state: 'fulfilled', value: undefined }, error);
    assert.deepEqual(outcome.calls.map((call) => call.name), ['download_file'], error);
    if (fallsBack) {
      assert.deepEqual(outcome.clicks.map((click) => [click.href, click.download, click.tracked]),
        [[url, 'archive.zip', true]], error);
      assert.deepEqual(outcome.consoleErrors, [], error);
      assert.deepEqual(outcome.notifications, [], error);
      assert.equal((await started).url(), url, error);
    } else {
      assert.deepEqual(outcome.clicks, [], error);
      assert.deepEqual(outcome.consoleErrors, [`[Kivo] Failed to download file: archive.zip ${error}`], error);
      assert.deepEqual(outcome.notifications, [{ title: 'Download Error', body: 'Download failed: archive.zip' }],
        error);
    }
    await page.context().close();
  }
});

test('the error notice is a notification only when permission is granted, in the page language', async () => {
  const cases = [
    { permission: 'granted', language: 'en-US',
      notifications: [{ title: 'Download Error', body: 'Download failed: report.zip' }], notice: null },
    { permission: 'granted', language: 'zh-CN',
      notifications: [{ title: '下载错误', body: '下载失败: report.zip' }], notice: null },
    { permission: 'denied', language: 'en-US', notifications: [], notice: '[Kivo] Download failed: report.zip' },
    { permission: 'default', language: 'en-HK', notifications: [], notice: '[Kivo] 下载失败: report.zip' },
    { permission: 'absent', language: 'de-DE', notifications: [], notice: '[Kivo] Download failed: report.zip' },
  ];
  for (const entry of cases) {
    const label = `${entry.permission}/${entry.language}`;
    const page = await openDownloadsPage({
      replies: { download_file: { ok: false, error: 'Download failed~' } },
      notificationPermission: entry.permission,
      language: entry.language,
    });
    const outcome = await download(page, server.url('/files/report.zip', 'localhost'), 'report.zip');
    assert.deepEqual(outcome.notifications, entry.notifications, label);
    assert.deepEqual(outcome.consoleErrors, [
      '[Kivo] Failed to download file: report.zip Download failed~',
      ...(entry.notice ? [entry.notice] : []),
    ], label);
    await page.context().close();
  }
});

test('the document-ready handler publishes downloadFile as a page global', async () => {
  const page = await newPage(browser);
  await page.goto(server.url('/page'));
  const url = server.url('/files/archive.zip', 'localhost');
  await page.evaluate((url) => window.downloadFile(url, 'archive.zip'), url);
  const calls = await bridgeCalls(page);
  assert.deepEqual(calls.filter((call) => call.name === 'download_file')
    .map((call) => [call.args.params.url, call.args.params.filename]), [[url, 'archive.zip']]);
  await page.context().close();
});
