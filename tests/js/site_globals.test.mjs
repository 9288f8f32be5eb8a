// A site's own top-level names never collide with the app's scripts. Every
// name that the bundle once declared at the top level of the page's global
// scope (tests/data/page_globals.txt) is declared by the site, each in a
// script of its own, as let, const, function, var and class in turn: every
// one of those scripts runs, every name keeps the site's value once the
// document is ready, and the app's features still work on the page: the
// zoom step that the window's zoom key calls (the window's own call of
// window.kivoZoom), a link routed to the system handler and a download
// detected.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, startServer, newPage, pageConfig, bridgeCalls } from './harness.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const NAMES = readFileSync(path.resolve(HERE, '../data/page_globals.txt'), 'utf8')
  .split('\n').filter((line) => line !== '');

// Each kind: the declaration, and the test (an expression) that the name is
// still the site's own.
const KINDS = {
  let: [(name) => `let ${name} = 'site';`, (name) => `${name} === 'site'`],
  const: [(name) => `const ${name} = 'site';`, (name) => `${name} === 'site'`],
  function: [(name) => `function ${name}() { return 'site'; }`, (name) => `${name}() === 'site'`],
  var: [(name) => `var ${name} = 'site';`, (name) => `${name} === 'site'`],
  class: [(name) => `class ${name} { static site = true; }`, (name) => `${name}.site === true`],
};

let browser;
let server;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  for (const [kind, [declare]] of Object.entries(KINDS)) {
    server.route(`/${kind}`, sitePage(kind, NAMES, declare));
    server.route(`/zoom/${kind}`, sitePage(kind, ['kivoZoom'], declare));
  }
});

// A page whose scripts declare the names, one each, and the two links.
function sitePage(title, names, declare) {
  const scripts = names.map((name) =>
    `<script>${declare(name)} window.__declared.push(${JSON.stringify(name)});</script>`).join('\n');
  return `<!doctype html><title>${title}</title>
<script>window.__declared = [];</script>
${scripts}
<a id="external" href="${server.url('/elsewhere', 'localhost')}">elsewhere</a>
<a id="file" href="${server.url('/files/report.zip', 'localhost')}">report</a>`;
}

// The bridge calls of the page, downloads by URL and file name.
async function calls(page) {
  return (await bridgeCalls(page)).map((call) =>
    call.name === 'download_file' ? `download_file ${call.args.params.url} ${call.args.params.filename}`
      : `${call.name} ${JSON.stringify(call.args)}`);
}

// The calls of a click on each link.
function routed() {
  return [
    `shell.open {"path":"${server.url('/elsewhere', 'localhost')}"}`,
    `download_file ${server.url('/files/report.zip', 'localhost')} report.zip`,
  ];
}

after(async () => {
  await browser?.close();
  await server?.close();
});

test('the site\'s own declarations of the bundle\'s former global names', async (t) => {
  for (const [kind, [, isSite]] of Object.entries(KINDS)) {
    await t.test(kind, async (t) => {
      const page = await newPage(browser, { config: pageConfig({ url: server.url('/') }) });
      t.after(() => page.context().close());
      await page.goto(server.url(`/${kind}`));
      assert.deepEqual(await page.evaluate(() => window.__declared), NAMES, 'scripts that ran');
      const kept = await page.evaluate(`[${NAMES.map((name) =>
        `(() => { try { return ${isSite(name)}; } catch (_) { return false; } })()`).join(',')}]`);
      assert.deepEqual(NAMES.filter((_, i) => !kept[i]), [], 'names that are not the site\'s');

      await page.evaluate('window.kivoZoom && window.kivoZoom.zoomIn();');
      await page.click('#external');
      await page.click('#file');
      assert.deepEqual(await calls(page), ['set_zoom {"percent":110}', ...routed()]);
      assert.deepEqual(page.__errors, []);
    });
  }
});

// The zoom API is published when the document is ready, after the site's
// scripts. A site's own lexical kivoZoom leaves the window property to the
// app; a function or var of the site's takes the property, which stays the
// site's, and the window's zoom call then finds no zoom steps. Either way
// the rest of the document-ready handler (link routing, downloads) runs.
test('a site\'s own kivoZoom', async (t) => {
  for (const [kind, [, isSite]] of Object.entries(KINDS)) {
    await t.test(kind, async (t) => {
      const page = await newPage(browser, { config: pageConfig({ url: server.url('/') }) });
      t.after(() => page.context().close());
      await page.goto(server.url(`/zoom/${kind}`));
      assert.deepEqual(await page.evaluate(() => window.__declared), ['kivoZoom']);
      assert.equal(await page.evaluate(isSite('kivoZoom')), true);
      const siteTakesWindow = kind === 'function' || kind === 'var';
      assert.equal(await page.evaluate(() => typeof window.kivoZoom.zoomIn === 'function'), !siteTakesWindow);
      if (!siteTakesWindow) await page.evaluate('window.kivoZoom && window.kivoZoom.zoomIn();');
      await page.click('#external');
      await page.click('#file');
      assert.deepEqual(await calls(page), [...(siteTakesWindow ? [] : ['set_zoom {"percent":110}']), ...routed()]);
      assert.deepEqual(page.__errors, []);
    });
  }
});
