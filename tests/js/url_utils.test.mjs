// The URL utilities and sign-in recognition shared by every frame: popup
// URLs, root domains, the internal-URL test, sign-in URLs and popups, and the
// mailto/tel route. Each table runs in one real page that has the two
// scripts as the app injects them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig } from './harness.mjs';

let browser;
let server;
let page;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/app/page', '<!doctype html><title>page</title><div id="box"></div>');
  page = await newPage(browser, {
    config: pageConfig({ url: server.url('/') }),
    scripts: ['url_utils.js', 'auth_matching.js'],
  });
  await page.goto(server.url('/app/page'));
});

after(async () => {
  await browser.close();
  await server.close();
});

// Calls a page global with the arguments given, in the page.
function call(name, ...args) {
  return page.evaluate(([fn, list]) => window[fn](...list), [name, args]);
}

function consoleSince(mark) {
  return page.__console.slice(mark).map((message) => `${message.type}: ${message.text}`);
}

test('normalizePopupUrl names only a missing or blank URL about:blank', async () => {
  const cases = [
    [undefined, 'about:blank'],
    ['', 'about:blank'],
    [' \t\n ', 'about:blank'],
    [null, null],
    [' /next ', ' /next '],
    ['#top', '#top'],
    ['about:blank', 'about:blank'],
  ];
  for (const [url, expected] of cases) {
    assert.equal(await call('normalizePopupUrl', url), expected, JSON.stringify(url));
  }
});

test('getRootDomain keeps two labels, three under a listed suffix', async () => {
  const cases = [
    ['www.example.com', 'example.com'],
    ['a.b.example.com', 'example.com'],
    ['news.bbc.co.uk', 'bbc.co.uk'],
    ['a.b.bbc.co.uk', 'bbc.co.uk'],
    ['shop.example.com.au', 'example.com.au'],
    ['co.uk', 'co.uk'],
    ['alice.github.io', 'alice.github.io'],
    ['docs.alice.github.io', 'alice.github.io'],
    ['bob.gitlab.io', 'bob.gitlab.io'],
    ['preview.site.pages.dev', 'site.pages.dev'],
    // A two-label suffix that is not listed is taken as the root domain.
    ['shop.example.com.ar', 'com.ar'],
    ['WWW.Example.COM', 'example.com'],
    ['a..example.com', 'example.com'],
    ['.www.example.com.', 'example.com'],
    ['localhost', 'localhost'],
    ['.Localhost.', '.localhost.'],
    ['192.168.1.20', '1.20'],
    ['', ''],
    [undefined, ''],
    [null, ''],
  ];
  for (const [host, expected] of cases) {
    assert.equal(await call('getRootDomain', host), expected, String(host));
  }
});

test('without a pattern, a URL is internal when it shares the host or root domain', async () => {
  const cases = [
    ['https://example.com/a', 'https://www.example.com/', true],
    ['https://a.example.com/', 'https://b.example.com/x?y', true],
    ['http://localhost:1/', 'http://localhost:2/', true],
    ['https://example.com/', 'https://example.org/', false],
    ['https://shop-a.com.ar/', 'https://shop-b.com.ar/', true],
    ['https://a.co.uk/', 'https://b.co.uk/', false],
    ['https://alice.github.io/', 'https://bob.github.io/', false],
    ['http://10.0.1.2/', 'http://192.168.1.2/', true],
    ['http://10.0.1.2/', 'http://10.0.2.2/', false],
    ['mailto:me@example.com', 'https://example.com/', false],
    ['/relative', 'https://example.com/', false],
    ['https://example.com/', 'not a url', false],
  ];
  for (const [url, base, expected] of cases) {
    const result = await page.evaluate(([u, b]) => createInternalUrlMatcher('')(u, b), [url, base]);
    assert.equal(result, expected, `${url} against ${base}`);
  }
});

test('with a pattern, only the expression decides, on the whole URL text', async () => {
  const cases = [
    ['^https://app\\.example\\.com/', 'https://app.example.com/x', 'https://other.org/', true],
    ['^https://app\\.example\\.com/', 'https://www.example.com/', 'https://www.example.com/', false],
    ['example\\.com', 'https://EXAMPLE.com/', 'https://example.com/', false],
    ['example', 'https://other.org/?q=example', '', true],
    ['^mailto:', 'mailto:me@example.com', 'https://example.com/', true],
    ['^https:', 'http://example.com/', 'https://example.com/', false],
  ];
  for (const [pattern, url, base, expected] of cases) {
    const result = await page.evaluate(([p, u, b]) => createInternalUrlMatcher(p)(u, b),
      [pattern, url, base]);
    assert.equal(result, expected, `${pattern} on ${url}`);
  }
});

