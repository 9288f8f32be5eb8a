"""Spell checking in the real app: a misspelt word typed into a textarea
gets the engine's suggestions in the context menu, and picking one puts the
corrected word into the field. Dictionaries come from Debian's hunspell
packages through enchant; the locale of the test run is English."""


import pytest

from conftest import wait_until, x

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Kivo Test</title>
<script src="http://127.0.0.1:__PORT__/report.js"></script>
<style>html, body { margin: 0; }
textarea { font: 40px/1.2 monospace; width: 800px; height: 300px; margin: 0; padding: 4px;
           border: 0; }</style>
<textarea id="field" spellcheck="true" autofocus></textarea>
<script>
  const field = document.getElementById('field');
  field.addEventListener('input', () => report('value', { value: field.value }));
  field.focus();
  report('ready');
</script>
"""


def last_value(server):
    with server.lock:
        values = [r["value"] for r in server.reports if r.get("kind") == "value"]
    return values[-1] if values else None


# An English locale checks in English; a German one, without a German
# dictionary on the test machine, says so once and checks in English.
@pytest.mark.parametrize("lang, line", [
    ("en_US.UTF-8", None),
    ("de_DE.UTF-8", "[Kivo] No spelling dictionary for de_DE is installed; checking en_US."),
])
def test_misspelt_word_offers_suggestions_that_replace_it(launch, server, lang, line):
    server.route("http://kivo.test/index.html", body=PAGE)
    app = launch("web", env={"LC_ALL": None, "LC_MESSAGES": None, "LANG": lang})
    wid = app.wait_window(timeout=15)
    server.wait_report("ready")
    x("xdotool", "windowactivate", "--sync", str(wid), check=False)
    x("xdotool", "windowfocus", "--sync", str(wid), check=False)
    x("xdotool", "mousemove", "--window", str(wid), "400", "200", "click", "1")
    x("xdotool", "type", "--delay", "20", "recieve ")
    wait_until(lambda: last_value(server) == "recieve ", message="the typed text")
    # The word's first letters are under (40, 28). The engine selects the
    # word under a right click and puts its guesses first in the menu.
    before = set(app.window_ids())
    x("xdotool", "mousemove", "--window", str(wid), "40", "28", "click", "3")
    wait_until(lambda: set(app.window_ids()) - before, message="the context menu")
    x("xdotool", "key", "Down", "Return")
    wait_until(lambda: set(app.window_ids()) <= before, message="the menu to close")
    wait_until(lambda: last_value(server) == "receive ", message="the corrected word")
    lines = [l for l in app.stderr().splitlines() if "spelling dictionary" in l]
    assert lines == ([line] if line else [])
