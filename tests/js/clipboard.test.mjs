// Copy, cut, paste and select-all in the top page: the Ctrl keys the event
// script runs itself, the paste fallback for a web view that raises no paste
// event, and the plain-text paste. Keys go through the browser's input
// pipeline, so they are the user's own (isTrusted); the real clipboard of
// the headless browser is read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startServer, newPage, pageConfig } from './harness.mjs';
import { PLATFORMS, emulatePlatform } from './emulation.mjs';

let browser;
let server;

// The page's own keydown listener on window (bubble phase) reports whether
// the key arrived cancelled; with window.__blockPaste set, the fields cancel
// Ctrl+V themselves, which stands for a web view that pastes nothing and
// raises no paste event.
const PAGE = `<!doctype html><title>Clipboard</title><body>
<p id="text">Some page text</p>
<input id="input" value="input value">
<textarea id="area">area value</textarea>
<textarea id="readonly" readonly>fixed</textarea>
<input id="disabled" value="off" disabled>
<input id="checkbox" type="checkbox">
<input id="email" type="email" value="a@b.c">
<input id="upper" type="CHECKBOX">
<input id="odd" type="unknown-type">
<div id="editable" contenteditable="true"><b>rich</b> text</div>
<div id="inside-editable" contenteditable="true"><span id="child">child</span></div>
<script>
  window.__prevented = [];
  window.__pastes = [];
  window.__blockPaste = false;
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key.length === 1) window.__prevented.push(event.key.toLowerCase() + ':' + event.defaultPrevented);
  });
  for (const field of document.querySelectorAll('input, textarea, [contenteditable]')) {
    field.addEventListener('keydown', (event) => {
      if (window.__blockPaste && event.ctrlKey && event.key === 'v') event.preventDefault();
    });
  }
  document.addEventListener('paste', (event) => window.__pastes.push(event.target.id || event.target.tagName));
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

async function openPage(t, { config = {}, platform = 'linux', clock = false } = {}) {
  const page = await newPage(browser, { config: pageConfig(config) });
  t.after(() => page.context().close());
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin() });
  await emulatePlatform(page, { platform: PLATFORMS[platform] });
  if (clock) await page.clock.install();
  await page.goto(server.url('/clipboard'));
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  await setClipboard(page, 'from clipboard');
  return page;
}

async function setClipboard(page, text) {
  await page.evaluate((text) => navigator.clipboard.writeText(text), text);
}

async function clipboard(page) {
  return page.evaluate(() => navigator.clipboard.readText());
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

// Each row: the setup, the keys, whether the page saw the key cancelled, the
// clipboard afterwards, and what the field holds afterwards.
test('Ctrl+C, Ctrl+X and Ctrl+A in fields and on the page', async (t) => {
  const cases = [
    { name: 'copy the selection of a textarea', setup: { focus: 'area', select: [0, 4] }, keys: 'Control+KeyC',
      prevented: true, clipboard: 'area' },
    { name: 'copy in a field without a selection', setup: { focus: 'input' }, keys: 'Control+KeyC',
      prevented: true, clipboard: 'from clipboard' },
    { name: 'copy selected page text without a field', setup: { selectText: true }, keys: 'Control+KeyC',
      prevented: true, clipboard: 'Some page text' },
    { name: 'copy with nothing focused or selected', setup: {}, keys: 'Control+KeyC',
      prevented: false, clipboard: 'from clipboard' },
    { name: 'copy with Shift held is left alone', setup: { focus: 'area', select: [0, 4] }, keys: 'Control+Shift+KeyC',
      prevented: false, clipboard: 'from clipboard' },
    { name: 'copy with Alt held is left alone', setup: { focus: 'area', select: [0, 4] }, keys: 'Control+Alt+KeyC',
      prevented: false, clipboard: 'from clipboard' },
    { name: 'cut the selection of an input', setup: { focus: 'input', select: [0, 6] }, keys: 'Control+KeyX',
      prevented: true, clipboard: 'input ', field: ['input', 'value'] },
    { name: 'cut without a field is left alone', setup: { selectText: true }, keys: 'Control+KeyX',
      prevented: false, clipboard: 'from clipboard' },
    { name: 'select all of an input', setup: { focus: 'input' }, keys: 'Control+KeyA',
      prevented: true, selection: 'input value' },
    { name: 'select all of a content-editable element only', setup: { focus: 'editable' }, keys: 'Control+KeyA',
      prevented: true, selection: 'rich text' },
    { name: 'select all without a field is the web view\'s', setup: {}, keys: 'Control+KeyA',
      prevented: false },
  ];
  const page = await openPage(t);
  for (const row of cases) {
    await setClipboard(page, 'from clipboard');
    await prepare(page, row.setup);
    await page.keyboard.press(row.keys);
    const key = row.keys.slice(-1).toLowerCase();
    assert.deepEqual(await page.evaluate(() => window.__prevented), [`${key}:${row.prevented}`], row.name);
    if (row.clipboard) assert.equal(await clipboard(page), row.clipboard, row.name);
    if (row.field) {
      assert.equal(await page.evaluate((id) => document.getElementById(id).value, row.field[0]), row.field[1], row.name);
    }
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

test('the clipboard keys stay with disabled web shortcuts, not on macOS and not for untrusted keys', async (t) => {
  const disabled = await openPage(t, { config: { disabled_web_shortcuts: true } });
  await prepare(disabled, { focus: 'area', select: [0, 4] });
  await disabled.keyboard.press('Control+KeyC');
  assert.deepEqual(await disabled.evaluate(() => window.__prevented), ['c:true'], 'disabled web shortcuts');
  assert.equal(await clipboard(disabled), 'area');

  const mac = await openPage(t, { platform: 'mac' });
  await prepare(mac, { focus: 'area', select: [0, 4] });
  await mac.keyboard.press('Control+KeyC');
  await mac.keyboard.press('Control+KeyA');
  assert.deepEqual(await mac.evaluate(() => window.__prevented), ['c:false', 'a:false'], 'macOS');

  const linux = await openPage(t);
  await prepare(linux, { focus: 'area', select: [0, 4] });
  await linux.evaluate(() => {
    for (const key of ['c', 'x', 'a']) {
      document.getElementById('area').dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true }));
    }
  });
  assert.deepEqual(await linux.evaluate(() => window.__prevented), ['c:false', 'x:false', 'a:false'], 'untrusted');
  assert.equal(await linux.evaluate(() => document.getElementById('area').value), 'area value');
});

// The decision behind Ctrl+V, per element of the fixture page.
test('which elements are editable and may take a paste', async (t) => {
  const page = await openPage(t);
  const table = await page.evaluate(() => ['text', 'input', 'area', 'readonly', 'disabled', 'checkbox', 'email',
    'upper', 'odd', 'editable', 'child'].map((id) => {
    const element = document.getElementById(id);
    return [id, isEditableElement(element), isTextInputElement(element), canPasteIntoEditableElement(element)];
  }).concat([['none', isEditableElement(null), isTextInputElement(null), canPasteIntoEditableElement(null)]]));
  assert.deepEqual(table, [
    ['text', false, false, false],
    ['input', true, true, true],
    ['area', true, false, true],
    ['readonly', true, false, false],
    ['disabled', true, true, false],
    ['checkbox', true, false, false],
    ['email', true, true, true],
    ['upper', true, false, false],
    ['odd', true, true, true],
    ['editable', true, false, true],
    ['child', true, false, true],
    ['none', false, false, false],
  ]);
});

// A clipboard read of the page's answers after every read it started
// before, such as the paste fallback's, whose insertion then has run.
async function settleClipboard(page) {
  await page.evaluate(async () => {
    await navigator.clipboard.readText();
    await new Promise((resolve) => queueMicrotask(resolve));
  });
}

async function fieldValue(page, id) {
  return page.evaluate((id) => {
    const field = document.getElementById(id);
    return 'value' in field ? field.value : field.textContent;
  }, id);
}

// Each row: the field, whether the web view pastes by itself, what happens
// between pressing and releasing "v", and the field's text afterwards.
test('the paste fallback inserts the clipboard text once when the web view did not paste', async (t) => {
  const cases = [
    { name: 'no paste event: the release pastes', field: 'area', block: true, expected: 'from clipboardarea value' },
    { name: 'no paste event in a content-editable element', field: 'editable', block: true,
      expected: 'from clipboardrich text' },
    { name: 'the web view pasted: nothing more', field: 'area', block: false, expected: 'from clipboardarea value' },
    { name: 'read-only field: nothing', field: 'readonly', block: true, expected: 'fixed' },
    { name: 'checkbox: nothing', field: 'checkbox', block: true, expected: 'on' },
    { name: 'focus moved before the release', field: 'area', block: true, between: 'focus input',
      expected: 'area value', also: ['input', 'input value'] },
    { name: 'a paste event before the release disarms', field: 'area', block: true, between: 'paste event',
      expected: 'area value' },
    { name: 'a repeat after a paste event does not arm again', field: 'area', block: true,
      between: 'paste event, repeat', expected: 'area value' },
    { name: 'a repeat keeps an armed fallback', field: 'area', block: true, between: 'repeat',
      expected: 'from clipboardarea value' },
    { name: 'an untrusted release does nothing; the real one pastes', field: 'area', block: true,
      between: 'untrusted release', expected: 'from clipboardarea value' },
  ];
  for (const row of cases) {
    const page = await openPage(t);
    await page.evaluate((block) => { window.__blockPaste = block; }, row.block);
    await page.focus('#' + row.field);
    await page.evaluate((id) => {
      const field = document.getElementById(id);
      if (field.setSelectionRange && field.type !== 'checkbox') field.setSelectionRange(0, 0);
    }, row.field);
    await page.keyboard.down('Control');
    await page.keyboard.down('KeyV');
    const between = row.between || '';
    if (between.startsWith('paste event')) {
      await page.evaluate(() => document.activeElement.dispatchEvent(new ClipboardEvent('paste', { bubbles: true })));
    }
    if (between.endsWith('repeat')) await page.keyboard.down('KeyV');
    if (between === 'focus input') await page.focus('#input');
    if (between === 'untrusted release') {
      await page.evaluate(() => document.activeElement.dispatchEvent(
        new KeyboardEvent('keyup', { key: 'v', ctrlKey: true, bubbles: true })));
      assert.equal(await fieldValue(page, row.field), 'area value', `${row.name}: before the real release`);
    }
    await page.keyboard.up('KeyV');
    await page.keyboard.up('Control');
    await settleClipboard(page);
    assert.equal(await fieldValue(page, row.field), row.expected, row.name);
    if (row.also) assert.equal(await fieldValue(page, row.also[0]), row.also[1], row.name);
  }
});

test('an armed paste fallback expires after 5000 ms', async (t) => {
  for (const [waited, expected] of [[5000, 'from clipboardarea value'], [5001, 'area value']]) {
    const page = await openPage(t, { clock: true });
    await page.evaluate(() => { window.__blockPaste = true; });
    await page.focus('#area');
    await page.evaluate(() => document.getElementById('area').setSelectionRange(0, 0));
    await page.keyboard.down('Control');
    await page.keyboard.down('KeyV');
    await page.clock.runFor(waited);
    await page.keyboard.up('KeyV');
    await page.keyboard.up('Control');
    await settleClipboard(page);
    assert.equal(await fieldValue(page, 'area'), expected, `after ${waited} ms`);
  }
});

test('text goes in at the caret, directly where the editing command cannot', async (t) => {
  const page = await openPage(t);
  const results = await page.evaluate(() => {
    const inputs = [];
    document.addEventListener('input', (event) => inputs.push(event.target.id));
    const area = document.getElementById('area');
    document.activeElement?.blur();
    area.setSelectionRange(0, 4);
    // Not focused: the command has nowhere to insert, so the field is
    // changed directly, with an input event.
    const direct = insertTextIntoEditableElement(area, 'AREA');
    const caret = [area.selectionStart, area.selectionEnd];
    return {
      direct, value: area.value, caret, inputs: inputs.slice(),
      empty: insertTextIntoEditableElement(area, ''),
      checkbox: insertTextIntoEditableElement(document.getElementById('checkbox'), 'x'),
      email: insertTextIntoEditableElement(document.getElementById('email'), 'x'),
      paragraph: insertTextIntoEditableElement(document.getElementById('text'), 'x'),
    };
  });
  assert.deepEqual(results, {
    direct: true, value: 'AREA value', caret: [4, 4], inputs: ['area'],
    empty: false, checkbox: false, email: false, paragraph: false,
  });
});

test('a plain-text paste takes the paste within 100 ms and inserts only its text', async (t) => {
  const page = await openPage(t, { clock: true });
  await page.focus('#editable');
  await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('editable'));
    range.collapse(false);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
  });
  // The engine refuses the "paste" command to pages; the paste event it
  // would raise is dispatched by hand, with rich and plain contents.
  const paste = (text) => page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/html', '<i>rich</i>');
    if (text !== null) data.setData('text/plain', text);
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    document.getElementById('editable').dispatchEvent(event);
    return event.defaultPrevented;
  }, text);

  await page.evaluate(() => triggerPasteAsPlainText());
  assert.equal(await paste(' plain'), true);
  await page.clock.runFor(99);
  assert.equal(await paste(null), true, 'no text: cancelled, nothing inserted');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('editable').innerHTML, window.__pastes]),
    ['<b>rich</b> text plain', []]);
  await page.clock.runFor(1);
  assert.equal(await paste('later'), false, 'after 100 ms the page has the paste');
  assert.deepEqual(await page.evaluate(() => window.__pastes), ['editable']);
});
