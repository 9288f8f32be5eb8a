/* ===================================================================== *
 * Top drag strip                                                        *
 * ===================================================================== */

function startWindowDragging(appWindow) {
  if (!appWindow || typeof appWindow.startDragging !== 'function') return;
  try {
    Promise.resolve(appWindow.startDragging()).catch(function () {});
  } catch (_) {
    // Nothing to drag then.
  }
}

// The strip by which a window without a title bar is dragged: created when
// the header is immersive, or taken from the page when it brings its own.
// Its look comes from the style script.
function setupTopDragStrip(appWindow, config) {
  if (!document.getElementById('kivo-top-dom') && hasImmersiveHeader(config)) {
    const created = document.createElement('div');
    created.id = 'kivo-top-dom';
    (document.body || document.documentElement).appendChild(created);
  }
  const strip = document.getElementById('kivo-top-dom');
  if (!strip) return;
  strip.addEventListener('touchstart', function () {
    startWindowDragging(appWindow);
  });
  strip.addEventListener('mousedown', function (event) {
    event.preventDefault();
    // The second press of a double click belongs to the double click.
    if (event.buttons === 1 && event.detail !== 2) startWindowDragging(appWindow);
  });
  strip.addEventListener('dblclick', function () {
    if (appWindow) toggleNativeFullscreen(appWindow);
  });
}
