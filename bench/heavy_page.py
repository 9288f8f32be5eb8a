"""The heavy page of the page-script benchmark: 10,000 links, 2,000 images
and nested frames (same-origin and cross-origin), all in markup, so that
the page scripts meet every element while the parser builds the document,
as they would on a large real page.

The page measures itself with the Performance API: at its load event it
posts its navigation timing to the benchmark server, which answers with the
next step (load the page again, or measure link clicks). Run this file to
write the page to a file for a look in a browser:

    python3 bench/heavy_page.py /tmp/heavy.html
"""

import sys

LINKS = 10_000
IMAGES = 2_000
# Distinct image files: the rest of the 2,000 images reuse them from the
# memory cache, so the page is heavy for the document, not for the network.
IMAGE_FILES = 20
FRAME_DEPTH = 2
FRAME_LINKS = 200

STYLE = """
body { font: 13px/1.4 sans-serif; margin: 0 16px; }
section { columns: 4; margin: 8px 0; border-top: 1px solid #ccc; }
section a { display: block; white-space: nowrap; overflow: hidden; }
section img { width: 16px; height: 16px; margin: 1px; }
iframe { width: 45%; height: 240px; border: 1px solid #999; margin: 4px; }
"""

# The page's own measurement. It runs in both builds of the app, with and
# without the page scripts, so it adds the same cost to both.
MEASURE = r"""
(function () {
  // The first script of the page itself: the app's document-start scripts
  // have run by now, so with and without them this moment tells their
  // share of the time before the page gets going.
  var headScriptAt = performance.now();
  var query = new URLSearchParams(location.search);

  function post(report) {
    return fetch('/__bench/report', { method: 'POST', body: JSON.stringify(report) })
      .then(function (response) { return response.json(); });
  }

  // The page swallows the default action of every click that reaches the
  // window, so a link that the page scripts leave alone does not navigate
  // away during the click measurement. Links the scripts do route point at
  // /noop, which the server answers with 204: the page stays.
  window.addEventListener('click', function (event) { event.preventDefault(); });

  // Mean cost of one click on `link`, dispatched `count` times, in ms.
  // Timer precision is about 1 ms in WebKit, so a batch is timed as a whole.
  function clickBatch(link, count) {
    var started = performance.now();
    for (var i = 0; i < count; i += 1) {
      link.dispatchEvent(new MouseEvent('click', {
        bubbles: true, cancelable: true, view: window, button: 0, detail: 1,
      }));
    }
    return (performance.now() - started) / count;
  }

  function median(values) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    var middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  function measureClicks(plan) {
    var result = {};
    Object.keys(plan).forEach(function (name) {
      var step = plan[name];
      var link = document.getElementById(step.id);
      if (!link) return;
      var batches = [];
      for (var b = 0; b < step.batches; b += 1) batches.push(clickBatch(link, step.clicks));
      result[name] = { perClickMs: median(batches), batches: batches, clicks: step.clicks };
    });
    return result;
  }

  // The report leaves from the load event itself (loadEventStart is set by
  // then); the click measurement runs once the server has answered, after
  // the load event's handlers are done.
  window.addEventListener('load', function () {
    var entry = performance.getEntriesByType('navigation')[0];
    var legacy = performance.timing;
    var report = {
      kind: 'heavy',
      round: query.get('round'),
      index: Number(query.get('i')),
      loadEventStart: entry ? entry.loadEventStart : legacy.loadEventStart - legacy.navigationStart,
      domContentLoaded: entry ? entry.domContentLoadedEventEnd
                              : legacy.domContentLoadedEventEnd - legacy.navigationStart,
      responseEnd: entry ? entry.responseEnd : legacy.responseEnd - legacy.navigationStart,
      firstScriptAfterResponse: headScriptAt - (entry ? entry.responseStart
                                                      : legacy.responseStart - legacy.navigationStart),
      links: document.links.length,
      images: document.images.length,
      frames: window.frames.length,
      bundle: typeof window.__KIVO__ === 'object' && window.__KIVO__ !== null,
    };
    post(report).then(function (answer) {
      if (answer.next) {
        location.replace(answer.next);
      } else if (answer.clicks) {
        var clicks = measureClicks(answer.clicks);
        post({ kind: 'clicks', round: query.get('round'), bundle: report.bundle, clicks: clicks });
      }
    }).catch(function () {});
  });
})();
"""


def link(i):
    """The i-th link of the page; the kinds cycle so every kind is spread
    over the whole document."""
    kind = i % 10
    if kind <= 4:
        return f'<a id="l{i}" href="/noop/page/{i}">Page {i}</a>'
    if kind == 5:
        return f'<a id="l{i}" href="https://example.com/article/{i}">External {i}</a>'
    if kind == 6:
        return f'<a id="l{i}" href="#s{i // 100}">Section {i // 100}</a>'
    if kind == 7:
        return f'<a id="l{i}" href="/noop/popup/{i}" target="_blank">New window {i}</a>'
    if kind == 8:
        return f'<a id="l{i}" href="/noop/files/report-{i}.pdf">Report {i}.pdf</a>'
    return f'<a id="l{i}" href="mailto:user{i}@example.com">Mail {i}</a>'


# Links the click measurement uses (their kinds are fixed by link() above).
INTERNAL_LINK_ID = "l5000"   # same-origin page link
EXTERNAL_LINK_ID = "l5005"   # another site's page


def heavy_page(cross_origin_base):
    """The heavy page; `cross_origin_base` is the origin of the frames that
    are not same-origin (another port of the benchmark server)."""
    sections = LINKS // 100
    images_per_section = IMAGES // sections
    parts = ["<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
             "<title>Heavy page</title>", f"<style>{STYLE}</style>",
             f"<script>{MEASURE}</script></head><body>",
             f"<h1>Heavy page: {LINKS} links, {IMAGES} images, nested frames</h1>"]
    frames = [f'/frame.html?depth={FRAME_DEPTH}&links={FRAME_LINKS}',
              f'{cross_origin_base}/frame.html?depth={FRAME_DEPTH}&links={FRAME_LINKS}']
    for section in range(sections):
        parts.append(f'<section id="s{section}"><h2>Section {section}</h2>')
        for n in range(images_per_section):
            image = (section * images_per_section + n) % IMAGE_FILES
            parts.append(f'<img src="/img/{image}.png" alt="">')
        for i in range(section * 100, section * 100 + 100):
            parts.append(link(i))
        parts.append("</section>")
        # The frames sit in the middle of the document, so the parser meets
        # them while the scripts are already busy with the links above.
        if section == sections // 2:
            parts.extend(f'<iframe src="{src}"></iframe>' for src in frames)
    parts.append("</body></html>\n")
    return "\n".join(parts)


def frame_page(depth, links):
    """A frame with `links` links and, above depth 0, one nested frame."""
    parts = ["<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">",
             f"<title>Frame {depth}</title><style>{STYLE}</style></head><body>",
             f"<h3>Frame at depth {depth}</h3><section>"]
    for i in range(links):
        parts.append(link(i))
    parts.append("</section>")
    if depth > 0:
        parts.append(f'<iframe src="/frame.html?depth={depth - 1}&links={links}"></iframe>')
    parts.append("</body></html>\n")
    return "\n".join(parts)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "heavy.html"
    with open(out, "w", encoding="utf-8") as file:
        file.write(heavy_page("http://127.0.0.1:18472"))
    print(f"wrote {out}")