test('an invalid pattern is reported and the root-domain rule applies', async () => {
  const mark = page.__console.length;
  const results = await page.evaluate(() => {
    const matcher = createInternalUrlMatcher('(unclosed');
    return [
      matcher('https://a.example.com/', 'https://b.example.com/'),
      matcher('https://example.org/', 'https://example.com/'),
    ];
  });
  assert.deepEqual(results, [true, false]);
  const logged = consoleSince(mark);
  assert.equal(logged.length, 1);
  assert.match(logged[0], /^error: \[Kivo\] Invalid internal_url_regex pattern: SyntaxError/);
});

test('matchesAuthUrl recognises sign-in hosts and paths only', async () => {
  const cases = [
    // Sign-in hosts, in their global and country forms.
    ['https://accounts.google.com/o/x', true],
    ['https://accounts.google.de/', true],
    ['https://accounts.google.co.uk/', true],
    ['https://accounts.google.com.br/', true],
    ['https://ACCOUNTS.GOOGLE.CO.JP/', true],
    ['https://accounts.google.xyz/', false],
    ['https://accounts.google.org.uk/', false],
    ['https://accounts.google.com.evil.io/', false],
    ['https://myaccounts.google.com/', false],
    ['https://login.microsoftonline.com/common/x', true],
    ['https://appleid.apple.com/x', true],
    ['https://www.apple.com/', false],
    // A sign-in word as a whole path segment.
    ['https://example.com/login', true],
    ['https://example.com/oauth2/callback', true],
    ['https://example.com/tenant/login', true],
    ['https://example.com/LOGIN/', true],
    ['https://example.com/oauth', true],
    ['https://example.com/auth/', true],
    ['https://example.com/authorize', true],
    ['https://example.com/signin', true],
    ['https://example.com/ServiceLogin', true],
    ['https://example.com/login-tips', false],
    ['https://example.com/blog/login.html', false],
    ['https://example.com/author', false],
    ['https://example.com/oauth3', false],
    // The provider dialog endpoint.
    ['https://www.facebook.com/dialog/share', true],
    ['https://facebook.com/v18.0/dialog/feed', true],
    ['https://facebook.com/dialog', true],
    ['https://m.facebook.com/dialog/share', false],
    ['https://www.facebook.com/a/b/dialog', false],
    ['https://www.facebook.com/dialogs', false],
    ['https://example.com/dialog/share', false],
    // Enterprise identity-provider hosts, on a label boundary.
    ['https://acme.okta.com/app', true],
    ['https://okta.com/', true],
    ['https://acme.onelogin.com/', true],
    ['https://notokta.com/', false],
    ['https://okta.com.evil.io/', false],
    // Enterprise endpoint paths.
    ['https://example.com/saml2/sso', true],
    ['https://example.com/app/saml/acs', true],
    ['https://example.com/sso/oidc/start', true],
    ['https://example.com/adfs/ls/', true],
    ['https://example.com/adfs/ls', true],
    ['https://example.com/adfs/lsx', false],
    ['https://example.com/settings/sso/providers', false],
    // Query strings and fragments never count.
    ['https://example.com/?next=/login', false],
    ['https://example.com/#/login', false],
    ['https://example.com/?u=https://accounts.google.com/', false],
    // Nothing that cannot be resolved counts.
    ['http://[broken/', false],
  ];
  for (const [url, expected] of cases) {
    assert.equal(await call('matchesAuthUrl', url, 'https://example.com/'), expected, url);
  }
});

test('matchesAuthUrl resolves against the base, by default the page address', async () => {
  const cases = [
    [['login', 'https://example.com/app/'], true],
    [['../login', 'https://example.com/a/b'], true],
    [['login-tips', 'https://example.com/'], false],
    [['/login', 'not a base'], false],
    [['login'], true],
    [['page'], false],
  ];
  for (const [args, expected] of cases) {
    assert.equal(await call('matchesAuthUrl', ...args), expected, args.join(' against '));
  }
  assert.equal(await call('isAuthLink', 'signin'), true);
  assert.equal(await call('isAuthLink', 'https://example.com/'), false);
});

test('a sign-in URL is logged as given, unresolved', async () => {
  const mark = page.__console.length;
  await call('matchesAuthUrl', '../login', 'https://example.com/a/b');
  await call('matchesAuthUrl', 'https://example.com/home', 'https://example.com/');
  assert.deepEqual(consoleSince(mark), ['log: [Kivo] OAuth URL detected: ../login']);
});

