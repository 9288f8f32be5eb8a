// Find in page over fixture pages in headless Chromium: what is found and
// what is not, the 1000-match cap, moving the active match, both highlight
// paths (Custom Highlights, and marks where the engine lacks them), live
// updates on the fake clock, the keys and the inert API without enable_find.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startBrowser, startServer, newPage, pageConfig, SCRIPTS_DIR } from './harness.mjs';

const FIND_SOURCE = readFileSync(path.join(SCRIPTS_DIR, 'find.js'), 'utf8');

let browser;
let server;
let counter = 0;

// Where a word must be found once (true) or never (false). Each row gets a
// word of its own: tok<n>x.
const PLACES = [
  ['<p>$</p>', true],
  ['<div style="display:none">$</div>', true],
  ['<div style="visibility:hidden">$</div>', true],
  ['<div style="position:absolute;left:-9999px">$</div>', true],
  ['<div aria-hidden="false">$</div>', true],
  ['<div contenteditable="false">$</div>', true],
  ['<button>$</button>', true],
  ['<textarea>$</textarea>', false],
  ['<select><option>$</option></select>', false],
  ['<script>"$"</script>', false],
  ['<style>/* $ */</style>', false],
  ['<noscript>$</noscript>', false],
  ['<div contenteditable="true"><p>$</p></div>', false],
  ['<div contenteditable>$</div>', false],
  ['<div contenteditable="plaintext-only">$</div>', false],
  ['<div hidden><span>$</span></div>', false],
  ['<div aria-hidden="true"><span><b>$</b></span></div>', false],
];
const token = (index) => `tok${index}x`;

const FIXTURE = `<!doctype html><html><head><title>Find</title></head><body>
<p id="cases">Zeta zETA ZETA zeta</p>
<p id="runs">qqqq</p>
<p id="split">spl<b>it</b></p>
<p id="three">one <i>three</i> two three, three</p>
${PLACES.map(([html], index) => html.replace('$', token(index))).join('\n')}
<input value="tokinputx">
</body></html>`;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/fixture', FIXTURE);
  server.route('/many', `<!doctype html><body><p>${'ab '.repeat(1500)}</p><p>${'cd '.repeat(999)}</p></body>`);
  server.route('/far', '<!doctype html><body><p>near</p><div style="height:5000px"></div><p id="far">far away</p></body>');
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page with find on: the fixture, or the page at `at`. `fallback` removes
// the Custom Highlight registry before any script runs, so find uses marks;
// `init` is a function run in the page at document start after the bundle.
async function openFind(t, { at = null, fallback = false, clock = false, init = null, arg,
                             config = {}, before = [], scripts = null } = {}) {
  const pathname = at || `/find/${++counter}`;
  if (!at) server.route(pathname, FIXTURE);
  const page = await newPage(browser, { config: pageConfig({ enable_find: true, ...config }), before, scripts });
  t.after(() => page.context().close());
  if (fallback) await page.addInitScript(() => { delete CSS.highlights; });
  if (init) await page.addInitScript(init, arg);
  if (clock) await page.clock.install();
  await page.goto(server.url(pathname));
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  return page;
}

const state = (page) => page.evaluate(() => kivoFind.getState());

// The counter and status line of the panel.
const panelText = (page) => page.evaluate(() => [
  document.querySelector('#kivo-find-panel [data-kivo-find-counter]')?.textContent,
  document.querySelector('#kivo-find-panel [data-kivo-find-status]')?.textContent,
]);

// What is highlighted: the text of every match and of the active one, read
// from the Custom Highlight registry or from the marks in the page.
const highlighted = (page) => page.evaluate(() => {
  if (typeof CSS.highlights === 'object') {
    const texts = (name) => [...(CSS.highlights.get(name) || [])].map((range) => range.toString());
    return { all: texts('kivo-find-match'), active: texts('kivo-find-active'),
             marks: document.querySelectorAll('mark').length };
  }
  return { all: [...document.querySelectorAll('mark[data-kivo-find]')].map((mark) => mark.textContent),
           active: [...document.querySelectorAll('mark[data-kivo-find-active]')].map((mark) => mark.textContent),
           marks: document.querySelectorAll('mark').length };
});

