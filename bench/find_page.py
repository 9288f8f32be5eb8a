"""The page of the find benchmark: 10,000 paragraphs, 1,500 of which hold
the searched word once, so that a search meets the 1,000-match cap.

The page measures itself once the find script's API is there: it
alternates a plain TreeWalker scan of the page's text for the word (the
baseline: every text node lower-cased and searched, nothing kept) with the
find script's own search of the same word (`kivoFind.search`, the step that
runs when the typing debounce expires: collecting the matches, setting the
highlights, scrolling to the first), and times the search followed by the
next two animation frames (the highlights painted). It posts the medians to
the benchmark server. Run this file to write the page to a file:

    python3 bench/find_page.py /tmp/find.html
"""

import sys

PARAGRAPHS = 10_000
MATCHES = 1_500
WORD = "quokka"
ROUNDS = 15

MEASURE = r"""
(function () {
  var WORD = '%(word)s';
  var ROUNDS = %(rounds)d;

  function scan() {
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    var found = 0;
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var text = node.nodeValue.toLowerCase();
      for (var at = text.indexOf(WORD); at !== -1; at = text.indexOf(WORD, at + WORD.length)) {
        found += 1;
      }
    }
    return found;
  }

  function frames() {
    return new Promise(function (resolve) {
      requestAnimationFrame(function () { requestAnimationFrame(resolve); });
    });
  }

  function median(values) {
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    var middle = Math.floor(sorted.length / 2);
    return sorted.length %% 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  async function run() {
    var scans = [], searches = [], painted = [], state = null, scanned = 0;
    for (var round = 0; round < ROUNDS; round += 1) {
      var started = performance.now();
      scanned = scan();
      scans.push(performance.now() - started);
      await frames();

      window.kivoFind.close();
      await frames();
      started = performance.now();
      state = window.kivoFind.search(WORD);
      searches.push(performance.now() - started);
      await frames();
      painted.push(performance.now() - started);
      await frames();
    }
    var highlight = typeof CSS !== 'undefined' && CSS.highlights && typeof Highlight === 'function';
    fetch('/__bench/report', { method: 'POST', body: JSON.stringify({
      kind: 'find', scanMs: median(scans), searchMs: median(searches), paintedMs: median(painted),
      scanned: scanned, matchCount: state.matchCount, truncated: state.truncated,
      customHighlights: Boolean(highlight),
      marks: document.querySelectorAll('mark[data-kivo-find]').length,
    }) });
  }

  window.addEventListener('load', function wait() {
    if (window.kivoFind && window.kivoFind.getState().enabled) {
      frames().then(run);
    } else {
      fetch('/__bench/report', { method: 'POST',
        body: JSON.stringify({ kind: 'find', error: 'the find script is not in this page' }) });
    }
  });
})();
"""

FILLER = ("The river bends twice before the old mill, where the path turns north "
          "along the fence and the meadow opens toward the hills.")


def find_page():
    every = PARAGRAPHS // MATCHES
    paragraphs = []
    placed = 0
    for index in range(PARAGRAPHS):
        if placed < MATCHES and index % every == 0:
            paragraphs.append(f"<p>{index}: {FILLER} A {WORD.capitalize()} sat there.</p>")
            placed += 1
        else:
            paragraphs.append(f"<p>{index}: {FILLER}</p>")
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<title>Find benchmark</title>\n<script>" + MEASURE % {"word": WORD, "rounds": ROUNDS}
            + "</script></head>\n<body>\n" + "\n".join(paragraphs) + "\n</body></html>\n")


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "/dev/stdout", "w", encoding="utf-8") as out:
        out.write(find_page())