test('isAuthPopup: a sign-in window name decides, exactly, else the URL', async () => {
  const plain = 'https://example.com/home';
  const names = ['AppleAuthentication', 'oauth2', 'oauth', 'google-auth', 'auth-popup', 'signin', 'login'];
  const cases = [
    ...names.map((name) => [plain, name, true]),
    [plain, 'Login', false],
    [plain, 'appleauthentication', false],
    [plain, 'login ', false],
    [plain, undefined, false],
    [plain, '_blank', false],
    ['https://example.com/login', 'Login', true],
    ['https://accounts.google.com/', '_blank', true],
  ];
  for (const [url, name, expected] of cases) {
    assert.equal(await call('isAuthPopup', url, name), expected, `${url} named ${name}`);
  }
  // The later scripts call all three through window.
  const published = await page.evaluate(() => [
    window.matchesAuthUrl === matchesAuthUrl,
    window.isAuthLink === isAuthLink,
    window.isAuthPopup === isAuthPopup,
  ]);
  assert.deepEqual(published, [true, true, true]);
});

test('handleProtocolLinkClick opens external mailto and tel links the page left alone', async () => {
  const external = { force_internal_navigation: false, internal_url_regex: '', url: server.url('/') };
  const cases = [
    { name: 'mailto', href: 'mailto:team@example.com', opened: ['mailto:team@example.com'] },
    { name: 'tel', href: 'tel:+4930123', opened: ['tel:+4930123'] },
    { name: 'upper-case scheme', href: 'MAILTO:team@example.com', opened: ['mailto:team@example.com'] },
    { name: 'click on a child', href: 'tel:1', child: true, opened: ['tel:1'] },
    { name: '_blank', href: 'tel:1', target: '_blank', opened: ['tel:1'] },
    { name: '_new', href: 'tel:1', target: '_new', opened: ['tel:1'] },
    { name: '_self', href: 'tel:1', target: '_self', opened: ['tel:1'] },
    { name: 'named target', href: 'tel:1', target: 'side', opened: [] },
    { name: '_top', href: 'tel:1', target: '_top', opened: [] },
    { name: 'download attribute', href: 'tel:1', download: '', opened: [] },
    { name: 'cancelled by the page', href: 'tel:1', pageCancels: true, opened: [] },
    { name: 'http link', href: 'https://other.org/', opened: [] },
    { name: 'forced internal', href: 'tel:1', config: { force_internal_navigation: true }, opened: [] },
    { name: 'truthy force', href: 'tel:1', config: { force_internal_navigation: 1 }, opened: [] },
    { name: 'pattern keeps it', href: 'mailto:a@b.c', config: { internal_url_regex: '^mailto:' }, opened: [] },
    { name: 'pattern for another', href: 'mailto:a@b.c', config: { internal_url_regex: '^tel:' },
      opened: ['mailto:a@b.c'] },
  ];
  for (const testCase of cases) {
    const result = await page.evaluate(({ testCase, config }) => {
      window.kivoConfig = { ...config, ...testCase.config };
      const box = document.getElementById('box');
      box.innerHTML = '';
      const anchor = document.createElement('a');
      anchor.setAttribute('href', testCase.href);
      if (testCase.target) anchor.setAttribute('target', testCase.target);
      if (testCase.download !== undefined) anchor.setAttribute('download', testCase.download);
      const child = document.createElement('b');
      anchor.appendChild(child);
      box.appendChild(anchor);
      if (testCase.pageCancels) anchor.addEventListener('click', (event) => event.preventDefault());
      const opened = [];
      let prevented = null;
      const route = (event) => handleProtocolLinkClick(event, (url) => opened.push(url));
      // The last listener keeps the page where it is, whatever was decided.
      const settle = (event) => {
        prevented = event.defaultPrevented;
        event.preventDefault();
      };
      window.addEventListener('click', route);
      window.addEventListener('click', settle);
      (testCase.child ? child : anchor).dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true }));
      window.removeEventListener('click', route);
      window.removeEventListener('click', settle);
      return { opened, prevented };
    }, { testCase, config: external });
    assert.deepEqual(result.opened, testCase.opened, testCase.name);
    assert.equal(result.prevented, testCase.opened.length > 0 || Boolean(testCase.pageCancels),
      testCase.name);
  }
});

test('the protocol-link route reports an invalid pattern on every click', async () => {
  const mark = page.__console.length;
  const opened = await page.evaluate(() => {
    window.kivoConfig = { url: location.href, internal_url_regex: '[', force_internal_navigation: false };
    const anchor = document.createElement('a');
    anchor.href = 'mailto:a@b.c';
    document.body.appendChild(anchor);
    const opened = [];
    const route = (event) => {
      handleProtocolLinkClick(event, (url) => opened.push(url));
      event.preventDefault();
    };
    window.addEventListener('click', route);
    anchor.click();
    anchor.click();
    window.removeEventListener('click', route);
    anchor.remove();
    return opened;
  });
  assert.deepEqual(opened, ['mailto:a@b.c', 'mailto:a@b.c']);
  const errors = consoleSince(mark).filter((line) => line.includes('Invalid internal_url_regex'));
  assert.equal(errors.length, 2);
});