// The number of matches in the text before the active one's start.
const activeOccurrence = (page) => page.evaluate(() => {
  const before = document.createRange();
  before.setStart(document.body, 0);
  const mark = document.querySelector('mark[data-kivo-find-active]');
  if (mark) {
    before.setEndBefore(mark);
  } else {
    const active = [...CSS.highlights.get('kivo-find-active')][0];
    before.setEnd(active.startContainer, active.startOffset);
  }
  return before.toString().toLowerCase().split(kivoFind.getState().query.toLowerCase()).length - 1;
});

test('matches are counted case-insensitively, without overlap and within one text node', async (t) => {
  const page = await openFind(t);
  // query, matches
  const cases = [
    ['zeta', 4],
    ['ZeTa', 4],
    ['qq', 2],
    ['q', 4],
    ['qqq', 1],
    ['split', 0],
    ['spl', 1],
    ['three', 3],
    ['tokinputx', 0],
    ['', 0],
  ];
  for (const [query, count] of cases) {
    const result = await page.evaluate((query) => kivoFind.search(query), query);
    assert.equal(result.matchCount, count, query);
    assert.equal(result.activeIndex, count > 0 ? 0 : -1, query);
    assert.equal(result.query, query);
  }
});

test('text hidden only by CSS is found; skipped tags, editable, hidden and aria-hidden text is not', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => kivoFind.open());
  for (const [index, [html, found]] of PLACES.entries()) {
    const result = await page.evaluate((query) => kivoFind.search(query), token(index));
    assert.equal(result.matchCount, found ? 1 : 0, html);
  }
  // The panel's own text is never a match.
  assert.deepEqual(await panelText(page), ['0/0', 'No results']);
  assert.equal((await page.evaluate(() => kivoFind.search('0/0'))).matchCount, 0);
  // Nor is anything under an editable or hidden body.
  for (const [name, value] of [['contenteditable', 'true'], ['aria-hidden', 'true'], ['hidden', '']]) {
    const found = await page.evaluate(([name, value]) => {
      document.body.setAttribute(name, value);
      const count = kivoFind.search('zeta').matchCount;
      document.body.removeAttribute(name);
      return count;
    }, [name, value]);
    assert.equal(found, 0, `body ${name}`);
  }
  assert.equal((await page.evaluate(() => kivoFind.search('zeta'))).matchCount, 4);
});

test('the search stops at 1000 matches and the counter shows "+"', async (t) => {
  const page = await openFind(t, { at: '/many' });
  await page.evaluate(() => kivoFind.open());
  // query, counter, state
  const cases = [
    ['ab', '1/1000+', { matchCount: 1000, truncated: true }],
    ['cd', '1/999', { matchCount: 999, truncated: false }],
  ];
  for (const [query, shown, expected] of cases) {
    const result = await page.evaluate((query) => kivoFind.search(query), query);
    assert.deepEqual({ matchCount: result.matchCount, truncated: result.truncated }, expected, query);
    assert.deepEqual(await panelText(page), [shown, ''], query);
    assert.equal((await highlighted(page)).all.length, expected.matchCount, query);
  }
  await page.evaluate(() => kivoFind.previous());
  assert.deepEqual(await panelText(page), ['999/999', '']);
});

test('many text nodes: every match is counted up to the cap, skipped elements between them included', async (t) => {
  // 1,200 paragraphs hold "ef" once each, every tenth one inside a textarea;
  // 999 more hold "gh" once each.
  const rows = [];
  for (let index = 0; index < 1200; index += 1) {
    rows.push(index % 10 === 5 ? `<textarea>ef ${index}</textarea>` : `<p>ef ${index} <b>x</b></p>`);
  }
  for (let index = 0; index < 999; index += 1) rows.push(`<p><i>${index}</i> gh</p>`);
  server.route('/rows', `<!doctype html><body>${rows.join('\n')}</body>`);
  const page = await openFind(t, { at: '/rows' });
  // query, state, highlighted texts
  const cases = [
    ['EF', { matchCount: 1000, truncated: true }, 'ef'],
    ['gh', { matchCount: 999, truncated: false }, 'gh'],
    ['ef 1199', { matchCount: 1, truncated: false }, 'ef 1199'],
    ['ef 1195', { matchCount: 0, truncated: false }, null],
  ];
  for (const [query, expected, text] of cases) {
    const result = await page.evaluate((query) => kivoFind.search(query), query);
    assert.deepEqual({ matchCount: result.matchCount, truncated: result.truncated }, expected, query);
    const { all } = await highlighted(page);
    assert.equal(all.length, expected.matchCount, query);
    assert.ok(all.every((found) => found === text), query);
  }
});

