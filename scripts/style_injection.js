// Style-injection script: runs at document start in the top document,
// before the other scripts that add CSS to the page (the find panel, the
// style script). They all go through `window.__KIVO_INJECT_STYLE__(css, id)`,
// which adds a style element as usual and, where the page's Content Security
// Policy refuses inline styles, adopts a constructed style sheet instead:
// the policy governs style elements, not sheets built through the CSSOM.
(function () {
  'use strict';

  // A page (or an earlier copy of this script) that already has an injector
  // keeps it.
  if (typeof window.__KIVO_INJECT_STYLE__ === 'function') return;

  // The sheets adopted for an id, so that a second call with that id finds
  // its style although there is no element to look up.
  const adoptedSheetsById = new Map();

  // CSS escapes: hexadecimal with one optional white space after it, or any
  // other character but a line break.
  const ESCAPE = String.raw`\\(?:[0-9a-f]{1,6}[\t\n\f\r ]?|[^\n\r\f])`;

  // The tokens that matter for finding at-keywords, in order of preference
  // at each point: comments (also unterminated), strings, escapes and
  // at-keywords. Anything else is passed over.
  const IMPORT_SCAN = new RegExp([
    String.raw`/\*[\s\S]*?(?:\*/|$)`,
    String.raw`"(?:\\[\s\S]|[^"\\])*"`,
    String.raw`'(?:\\[\s\S]|[^'\\])*'`,
    ESCAPE,
    String.raw`@(?:[a-z0-9_\-\u0080-\uffff]|${ESCAPE})+`,
  ].join('|'), 'gi');

  const NAME_ESCAPE = new RegExp(String.raw`\\([0-9a-f]{1,6})[\t\n\f\r ]?|\\([\s\S])`, 'gi');

  function decodeName(name) {
    return name.replace(NAME_ESCAPE, function (_, hex, character) {
      if (hex === undefined) return character;
      const codePoint = parseInt(hex, 16);
      return codePoint === 0 || codePoint > 0x10ffff ? '\ufffd' : String.fromCodePoint(codePoint);
    });
  }

  // Whether the CSS holds an @import rule however it is spelled, e.g.
  // "@IMPORT" or "@\69mport"; one inside a comment or a string does not
  // count.
  function containsImport(css) {
    IMPORT_SCAN.lastIndex = 0;
    let match;
    while ((match = IMPORT_SCAN.exec(css)) !== null) {
      const token = match[0];
      if (token[0] === '@' && decodeName(token.slice(1)).toLowerCase() === 'import') return true;
    }
    return false;
  }

  function hasAdopted(sheet) {
    return Array.prototype.includes.call(document.adoptedStyleSheets, sheet);
  }

  // A sheet filled through replaceSync drops @import rules without a word,
  // so such CSS is never adopted: the caller gets the inert element instead
  // and can tell.
  function adoptSheet(css, id) {
    try {
      if (typeof window.CSSStyleSheet !== 'function' || !('adoptedStyleSheets' in document)) return null;
      if (containsImport(css)) return null;
      const sheet = new window.CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = Array.prototype.concat.call(
        Array.prototype.slice.call(document.adoptedStyleSheets), [sheet]);
      if (!hasAdopted(sheet)) return null;
      if (id !== null) adoptedSheetsById.set(id, sheet);
      return sheet;
    } catch (_) {
      return null;
    }
  }

  // Returns the style element or the adopted sheet that carries the CSS; the
  // first style for an id wins and later calls with that id return it.
  function injectStyle(css, id) {
    const text = css === undefined || css === null ? '' : String(css);
    const key = id === undefined || id === null || String(id) === '' ? null : String(id);
    if (key !== null) {
      const existing = document.getElementById(key);
      if (existing) return existing;
      if (adoptedSheetsById.has(key)) {
        const sheet = adoptedSheetsById.get(key);
        try {
          if (hasAdopted(sheet)) return sheet;
        } catch (_) {
          // An unreadable list counts as a removed sheet.
        }
        adoptedSheetsById.delete(key);
      }
    }
    // The element comes first so that the cascade order is the usual one
    // and @import rules work wherever the policy allows them.
    const style = document.createElement('style');
    if (key !== null) style.id = key;
    style.textContent = text;
    const parent = document.head || document.body || document.documentElement;
    if (parent) parent.appendChild(style);
    if (style.sheet) return style;
    const sheet = adoptSheet(text, key);
    if (!sheet) return style;
    style.remove();
    return sheet;
  }

  window.__KIVO_INJECT_STYLE__ = injectStyle;
})();
