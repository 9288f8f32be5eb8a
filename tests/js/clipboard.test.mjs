// The clipboard keys in the top page. Scripts have no clipboard permission
// in the app, so copy, cut and paste are the web view's own key bindings:
// the event script leaves Ctrl+C, Ctrl+X and Ctrl+V to the page and the web
// view, and keeps only select-all within a field. Keys go through the
// browser's input pipeline, so they are the user's own (isTrusted).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig } from './harness.mjs';
import { PLATFORMS, emulatePlatform } from './emulation.mjs';

let browser;
let server;

// The page's own keydown listener on window (bubble phase) reports whether
// the key arrived cancelled.
const PAGE = `<!doctype html><title>Clipboard</title><body>
<p id="text">Some page text</p>
<input id="input" value="input value">
<textarea id="area">area value</textarea>
<div id="editable" contenteditable="true"><b>rich</b> text</div>
<script>
  window.__prevented = [];
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key.length === 1) window.__prevented.push(event.key.toLowerCase() + ':' + event.defaultPrevented);
  });
</script></body>`;

before(async () => {
  browser = await startBrowser();
  server = await startServer();
  server.route('/clipboard', PAGE);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(t, { config = {}, platform = 'linux' } = {}) {
  const page = await newPage(browser, { config: pageConfig(config) });
  t.after(() => page.context().close());
  await emulatePlatform(page, { platform: PLATFORMS[platform] });
  await page.goto(server.url('/clipboard'));
  return page;
}

// Focuses a field (or nothing) and selects part of its text, or some page
// text when there is no field.
async function prepare(page, { focus = null, select = null, selectText = false } = {}) {
  await page.evaluate(({ focus, select, selectText }) => {
    window.__prevented.length = 0;
    document.getElementById('input').value = 'input value';
    document.getElementById('area').value = 'area value';
    document.activeElement?.blur();
    window.getSelection().removeAllRanges();
    if (focus) {
      const field = document.getElementById(focus);
      field.focus();
      if (select) field.setSelectionRange(select[0], select[1]);
    }
    if (selectText) {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('text'));
      window.getSelection().addRange(range);
    }
  }, { focus, select, selectText });
}

// Each row: the setup, the keys, whether the page saw the key cancelled,
// and the selection afterwards.
test('Ctrl+A selects within fields; copy, cut and paste are left to the web view', async (t) => {
  const cases = [
    { name: 'copy the selection of a textarea', setup: { focus: 'area', select: [0, 4] }, keys: 'Control+KeyC',
      prevented: false },
    { name: 'copy selected page text', setup: { selectText: true }, keys: 'Control+KeyC', prevented: false },
    { name: 'cut the selection of an input', setup: { focus: 'input', select: [0, 6] }, keys: 'Control+KeyX',
      prevented: false },
    { name: 'paste into a textarea', setup: { focus: 'area' }, keys: 'Control+KeyV', prevented: false },
    { name: 'select all of an input', setup: { focus: 'input' }, keys: 'Control+KeyA',
      prevented: true, selection: 'input value' },
    { name: 'select all of a content-editable element only', setup: { focus: 'editable' }, keys: 'Control+KeyA',
      prevented: true, selection: 'rich text' },
    { name: 'select all with Shift held is left alone', setup: { focus: 'input' }, keys: 'Control+Shift+KeyA',
      prevented: false },
    { name: 'select all without a field is the web view\'s', setup: {}, keys: 'Control+KeyA',
      prevented: false },
  ];
  const page = await openPage(t);
  for (const row of cases) {
    await prepare(page, row.setup);
    await page.keyboard.press(row.keys);
    const key = row.keys.slice(-1).toLowerCase();
    assert.deepEqual(await page.evaluate(() => window.__prevented), [`${key}:${row.prevented}`], row.name);
    if (row.selection) {
      const selected = await page.evaluate(() => {
        const active = document.activeElement;
        if (typeof active.selectionStart === 'number') {
          return active.value.slice(active.selectionStart, active.selectionEnd);
        }
        return window.getSelection().toString();
      });
      assert.equal(selected, row.selection, row.name);
    }
  }
});

test('select-all stays with disabled web shortcuts, not on macOS and not for untrusted keys', async (t) => {
  const disabled = await openPage(t, { config: { disabled_web_shortcuts: true } });
  await prepare(disabled, { focus: 'area' });
  await disabled.keyboard.press('Control+KeyA');
  assert.deepEqual(await disabled.evaluate(() => window.__prevented), ['a:true'], 'disabled web shortcuts');

  const mac = await openPage(t, { platform: 'mac' });
  await prepare(mac, { focus: 'area' });
  await mac.keyboard.press('Control+KeyA');
  assert.deepEqual(await mac.evaluate(() => window.__prevented), ['a:false'], 'macOS');

  const linux = await openPage(t);
  await prepare(linux, { focus: 'area', select: [0, 4] });
  await linux.evaluate(() => {
    document.getElementById('area').dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true }));
  });
  assert.deepEqual(await linux.evaluate(() => window.__prevented), ['a:false'], 'untrusted');
  assert.deepEqual(await linux.evaluate(() => {
    const area = document.getElementById('area');
    return [area.selectionStart, area.selectionEnd];
  }), [0, 4]);
});