test('a query with a line break, and texts whose lower-casing is longer than the text', async (t) => {
  server.route('/lines', '<!doctype html><body><p>one\ntwo</p><p>two</p><p>\u0130stanbul istanbul</p></body>');
  const page = await openFind(t, { at: '/lines' });
  // query, matches
  const cases = [
    ['one\ntwo', 1],
    ['\ntwo', 1],
    ['two', 2],
    ['istanbul', 1],
    ['stanbul', 2],
    ['one\n', 1],
  ];
  for (const [query, count] of cases) {
    const result = await page.evaluate((query) => kivoFind.search(query), query);
    assert.equal(result.matchCount, count, JSON.stringify(query));
  }
});

test('counter and status: empty query, no match, matches', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => kivoFind.open());
  assert.deepEqual(await panelText(page), ['0/0', '']);
  // query, counter, status
  const cases = [
    ['', '0/0', ''],
    ['nowhere', '0/0', 'No results'],
    ['zeta', '1/4', ''],
    ['', '0/0', ''],
  ];
  for (const [query, shown, status] of cases) {
    await page.evaluate((query) => kivoFind.search(query), query);
    assert.deepEqual(await panelText(page), [shown, status], JSON.stringify(query));
  }
});

for (const fallback of [false, true]) {
  const mode = fallback ? 'marks' : 'Custom Highlights';

  test(`${mode}: next and previous move the active match and wrap around`, async (t) => {
    const page = await openFind(t, { fallback });
    await page.evaluate(() => kivoFind.open());
    const before = await page.evaluate(() => kivoFind.search('three'));
    assert.equal(before.activeIndex, 0);
    // operation, active index, counter; the active match is the occurrence
    // of that index in document order
    const steps = [
      ['next', 1, '2/3'],
      ['next', 2, '3/3'],
      ['next', 0, '1/3'],
      ['previous', 2, '3/3'],
      ['previous', 1, '2/3'],
    ];
    for (const [operation, index, shown] of steps) {
      const result = await page.evaluate((operation) => kivoFind[operation](), operation);
      assert.equal(result.activeIndex, index, operation);
      assert.equal((await panelText(page))[0], shown, operation);
      const marks = await highlighted(page);
      assert.deepEqual(marks.all, ['three', 'three', 'three']);
      assert.deepEqual(marks.active, ['three']);
      assert.equal(marks.marks, fallback ? 3 : 0, 'marks only where Custom Highlights are missing');
      assert.equal(await activeOccurrence(page), index, operation);
    }
  });

  test(`${mode}: closing removes every highlight and mark and joins the text nodes again`, async (t) => {
    const page = await openFind(t, { fallback });
    const original = await page.evaluate(() => ({
      html: document.body.innerHTML,
      nodes: [...document.querySelectorAll('p')].map((p) => p.childNodes.length),
    }));
    await page.evaluate(() => kivoFind.open());
    for (const query of ['q', 'zeta', 'e']) {
      const result = await page.evaluate((query) => kivoFind.search(query), query);
      assert.ok(result.matchCount > 0, query);
      const marks = await highlighted(page);
      assert.equal(marks.all.length, result.matchCount, query);
      assert.equal(marks.marks, fallback ? result.matchCount : 0, query);
    }
    const closed = await page.evaluate(() => kivoFind.close());
    assert.deepEqual(closed, { enabled: true, isOpen: false, query: 'e', matchCount: 0, activeIndex: -1,
                               truncated: false });
    assert.deepEqual(await highlighted(page), { all: [], active: [], marks: 0 });
    const after = await page.evaluate(() => ({
      html: document.body.innerHTML.replace(/<div id="kivo-find-panel"[^]*<\/div>/, ''),
      nodes: [...document.querySelectorAll('p')].map((p) => p.childNodes.length),
      registered: typeof CSS.highlights === 'object' ? CSS.highlights.size : 0,
    }));
    assert.equal(after.html, original.html);
    assert.deepEqual(after.nodes, original.nodes);
    assert.equal(after.registered, 0);
  });
}

