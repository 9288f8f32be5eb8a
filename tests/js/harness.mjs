// Test harness of the page scripts: a headless Chromium (Debian's package,
// driven by playwright-core), a local HTTP server answering on two origins
// (127.0.0.1 and localhost), and pages that receive the page-config object,
// a recording fake page bridge and the bundle scripts at document start, in
// the order and frames in which the app registers them.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const SCRIPTS_DIR = path.resolve(HERE, '../../scripts');

// The bundle in registration order, read from the list the app's build
// makes its table of (scripts/bundle.txt): [file, frames, option] rows.
// "top" scripts run in the top document only, "all" scripts in every frame;
// a script whose option is not "always" runs only when the page config has
// that option on. Files that do not exist yet are skipped.
export const BUNDLE = readFileSync(path.join(SCRIPTS_DIR, 'bundle.txt'), 'utf8')
  .split('\n')
  .map((line) => line.replace(/#.*/, '').trim())
  .filter(Boolean)
  .map((line) => line.split(/\s+/));

// The window entry as the app serialises it, with test defaults.
export function pageConfig(overrides = {}) {
  return {
    url: 'http://127.0.0.1/',
    hide_title_bar: false,
    transparent_title_bar: false,
    hide_window_decorations: false,
    fullscreen: false,
    maximize: false,
    width: 1440.0,
    height: 900.0,
    resizable: true,
    url_type: 'web',
    always_on_top: false,
    dark_mode: false,
    disabled_web_shortcuts: false,
    activation_shortcut: '',
    hide_on_close: false,
    incognito: false,
    restore_last_url: true,
    password_autosave: false,
    title: null,
    enable_wasm: false,
    new_window: false,
    start_to_tray: false,
    force_internal_navigation: false,
    internal_url_regex: '',
    enable_find: false,
    zoom: 100,
    min_width: 0.0,
    min_height: 0.0,
    ignore_certificate_errors: false,
    ...overrides,
  };
}

// The names of the app's page-call table (src/core/page_calls.cpp), read
// from its rows, so that the stand-in below answers as the app does: a name
// that is no page call is refused as not allowed by the access rules.
export const PAGE_CALLS = [...readFileSync(path.resolve(HERE, '../../src/core/page_calls.cpp'), 'utf8')
  .matchAll(/^\s*\{"([A-Za-z_.]+)", "[a-z:-]+",/gm)].map((match) => match[1]);

// A stand-in for the isolated half of the page bridge: the real bridge.js
// runs in the page and hands its calls over a MessageChannel to this
// script, which records each in window.__kivoCalls and answers from
// window.__kivoReplies[name] ({ok, value} or {ok: false, error}; a promise
// as the value holds the reply until it settles), by default a fulfilled
// null. Calls travel over the port a moment after they are made;
// window.__kivoSettled() resolves with the calls once every call made before
// it has arrived (the port keeps their order).
const FAKE_BRIDGE_WORLD = `
(function () {
  if (window.top !== window) return;
  const names = new Set(${JSON.stringify(PAGE_CALLS)});
  window.__kivoCalls = [];
  window.__kivoReplies = window.__kivoReplies || {};
  function answer(port, data) {
    if (data.cmd === '__kivoHarnessFlush') {
      port.postMessage({ id: data.id, ok: true, value: null });
      return;
    }
    window.__kivoCalls.push({ name: data.cmd, args: data.args });
    const reply = window.__kivoReplies[data.cmd];
    if (!names.has(data.cmd)) {
      port.postMessage({ id: data.id, ok: false, error: 'Command ' + data.cmd + ' not allowed by ACL' });
    } else if (reply && reply.ok === false) {
      port.postMessage({ id: data.id, ok: false, error: reply.error });
    } else if (reply && reply.value && typeof reply.value.then === 'function') {
      // A reply the test releases later.
      reply.value.then((value) => port.postMessage({ id: data.id, ok: true, value: value ?? null }),
                       (error) => port.postMessage({ id: data.id, ok: false, error: String(error) }));
    } else {
      port.postMessage({ id: data.id, ok: true, value: reply ? reply.value : null });
    }
  }
  function offer() {
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => answer(channel.port1, event.data);
    document.dispatchEvent(new MessageEvent('kivo-bridge-offer', { ports: [channel.port2] }));
  }
  document.addEventListener('kivo-bridge-request', offer, true);
  offer();
  window.__kivoSettled = async function () {
    if (window.__KIVO__) await window.__KIVO__.invoke('__kivoHarnessFlush');
    return window.__kivoCalls;
  };
})();
`;

// A page script's text as the build makes it (cmake/Embed.cmake): the file
// scripts/<name>.js, or the *.js files of the folder scripts/<name>/ joined
// in file-name order, a blank line between two, in a function scope of its
// own. `expose` names declarations of the script that tests call directly:
// they are published on window from inside that scope (the app publishes
// only its shared page globals).
export function readScript(file, expose = []) {
  const folder = path.join(SCRIPTS_DIR, file.replace(/\.js$/, ''));
  const text = existsSync(folder)
    ? readdirSync(folder).filter((name) => name.endsWith('.js')).sort()
      .map((name) => readFileSync(path.join(folder, name), 'utf8')).join('\n')
    : readFileSync(path.join(SCRIPTS_DIR, file), 'utf8');
  const published = expose.map((name) => `if (typeof ${name} !== 'undefined') window.${name} = ${name};\n`);
  return `(function () {\n${text}${published.join('')}})();\n`;
}

function scriptExists(file) {
  return existsSync(path.join(SCRIPTS_DIR, file)) || existsSync(path.join(SCRIPTS_DIR, file.replace(/\.js$/, '')));
}

// Runs a script text as a classic script of the documents it is meant for,
// as the web view runs its user scripts. An inline script element does that
// at document start; where the page's content security policy refuses
// inline scripts (the app's user scripts are exempt), indirect eval stands
// in.
function initScript(source, frames) {
  const guard = frames === 'top' ? 'window.top === window' : 'true';
  return `if (${guard}) {
  const run = (text) => {
    const script = document.createElement('script');
    script.textContent = text;
    (document.documentElement || document).appendChild(script);
    script.remove();
  };
  window.__kivoInlineScripts = false;
  run('window.__kivoInlineScripts = true;');
  if (window.__kivoInlineScripts) run(${JSON.stringify(source)});
  else (0, eval)(${JSON.stringify(source)});
  delete window.__kivoInlineScripts;
}`;
}

export function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('Debian\'s chromium package is needed: apt-get install chromium');
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// A server on 127.0.0.1 whose pages are also reachable as localhost, so
// tests have two real origins. route(path, body | {status, headers, body}),
// or a function of the request giving one of those or a promise of one, so
// that a test can hold a response back until the page has reached a point.
export async function startServer() {
  const routes = new Map();
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push({ host: req.headers.host, path: url.pathname, url: req.url, headers: req.headers });
    let route = routes.get(url.pathname);
    if (typeof route === 'function') route = await route(req);
    if (route === undefined) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('Not Found');
      return;
    }
    if (typeof route === 'string') route = { body: route };
    res.writeHead(route.status || 200, { 'Content-Type': 'text/html; charset=utf-8', ...route.headers });
    res.end(route.body || '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    port,
    requests,
    origin: (host = '127.0.0.1') => `http://${host}:${port}`,
    url: (pathname, host = '127.0.0.1') => `http://${host}:${port}${pathname}`,
    route: (pathname, answer) => routes.set(pathname, answer),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A new page whose documents get, at document start: the page config (every
// frame), the page bridge with its stand-in isolated half (top only, unless
// bridge is false), the `before` scripts (texts), then the bundle scripts
// that exist. `scripts` may list file names to load only those; `expose`
// names the scripts' own declarations that the test calls (see readScript).
// A fresh context and page cost the browser a new renderer process (some
// 400 ms); the next one is made while the current test runs.
const spares = new WeakMap();
function prepareSpare(browser) {
  const spare = browser.newContext().then(async (context) => ({ context, page: await context.newPage() }));
  spare.catch(() => {});
  spares.set(browser, spare);
  return spare;
}

export async function newPage(browser, { config = pageConfig(), bridge = true, replies = {},
                                         scripts = null, before = [], expose = [] } = {}) {
  const spare = spares.get(browser) || prepareSpare(browser);
  prepareSpare(browser);
  const { page } = await spare;
  page.on('pageerror', (error) => page.__errors.push(String(error)));
  page.__errors = [];
  page.__console = [];
  page.on('console', (message) => page.__console.push({ type: message.type(), text: message.text() }));
  // Each init script is a round trip to the browser: the app's own scripts
  // (self-contained blocks) go in two, the test's own each on its own.
  const start = [
    `window.kivoConfig = ${JSON.stringify(config)}; window.kivoNativeDownloads = true;` +
    `window.__kivoReplies = ${JSON.stringify(replies)};`,
  ];
  if (bridge) start.push(FAKE_BRIDGE_WORLD, readScript('bridge.js'));
  await page.addInitScript(start.join('\n;\n'));
  for (const source of before) await page.addInitScript(source);
  const bundle = [];
  for (const [file, frames, option] of BUNDLE) {
    if (scripts && !scripts.includes(file)) continue;
    if (!scriptExists(file)) continue;
    if (option !== 'always' && !config[option]) continue;
    bundle.push(initScript(readScript(file, expose), frames));
  }
  if (bundle.length) await page.addInitScript(bundle.join('\n;\n'));
  return page;
}

// The calls the page made through the fake bridge.
export async function bridgeCalls(page) {
  return page.evaluate(() => (window.__kivoSettled ? window.__kivoSettled() : []));
}
