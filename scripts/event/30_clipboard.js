function isEditableElement(element) {
  if (!element) return false;
  return element.tagName === 'INPUT' || element.tagName === 'TEXTAREA' || element.isContentEditable === true;
}

// Selects the field's own content only, never the whole page.
function selectEditableElement(element) {
  if (!element) return false;
  if (typeof element.select === 'function') {
    element.select();
    return true;
  }
  if (element.isContentEditable === true) {
    const selection = window.getSelection ? window.getSelection() : null;
    if (!selection) return false;
    const range = document.createRange();
    range.selectNodeContents(element);
    selection.removeAllRanges();
    selection.addRange(range);
    return true;
  }
  return false;
}

// Select-all in a field selects the field's text only; the web view's own
// Ctrl+A would select the whole page. Copy, cut and paste are the web
// view's own key bindings, which need no clipboard permission for scripts
// (a page never gets one): they copy field and page selections and paste
// into fields and editable elements, and a page that cancels the key keeps
// it.
function handleSelectAllShortcut(event) {
  if (!event.isTrusted || !isNonMacDesktop()) return;
  if (!event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  if (String(event.key).toLowerCase() !== 'a') return;
  const active = document.activeElement;
  if (isEditableElement(active) && selectEditableElement(active)) event.preventDefault();
}