test('a search while the panel is hidden highlights until the next search or close', async (t) => {
  const page = await openFind(t);
  const result = await page.evaluate(() => kivoFind.search('zeta'));
  assert.deepEqual(result, { enabled: true, isOpen: false, query: 'zeta', matchCount: 4, activeIndex: 0,
                             truncated: false });
  assert.equal(await page.locator('#kivo-find-panel').count(), 0);
  assert.equal((await highlighted(page)).all.length, 4);
  assert.equal((await page.evaluate(() => kivoFind.next())).activeIndex, 1);
  await page.evaluate(() => kivoFind.close());
  assert.deepEqual((await highlighted(page)).all, []);
});

test('the active match is scrolled into view', async (t) => {
  const page = await openFind(t, { at: '/far' });
  assert.equal(await page.evaluate(() => scrollY), 0);
  await page.evaluate(() => kivoFind.search('far away'));
  const far = await page.evaluate(() => {
    const box = document.getElementById('far').getBoundingClientRect();
    return box.top > 0 && box.bottom < innerHeight;
  });
  assert.ok(far);
  await page.evaluate(() => kivoFind.search('near'));
  assert.equal(await page.evaluate(() => scrollY), 0);
});

test('page changes are searched again 120ms after the last one while the panel is open', async (t) => {
  const page = await openFind(t, { clock: true });
  await page.evaluate(() => {
    kivoFind.open();
    kivoFind.search('live');
  });
  const count = async () => (await state(page)).matchCount;
  assert.equal(await count(), 0);

  await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<p id="l1">live one</p>'));
  await page.clock.runFor(100);
  await page.evaluate(() => document.getElementById('l1').append(' and live two'));
  await page.clock.runFor(119);
  assert.equal(await count(), 0, 'debounced from the last change');
  await page.clock.runFor(1);
  assert.equal(await count(), 2);
  assert.deepEqual(await panelText(page), ['1/2', '']);

  // Attributes are not watched, and changes inside the panel trigger nothing:
  // a search now would leave out the newly hidden paragraph.
  await page.evaluate(() => {
    document.getElementById('l1').hidden = true;
    document.querySelector('#kivo-find-panel [data-kivo-find-status]').textContent = 'live';
  });
  await page.clock.runFor(1000);
  assert.equal(await count(), 2);
  await page.evaluate(() => document.body.append('live'));
  await page.clock.runFor(120);
  assert.equal(await count(), 1);

  // Closed: no more live updates.
  await page.evaluate(() => {
    kivoFind.close();
    kivoFind.search('live');
    document.body.append('live');
  });
  await page.clock.runFor(1000);
  assert.equal(await count(), 1);
});

test('typing searches 120ms after the last key; Enter and Shift+Enter move', async (t) => {
  const page = await openFind(t, { clock: true });
  await page.evaluate(() => kivoFind.open());
  await page.clock.runFor(20);
  assert.ok(await page.evaluate(() => document.activeElement === document.querySelector('#kivo-find-panel input')));
  await page.keyboard.type('zet');
  await page.clock.runFor(119);
  assert.equal((await state(page)).query, '');
  await page.keyboard.type('a');
  await page.clock.runFor(119);
  assert.equal((await state(page)).matchCount, 0);
  await page.clock.runFor(1);
  assert.deepEqual(await state(page), { enabled: true, isOpen: true, query: 'zeta', matchCount: 4,
                                        activeIndex: 0, truncated: false });
  // key, active index
  for (const [key, index] of [['Enter', 1], ['Enter', 2], ['Shift+Enter', 1], ['Shift+Enter', 0],
                              ['Shift+Enter', 3]]) {
    await page.keyboard.press(key);
    assert.equal((await state(page)).activeIndex, index, key);
  }
});

test('the buttons run previous, next and close', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => { kivoFind.open(); kivoFind.search('zeta'); });
  // button, active index, open
  for (const [label, index, open] of [['Find Next', 1, true], ['Find Previous', 0, true],
                                      ['Find Previous', 3, true], ['Close Find', -1, false]]) {
    await page.getByRole('button', { name: label }).click();
    const result = await state(page);
    assert.deepEqual([result.activeIndex, result.isOpen], [index, open], label);
  }
  assert.equal(await page.locator('#kivo-find-panel').isVisible(), false);
});

