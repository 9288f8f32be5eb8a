// Find in page: the find bar that a browser tab has and a wrapped site lacks.
// Ctrl+F opens a small panel at the top right of the top page; the text typed
// there is searched case-insensitively in the visible text of the page and of
// its same-origin frames (at any depth; other sites' frames are skipped),
// every match is highlighted and one of them is the active match, which
// Enter, Shift+Enter, Ctrl+G and Ctrl+Shift+G move. The page API is
// `window.kivoFind`; the keys are the app window's, which calls it for any
// key the page did not cancel, in whatever frame has the focus.
//
// The app registers this script only for windows whose entry has
// `enable_find`; run without that flag it installs an API that does nothing.
// Matches are highlighted with CSS Custom Highlights, which leave the page's
// DOM alone; only an engine without them gets `mark` elements in the text.
(function () {
  'use strict';
  // A second copy in the same document would add a second key listener.
  if (window.__KIVO_FIND_SCRIPT__) return;
  window.__KIVO_FIND_SCRIPT__ = true;
  // The style injector as it is at document start; a site's own global of
  // the same name, declared later, is not ours.
  const injectPageStyle = window.__KIVO_INJECT_STYLE__;

  const PANEL_ID = 'kivo-find-panel';
  const STYLE_ID = 'kivo-find-style';
  const MARK_ATTRIBUTE = 'data-kivo-find';
  const ACTIVE_MARK_ATTRIBUTE = 'data-kivo-find-active';
  const MATCH_HIGHLIGHT = 'kivo-find-match';
  const ACTIVE_HIGHLIGHT = 'kivo-find-active';
  const MAX_MATCHES = 1000;
  // The text nodes lower-cased and searched together.
  const BATCH_TEXTS = 500;
  const SEARCH_DEBOUNCE_MS = 120;
  const SKIPPED_TAGS = ['script', 'style', 'noscript', 'input', 'textarea', 'select', 'option'];

  const FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';

  // The status line hangs below the panel, so the panel is its containing
  // block (fixed positioning makes it one). The highlight and mark rules stay
  // separate: an engine that does not know ::highlight() drops a whole rule
  // whose selector list contains it.
  const FIND_CSS = `
#${PANEL_ID} {
  position: fixed;
  top: 14px;
  right: 14px;
  z-index: 2147483647;
  display: none;
  box-sizing: border-box;
  min-width: 278px;
  max-width: min(420px, calc(100vw - 28px));
  padding: 8px;
  border: 1px solid rgba(0, 0, 0, 0.14);
  border-radius: 8px;
  background: rgba(255, 255, 255, 0.96);
  color: #1f2328;
  box-shadow: 0 10px 26px rgba(0, 0, 0, 0.18);
  font: 13px/1.4 ${FONT_FAMILY};
  -webkit-backdrop-filter: blur(16px);
  backdrop-filter: blur(16px);
}
#${PANEL_ID}[data-visible="true"] {
  display: flex;
  align-items: center;
  gap: 6px;
}
#${PANEL_ID} input {
  flex: 1 1 auto;
  min-width: 0;
  height: 28px;
  box-sizing: border-box;
  border: 1px solid rgba(0, 0, 0, 0.16);
  border-radius: 6px;
  padding: 0 8px;
  background: #fff;
  color: #1f2328;
  font: inherit;
  outline: none;
}
#${PANEL_ID} input:focus {
  border-color: #3b82f6;
  box-shadow: 0 0 0 2px rgba(59, 130, 246, 0.16);
}
#${PANEL_ID} [data-kivo-find-counter] {
  flex: 0 0 auto;
  min-width: 42px;
  color: #5f6b7a;
  text-align: center;
  font-size: 12px;
  white-space: nowrap;
}
#${PANEL_ID} button {
  flex: 0 0 auto;
  width: 28px;
  height: 28px;
  border: none;
  border-radius: 6px;
  background: transparent;
  color: #30363d;
  font: 15px/1 ${FONT_FAMILY};
  cursor: pointer;
}
#${PANEL_ID} button:hover {
  background: rgba(0, 0, 0, 0.08);
}
#${PANEL_ID} [data-kivo-find-status] {
  position: absolute;
  left: 10px;
  top: calc(100% + 4px);
  color: #d1242f;
  font-size: 12px;
  white-space: nowrap;
}
@media (prefers-color-scheme: dark) {
  #${PANEL_ID} {
    border-color: rgba(255, 255, 255, 0.16);
    background: rgba(31, 35, 40, 0.94);
    color: #f0f3f6;
    box-shadow: 0 10px 26px rgba(0, 0, 0, 0.36);
  }
  #${PANEL_ID} input {
    border-color: rgba(255, 255, 255, 0.18);
    background: rgba(255, 255, 255, 0.08);
    color: #f0f3f6;
  }
  #${PANEL_ID} [data-kivo-find-counter] {
    color: #b7c0cc;
  }
  #${PANEL_ID} button {
    color: #f0f3f6;
  }
  #${PANEL_ID} button:hover {
    background: rgba(255, 255, 255, 0.12);
  }
}
::highlight(${MATCH_HIGHLIGHT}) {
  background-color: rgba(255, 214, 10, 0.58);
}
::highlight(${ACTIVE_HIGHLIGHT}) {
  background-color: rgba(255, 149, 0, 0.9);
}
mark[${MARK_ATTRIBUTE}] {
  padding: 0;
  background-color: rgba(255, 214, 10, 0.58);
  color: inherit;
}
mark[${MARK_ATTRIBUTE}][${ACTIVE_MARK_ATTRIBUTE}] {
  background-color: rgba(255, 149, 0, 0.9);
}
`;

  const config = window.kivoConfig || {};
  const state = {
    enabled: config.enable_find === true,
    panel: null,
    input: null,
    counter: null,
    status: null,
    matches: [],
    activeIndex: -1,
    query: '',
    truncated: false,
    domMarks: [],
    observer: null,
    searchTimer: null,
    isOpen: false,
    // The element that had the focus when the panel opened.
    returnFocus: null,
    // The keys pressed in the panel and not yet released (their code).
    keysDown: new Set(),
    // Whether the current matches were highlighted with Custom Highlights
    // (true) or with marks (false), so that moving the active match updates
    // the same kind of highlight.
    customHighlights: false,
    // The documents searched last: the page and its same-origin frames.
    documents: [],
  };

  function getState() {
    return {
      enabled: state.enabled,
      isOpen: state.isOpen,
      query: state.query,
      matchCount: state.matches.length,
      activeIndex: state.activeIndex,
      truncated: state.truncated,
    };
  }

  if (!state.enabled) {
    window.kivoFind = {
      open: getState,
      close: getState,
      next: getState,
      previous: getState,
      search: getState,
      getState: getState,
    };
    return;
  }

  /* ---- Documents ---------------------------------------------------- */

  // The page and the documents of its same-origin frames, depth first in
  // document order. A frame of another site has no document to read here
  // and is skipped, and so is a frame whose document cannot be reached.
  function searchedDocuments() {
    const documents = [];
    function visit(doc) {
      if (!doc || documents.indexOf(doc) >= 0) return;
      documents.push(doc);
      let frames = [];
      try {
        frames = Array.prototype.slice.call(doc.querySelectorAll('iframe, frame'));
      } catch (_) {
        return;
      }
      frames.forEach(function (frame) {
        let inner = null;
        try {
          inner = frame.contentDocument;
        } catch (_) {
          inner = null;
        }
        visit(inner);
      });
    }
    visit(document);
    return documents;
  }

  // The highlight registry of a document's window, when it has one.
  function highlightsOf(doc) {
    const view = doc && doc.defaultView;
    if (!view || typeof view.CSS === 'undefined' || view.CSS === null || !view.CSS.highlights ||
        typeof view.Highlight !== 'function') {
      return null;
    }
    return { registry: view.CSS.highlights, Highlight: view.Highlight };
  }

  /* ---- Highlights --------------------------------------------------- */

  function customHighlightsAvailable() {
    return highlightsOf(document) !== null;
  }

  // A frame's document gets the highlight rules too: a registry paints
  // only with the rules of its own document.
  function styleFrames() {
    state.documents.forEach(function (doc) {
      if (doc === document || doc.getElementById(STYLE_ID)) return;
      const style = doc.createElement('style');
      style.id = STYLE_ID;
      style.textContent = FIND_CSS;
      (doc.head || doc.body || doc.documentElement).appendChild(style);
    });
  }

  function setActiveHighlight() {
    const active = state.matches[state.activeIndex];
    if (state.customHighlights) {
      state.documents.forEach(function (doc) {
        const highlights = highlightsOf(doc);
        if (highlights) highlights.registry.delete(ACTIVE_HIGHLIGHT);
      });
      const own = active ? highlightsOf(active.node.ownerDocument) : null;
      if (own) own.registry.set(ACTIVE_HIGHLIGHT, new own.Highlight(active.range));
      return;
    }
    state.matches.forEach(function (match, index) {
      if (match.mark) match.mark.toggleAttribute(ACTIVE_MARK_ATTRIBUTE, index === state.activeIndex);
    });
  }

  function highlightMatches() {
    state.customHighlights = customHighlightsAvailable();
    styleFrames();
    if (state.customHighlights) {
      state.documents.forEach(function (doc) {
        const ranges = state.matches.filter(function (match) {
          return match.node.ownerDocument === doc;
        }).map(function (match) { return match.range; });
        const highlights = highlightsOf(doc);
        if (ranges.length > 0 && highlights) {
          highlights.registry.set(MATCH_HIGHLIGHT, new highlights.Highlight(...ranges));
        }
      });
    } else {
      // Wrapping a match splits its text node after the match's start, so
      // the matches are wrapped from the last to the first: the offsets of
      // the earlier ones in the same node stay valid.
      for (let index = state.matches.length - 1; index >= 0; index -= 1) {
        const match = state.matches[index];
        const mark = match.node.ownerDocument.createElement('mark');
        mark.setAttribute(MARK_ATTRIBUTE, '');
        try {
          match.range.surroundContents(mark);
        } catch (_) {
          // Still a match that counts and can be active, just not shown.
          continue;
        }
        match.mark = mark;
        state.domMarks.push(mark);
      }
    }
    setActiveHighlight();
  }

  function removeHighlights() {
    const documents = state.documents.indexOf(document) >= 0 ? state.documents : [document];
    let marks = state.domMarks.slice();
    documents.forEach(function (doc) {
      const highlights = highlightsOf(doc);
      if (highlights) {
        highlights.registry.delete(MATCH_HIGHLIGHT);
        highlights.registry.delete(ACTIVE_HIGHLIGHT);
      }
      if (typeof doc.querySelectorAll === 'function') {
        marks = marks.concat(Array.prototype.slice.call(doc.querySelectorAll('mark[' + MARK_ATTRIBUTE + ']')));
      }
    });
    const parents = new Set();
    new Set(marks).forEach(function (mark) {
      const parent = mark.parentNode;
      if (!parent) return;
      parent.replaceChild(mark.ownerDocument.createTextNode(mark.textContent), mark);
      parents.add(parent);
    });
    // Joins the text that the marks had split, so that the page finds its
    // text nodes as they were.
    parents.forEach(function (parent) { parent.normalize(); });
    state.domMarks = [];
  }

  /* ---- Collecting matches ------------------------------------------- */

  // Every property read here is a call into the engine, which is much of
  // the cost of a search with many matches; an element without attributes,
  // as most are, is neither marked editable nor hidden by one.
  function isSkippedElement(element) {
    if (element === state.panel) return true;
    const name = element.localName;
    if (SKIPPED_TAGS.indexOf(typeof name === 'string' ? name.toLowerCase() : '') >= 0) return true;
    if (element.isContentEditable === true) return true;
    if (!element.hasAttributes()) return false;
    return element.getAttribute('contenteditable') === 'true' || element.hidden === true ||
      element.getAttribute('aria-hidden') === 'true';
  }

  // The matches in every searched document, in order, up to the cap.
  function collectMatches(query) {
    const matches = [];
    for (const doc of state.documents) {
      if (collectDocumentMatches(doc, query, matches)) return { matches: matches, truncated: true };
    }
    return { matches: matches, truncated: false };
  }

  // Only Turkish, Azeri and Lithuanian lower-case some letters otherwise
  // than the default mapping of every other language. Where these letters
  // come out of the locale's lower-casing as out of the default one, the
  // two are the same, and the default one is some 2.5 times faster on a
  // long text.
  const CASING_PROBE = 'I\u0130I\u0300';

  function lowerCaser() {
    if (CASING_PROBE.toLocaleLowerCase() === CASING_PROBE.toLowerCase()) {
      return function (text) { return text.toLowerCase(); };
    }
    return function (text) { return text.toLocaleLowerCase(); };
  }

  // Adds the matches of one document; true when the cap was reached.
  function collectDocumentMatches(doc, query, matches) {
    const lower = lowerCaser();
    const needle = lower(query);
    const body = doc.body;
    if (needle === '' || !body || typeof doc.createTreeWalker !== 'function') return false;
    for (let element = body; element; element = element.parentElement) {
      if (isSkippedElement(element)) return false;
    }
    // The walker visits text nodes only: a filter called back for every
    // node costs more than the search itself on a large page. Whether a
    // text lies inside a skipped element is asked only for texts that
    // match, once per element (verdicts are kept for the search).
    const verdicts = new Map([[body, false]]);
    function insideSkipped(element) {
      const chain = [];
      let verdict = false;
      for (let current = element; current; current = current.parentElement) {
        const known = verdicts.get(current);
        if (known !== undefined) {
          verdict = known;
          break;
        }
        chain.push(current);
        if (isSkippedElement(current)) {
          verdict = true;
          break;
        }
      }
      for (const seen of chain) verdicts.set(seen, verdict);
      return verdict;
    }
    const step = Math.max(needle.length, 1);
    const nodes = [];
    const texts = [];
    const starts = [];
    function add(index, at) {
      // Lower-casing may change the length of a text; the offsets found in
      // the lower-cased text are used on the node's own text, cut to it.
      const text = texts[index];
      const start = Math.min(at, text.length);
      const end = Math.min(at + needle.length, text.length);
      const range = doc.createRange();
      range.setStart(nodes[index], start);
      range.setEnd(nodes[index], end);
      matches.push({ node: nodes[index], start: start, end: end, range: range, mark: null });
      return matches.length >= MAX_MATCHES;
    }
    // The texts of a batch are lower-cased in one call, joined by line
    // breaks: the engine resolves the locale on every call of the locale's
    // lower-casing, and once per text node that costs more than the search
    // itself on a large page. A line break is neither a cased nor a
    // case-ignorable character, so every text is lower-cased as it would be
    // alone; where a text's length changed anyway, or the query holds a
    // line break, each text of the batch is lower-cased and searched on its
    // own. Batches let the walk stop at the cap.
    function searchBatch() {
      const joined = texts.join('\n');
      const lowered = lower(joined);
      let aligned = needle.indexOf('\n') < 0 && lowered.length === joined.length;
      for (let index = 1; aligned && index < starts.length; index += 1) {
        aligned = lowered.charCodeAt(starts[index] - 1) === 10;
      }
      if (aligned) {
        let index = 0;
        let from = 0;
        let at;
        while ((at = lowered.indexOf(needle, from)) >= 0) {
          while (index + 1 < starts.length && starts[index + 1] <= at) index += 1;
          if (insideSkipped(nodes[index].parentElement)) {
            from = starts[index] + texts[index].length + 1;
            continue;
          }
          if (add(index, at - starts[index])) return true;
          from = at + step;
        }
        return false;
      }
      for (let index = 0; index < nodes.length; index += 1) {
        const haystack = lower(texts[index]);
        let from = 0;
        let at;
        if (haystack.indexOf(needle) < 0 || insideSkipped(nodes[index].parentElement)) continue;
        while ((at = haystack.indexOf(needle, from)) >= 0) {
          if (add(index, at)) return true;
          from = at + step;
        }
      }
      return false;
    }
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node) {
      nodes.length = 0;
      texts.length = 0;
      starts.length = 0;
      let length = 0;
      for (; node && nodes.length < BATCH_TEXTS; node = walker.nextNode()) {
        const text = node.data;
        nodes.push(node);
        texts.push(text);
        starts.push(length);
        length += text.length + 1;
      }
      if (searchBatch()) return true;
    }
    return false;
  }

  /* ---- Searching and moving ----------------------------------------- */

  function updateCounter() {
    if (!state.counter) return;
    const position = state.activeIndex >= 0 ? state.activeIndex + 1 : 0;
    state.counter.textContent = position + '/' + state.matches.length + (state.truncated ? '+' : '');
    state.status.textContent = state.query !== '' && state.matches.length === 0 ? 'No results' : '';
  }

  function scrollActiveIntoView() {
    const active = state.matches[state.activeIndex];
    if (!active) return;
    const target = active.mark || active.range.startContainer.parentElement;
    if (target && typeof target.scrollIntoView === 'function') {
      target.scrollIntoView({ block: 'center', inline: 'nearest' });
    }
  }

  function cancelPendingSearch() {
    if (state.searchTimer !== null) {
      clearTimeout(state.searchTimer);
      state.searchTimer = null;
    }
  }

  function runSearch(query) {
    cancelPendingSearch();
    state.query = query === undefined ? state.query : query;
    // The search changes the DOM itself (marks); the observer must not see that.
    stopObserving();
    try {
      removeHighlights();
      state.documents = searchedDocuments();
      state.matches = [];
      state.activeIndex = -1;
      state.truncated = false;
      if (state.query === '') {
        updateCounter();
        return getState();
      }
      const found = collectMatches(state.query);
      state.matches = found.matches;
      state.truncated = found.truncated;
      state.activeIndex = state.matches.length > 0 ? 0 : -1;
      highlightMatches();
      updateCounter();
      scrollActiveIntoView();
      return getState();
    } finally {
      if (state.isOpen) startObserving();
    }
  }

  function debounceSearch(query) {
    cancelPendingSearch();
    state.searchTimer = setTimeout(function () {
      state.searchTimer = null;
      runSearch(query);
    }, SEARCH_DEBOUNCE_MS);
  }

  function move(delta) {
    if (state.query === '' && state.input && state.input.value !== '') runSearch(state.input.value);
    const count = state.matches.length;
    if (count === 0) return getState();
    state.activeIndex = (state.activeIndex + delta + count) % count;
    setActiveHighlight();
    updateCounter();
    scrollActiveIntoView();
    return getState();
  }

  function next() {
    return move(1);
  }

  function previous() {
    return move(-1);
  }

  function search(text) {
    const query = text === undefined || text === null ? '' : String(text);
    if (state.input) state.input.value = query;
    return runSearch(query);
  }

  /* ---- Observing the page ------------------------------------------- */

  function onMutations(records) {
    if (!state.isOpen || state.query === '') return;
    const panel = state.panel;
    const outside = records.some(function (record) {
      return !panel || !panel.contains(record.target);
    });
    if (outside) debounceSearch(state.query);
  }

  function startObserving() {
    if (!state.observer) {
      if (typeof MutationObserver !== 'function') return;
      state.observer = new MutationObserver(onMutations);
    }
    const documents = state.documents.indexOf(document) >= 0 ? state.documents : [document];
    documents.forEach(function (doc) {
      if (doc.body) state.observer.observe(doc.body, { childList: true, characterData: true, subtree: true });
    });
  }

  function stopObserving() {
    if (state.observer) state.observer.disconnect();
  }

  /* ---- The panel ---------------------------------------------------- */

  function appendStyleElement() {
    if (document.getElementById(STYLE_ID)) return;
    const style = document.createElement('style');
    style.id = STYLE_ID;
    style.textContent = FIND_CSS;
    (document.head || document.body || document.documentElement).appendChild(style);
  }

  function injectStyle() {
    const inject = injectPageStyle;
    if (typeof inject === 'function') {
      try {
        inject(FIND_CSS, STYLE_ID);
        return;
      } catch (_) {
        // An injector that fails leaves the plain style element.
      }
    }
    appendStyleElement();
  }

  function createButton(text, label, action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = text;
    button.title = label;
    button.setAttribute('aria-label', label);
    button.addEventListener('click', function () { action(); });
    return button;
  }

  function createPanel() {
    injectStyle();
    const panel = document.createElement('div');
    panel.id = PANEL_ID;
    panel.setAttribute('role', 'search');
    panel.setAttribute('aria-label', 'Find in page');

    const input = document.createElement('input');
    input.type = 'search';
    input.setAttribute('autocomplete', 'off');
    input.spellcheck = false;
    input.placeholder = 'Find';
    input.setAttribute('aria-label', 'Find in page');

    const counter = document.createElement('span');
    counter.setAttribute('data-kivo-find-counter', '');
    counter.textContent = '0/0';
    const status = document.createElement('span');
    status.setAttribute('data-kivo-find-status', '');

    panel.appendChild(input);
    panel.appendChild(counter);
    panel.appendChild(createButton('<', 'Find Previous', previous));
    panel.appendChild(createButton('>', 'Find Next', next));
    panel.appendChild(createButton('x', 'Close Find', close));
    panel.appendChild(status);
    (document.body || document.documentElement).appendChild(panel);

    state.panel = panel;
    state.input = input;
    state.counter = counter;
    state.status = status;
  }

  function open() {
    if (!state.panel) createPanel();
    const focused = document.activeElement;
    if (focused && !state.panel.contains(focused)) state.returnFocus = focused;
    state.panel.setAttribute('data-visible', 'true');
    state.isOpen = true;
    startObserving();
    const input = state.input;
    const focusInput = function () {
      input.focus();
      input.select();
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(focusInput);
    else focusInput();
    if (input.value !== '') return runSearch(input.value);
    updateCounter();
    return getState();
  }

  function close() {
    cancelPendingSearch();
    state.isOpen = false;
    // The focus goes back where it was before the panel opened, if it is
    // still in the panel (a click into the page has already moved it).
    const focusedPanel = state.panel !== null && state.panel.contains(document.activeElement);
    const returnFocus = state.returnFocus;
    state.returnFocus = null;
    if (focusedPanel) {
      document.activeElement.blur();
      if (returnFocus && returnFocus.isConnected && typeof returnFocus.focus === 'function') {
        returnFocus.focus({ preventScroll: true });
      }
    }
    if (state.panel) state.panel.removeAttribute('data-visible');
    removeHighlights();
    stopObserving();
    state.matches = [];
    state.activeIndex = -1;
    state.truncated = false;
    updateCounter();
    return getState();
  }

  /* ---- The panel's keys -------------------------------------------- */

  // The panel's keys are the panel's alone, as a browser's find bar is
  // outside the page: no listener of the page, on the window or the
  // document, capturing or not, sees a key event, an input event or a
  // composition event of the panel's field. These listeners are the first
  // on the window (this script runs at document start, before any site
  // script) and the capture phase starts at the window, so they act for
  // the panel and stop the event before anything else has seen it. Stopping
  // it cancels nothing: the text still goes into the field, and a key left
  // uncancelled still goes back to the app window (Ctrl+F, Ctrl+G).
  // A key released elsewhere after its press in the field (Escape closes
  // and moves the focus, Tab moves it) is the panel's too; a key pressed
  // before the field had the focus is released to the page that saw its
  // press.
  const PANEL_EVENTS = ['keydown', 'keypress', 'keyup', 'beforeinput', 'input', 'textInput',
                        'compositionstart', 'compositionupdate', 'compositionend'];

  function keyOf(event) {
    return event.code || event.key || '';
  }

  function onPanelKey(event) {
    const input = state.input;
    const inField = input !== null && event.target === input;
    if (event.type === 'keyup') {
      if (!state.keysDown.delete(keyOf(event))) return;
    } else if (!inField) {
      // A press outside the panel: its release is the page's.
      if (event.type === 'keydown') state.keysDown.delete(keyOf(event));
      return;
    }
    event.stopImmediatePropagation();
    if (event.type === 'keydown') {
      state.keysDown.add(keyOf(event));
      // The Enter that confirms an input method's candidate is the input
      // method's.
      if (event.isComposing || event.keyCode === 229) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        if (event.shiftKey) previous();
        else next();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        close();
      }
    } else if (event.type === 'input') {
      debounceSearch(input.value);
    }
  }

  PANEL_EVENTS.forEach(function (type) {
    window.addEventListener(type, onPanelKey, true);
  });

  window.kivoFind = {
    open: open,
    close: close,
    next: next,
    previous: previous,
    search: search,
    getState: getState,
  };
})();