// The keys are the app window's: it calls kivoFind for any key the page
// did not cancel. The script itself leaves them alone, so nothing acts twice.
test('the find script leaves Ctrl+F and Ctrl+G to the app window', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => {
    kivoFind.search('zeta');
    window.__prevented = [];
    window.addEventListener('keydown', (event) => window.__prevented.push(event.defaultPrevented));
  });
  for (const key of ['Control+f', 'Control+g', 'Control+Shift+G']) await page.keyboard.press(key);
  const result = await state(page);
  assert.deepEqual([result.isOpen, result.activeIndex], [false, 0]);
  const prevented = await page.evaluate(() => window.__prevented);
  assert.ok(prevented.length >= 6 && prevented.every((value) => value === false), String(prevented));
});

// A page with a same-origin frame holding another one, and a frame of
// another origin (another host name): "omega" once in each document.
const FRAMED = (origin) => `<!doctype html><body><p>omega top</p>
<iframe src="/framed/a"></iframe><iframe src="${origin}/framed/other"></iframe></body>`;

test('same-origin frames are searched and highlighted at any depth; other sites\' frames are not', async (t) => {
  server.route('/framed/a', '<!doctype html><body><p>omega in a</p><iframe src="/framed/b"></iframe></body>');
  server.route('/framed/b', '<!doctype html><body><p>before</p><p>omega in b</p></body>');
  server.route('/framed/other', '<!doctype html><body><p>omega elsewhere</p></body>');
  const other = new URL(server.url('/', 'localhost')).origin;
  server.route('/framed', FRAMED(other));
  for (const fallback of [false, true]) {
    const page = await openFind(t, { at: '/framed', fallback });
    const found = await page.evaluate(() => kivoFind.search('OMEGA'));
    assert.equal(found.matchCount, 3, `fallback ${fallback}`);
    // The highlights of each document, read in that document.
    const inFrame = (frame) => frame.evaluate(() => {
      if (typeof CSS.highlights === 'object') {
        const texts = (name) => [...(CSS.highlights.get(name) || [])].map((range) =>
          range.startContainer.data);
        return { all: texts('kivo-find-match'), active: texts('kivo-find-active') };
      }
      return { all: [...document.querySelectorAll('mark[data-kivo-find]')].map((mark) => mark.parentNode.textContent),
               active: [...document.querySelectorAll('mark[data-kivo-find-active]')].map((mark) =>
                 mark.parentNode.textContent) };
    });
    const frameAt = (pathname) => page.frames().find((frame) => new URL(frame.url()).pathname === pathname);
    assert.deepEqual(await inFrame(page.mainFrame()), { all: ['omega top'], active: ['omega top'] });
    assert.deepEqual(await inFrame(frameAt('/framed/a')), { all: ['omega in a'], active: [] });
    assert.deepEqual(await inFrame(frameAt('/framed/b')), { all: ['omega in b'], active: [] });
    assert.deepEqual(await inFrame(frameAt('/framed/other')), { all: [], active: [] });
    // Moving on reaches the nested frame, in document order.
    await page.evaluate(() => { kivoFind.next(); kivoFind.next(); });
    assert.deepEqual((await inFrame(frameAt('/framed/b'))).active, ['omega in b']);
    assert.deepEqual((await inFrame(page.mainFrame())).active, []);
    await page.evaluate(() => kivoFind.close());
    for (const frame of page.frames()) assert.deepEqual(await inFrame(frame), { all: [], active: [] });
    assert.equal(await frameAt('/framed/b').evaluate(() => document.body.innerHTML),
      '<p>before</p><p>omega in b</p>', 'the marks are gone and the text is whole again');
  }
});

test('opening selects the previous text; Escape closes only from the input', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => kivoFind.open());
  // The field takes the focus in the next animation frame; keys typed
  // before that go to the page (a busy machine showed "eta").
  await page.waitForFunction(() => document.activeElement === document.querySelector('#kivo-find-panel input'));
  await page.keyboard.type('zeta');
  await page.waitForFunction(() => kivoFind.getState().matchCount === 4);
  await page.locator('#cases').click();
  assert.equal((await state(page)).isOpen, true, 'a click elsewhere leaves it open');
  await page.keyboard.press('Escape');
  assert.equal((await state(page)).isOpen, true, 'Escape outside the input does nothing');
  await page.locator('#kivo-find-panel input').focus();
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(page), { enabled: true, isOpen: false, query: 'zeta', matchCount: 0,
                                        activeIndex: -1, truncated: false });
  assert.equal(await page.locator('#kivo-find-panel input').inputValue(), 'zeta', 'Escape keeps the text');

  await page.evaluate(() => kivoFind.open());
  assert.equal((await state(page)).matchCount, 4);
  await page.waitForFunction(() => {
    const input = document.querySelector('#kivo-find-panel input');
    return document.activeElement === input && input.selectionStart === 0 && input.selectionEnd === 4;
  });
});

// A site whose own key shortcuts listen everywhere a page can: on the
// window and the document, capturing and bubbling, and the handler
// properties, registered by a site script before DOMContentLoaded. Each
// counts the events it sees, by type.
const SITE_KEYS = `<!doctype html><html><head><script>
window.__seen = {};
const count = (event) => { window.__seen[event.type] = (window.__seen[event.type] || 0) + 1; };
for (const target of [window, document]) {
  for (const type of ['keydown', 'keypress', 'keyup', 'beforeinput', 'input',
                      'compositionstart', 'compositionend']) {
    target.addEventListener(type, count, true);
    target.addEventListener(type, count);
  }
  target.onkeydown = target.onkeypress = target.onkeyup = target.oninput = count;
}
</script></head><body><p>zeta one</p><p>Zeta two</p><p>ZETA three</p>
<button id="before">before</button></body></html>`;

test('the panel\'s keys reach no listener of the page; the panel still acts on them', async (t) => {
  server.route('/site-keys', SITE_KEYS);
  for (const fallback of [false, true]) {
    const page = await openFind(t, { at: '/site-keys', fallback });
    const seen = () => page.evaluate(() => window.__seen);
    await page.locator('#before').focus();
    await page.evaluate(() => { kivoFind.open(); window.__seen = {}; });
    await page.waitForFunction(() => document.activeElement === document.querySelector('#kivo-find-panel input'));
    await page.keyboard.type('zeta');
    await page.waitForFunction(() => kivoFind.getState().matchCount === 3);
    // key, active index
    for (const [key, index] of [['Enter', 1], ['Shift+Enter', 0], ['Shift+Enter', 2], ['ArrowLeft', 2]]) {
      await page.keyboard.press(key);
      assert.equal((await state(page)).activeIndex, index, key);
    }
    for (const key of ['Backspace', 'Control+a']) await page.keyboard.press(key);
    await page.keyboard.type('ze');
    await page.waitForFunction(() => kivoFind.getState().query === 'ze');
    assert.deepEqual(await seen(), {}, `fallback ${fallback}`);
    // Escape closes, gives the focus back, and its release is the panel's
    // too, though the focus has left the field by then.
    await page.keyboard.press('Escape');
    assert.equal((await state(page)).isOpen, false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'before');
    assert.deepEqual(await seen(), {});
    // The same listeners see the keys of the page.
    await page.keyboard.press('x');
    assert.deepEqual(await seen(), { keydown: 6, keypress: 6, keyup: 6 });
  }
});

test('the panel: its parts, its place at the top right, shown only while open, both colour schemes', async (t) => {
  const page = await openFind(t);
  assert.equal(await page.locator('#kivo-find-panel').count(), 0, 'absent until the first open');
  await page.evaluate(() => kivoFind.open());
  const parts = await page.evaluate(() => {
    const panel = document.getElementById('kivo-find-panel');
    return {
      panel: [panel.tagName, panel.getAttribute('role'), panel.getAttribute('aria-label'), panel.parentNode === document.body],
      children: [...panel.children].map((child) => [child.tagName, ...['type', 'autocomplete', 'spellcheck', 'placeholder',
        'aria-label', 'title', 'data-kivo-find-counter', 'data-kivo-find-status']
        .filter((name) => child.hasAttribute(name)).map((name) => `${name}=${child.getAttribute(name)}`), child.textContent]),
    };
  });
  assert.deepEqual(parts, {
    panel: ['DIV', 'search', 'Find in page', true],
    children: [
      ['INPUT', 'type=search', 'autocomplete=off', 'spellcheck=false', 'placeholder=Find', 'aria-label=Find in page', ''],
      ['SPAN', 'data-kivo-find-counter=', '0/0'],
      ['BUTTON', 'type=button', 'aria-label=Find Previous', 'title=Find Previous', '<'],
      ['BUTTON', 'type=button', 'aria-label=Find Next', 'title=Find Next', '>'],
      ['BUTTON', 'type=button', 'aria-label=Close Find', 'title=Close Find', 'x'],
      ['SPAN', 'data-kivo-find-status=', ''],
    ],
  });
  const look = () => page.evaluate(() => {
    const panel = document.getElementById('kivo-find-panel');
    const box = panel.getBoundingClientRect();
    const style = getComputedStyle(panel);
    return { display: style.display, position: style.position, zIndex: style.zIndex, background: style.backgroundColor,
             top: box.top, right: document.documentElement.clientWidth - box.right, visible: panel.dataset.visible };
  });
  assert.deepEqual(await look(), { display: 'flex', position: 'fixed', zIndex: '2147483647',
                                   background: 'rgba(255, 255, 255, 0.96)', top: 14, right: 14, visible: 'true' });
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await look()).background, 'rgba(31, 35, 40, 0.94)');
  await page.evaluate(() => kivoFind.close());
  assert.equal((await look()).display, 'none');
  assert.equal(await page.locator('style#kivo-find-style').count(), 1);
});

test('the panel CSS goes through the style injector when there is one', async (t) => {
  const recordInjector = () => {
    window.__injected = [];
    window.__KIVO_INJECT_STYLE__ = (css, id) => {
      window.__injected.push([id, css.includes('#kivo-find-panel'), css.includes('::highlight(kivo-find-match)')]);
      const style = document.createElement('style');
      style.textContent = css;
      document.head.appendChild(style);
      return style;
    };
  };
  // The injector is the one present at document start, before the bundle;
  // without the injection script, a value that is no function is passed by.
  // set-up, scripts, injector calls, style element with the style id
  const cases = [
    [recordInjector, null, [['kivo-find-style', true, true]], 0],
    [() => { window.__KIVO_INJECT_STYLE__ = 'not a function'; },
     ['find.js', 'toast.js', 'event.js', 'style.js', 'theme.js'], undefined, 1],
  ];
  for (const [init, scripts, calls, elements] of cases) {
    const page = await openFind(t, { before: [`(${init})();`], scripts });
    for (let i = 0; i < 2; i += 1) await page.evaluate(() => { kivoFind.open(); kivoFind.close(); });
    // The style script of the bundle injects its own styles too.
    assert.deepEqual(await page.evaluate(() => window.__injected &&
      window.__injected.filter(([id]) => id === 'kivo-find-style')), calls);
    assert.equal(await page.locator('style#kivo-find-style').count(), elements);
  }
});

test('without enable_find there is no find, and a find script run anyway is inert', async (t) => {
  const page = await newPage(browser, { config: pageConfig({ enable_find: false }) });
  t.after(() => page.context().close());
  await page.goto(server.url('/fixture'));
  assert.equal(await page.evaluate(() => typeof window.kivoFind), 'undefined');

  await page.addScriptTag({ content: FIND_SOURCE });
  const inert = await page.evaluate(() => ({
    results: ['open', 'search', 'next', 'previous', 'close', 'getState'].map((name) => kivoFind[name]('zeta')),
  }));
  const idle = { enabled: false, isOpen: false, query: '', matchCount: 0, activeIndex: -1, truncated: false };
  assert.deepEqual(inert, { results: Array(6).fill(idle) });
  await page.keyboard.press('Control+f');
  assert.equal(await page.locator('#kivo-find-panel').count(), 0);
  assert.deepEqual(await page.evaluate(() => [window.__KIVO_FIND_SCRIPT__, CSS.highlights.size]), [true, 0]);
});

test('a second copy of the find script changes nothing', async (t) => {
  const page = await openFind(t);
  await page.evaluate(() => { window.__first = window.kivoFind; kivoFind.search('zeta'); });
  await page.addScriptTag({ content: FIND_SOURCE });
  assert.equal(await page.evaluate(() => window.kivoFind === window.__first), true);
  // The first copy's state goes on: the next match is the second.
  await page.evaluate(() => kivoFind.next());
  assert.equal((await state(page)).activeIndex, 1);
});
