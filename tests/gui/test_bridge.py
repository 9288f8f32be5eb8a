"""The page bridge and the access rules in the running app."""

import time
from pathlib import Path

from conftest import x

ACL = "Command {} not allowed by ACL"


def outcomes(report):
    return {cmd: result for cmd, result in report["results"]}


def test_configured_origin_may_call_commands(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/calls.html")
    app = launch("web")
    app.wait_window()
    report = server.wait_report("calls")
    results = report["results"]
    assert results[0] == ["set_zoom", {"ok": True, "value": None}]
    # Names are case-sensitive: a near miss is no command and is refused.
    assert results[1] == ["Set_zoom", {"ok": False, "error": ACL.format("Set_zoom"), "type": "string"}]
    assert results[2][1]["error"].startswith("invalid args `count` for command `set_dock_badge`: invalid type: floating point `2.5`")
    assert results[3] == ["set_dock_badge", {"ok": True, "value": None}]
    assert results[4] == ["increment_dock_badge", {"ok": True, "value": None}]
    assert results[5][1]["error"] == ("Unknown webview_navigate action 'Reload' "
                                      "(expected reload|back|forward)")
    assert "invalid value: integer `300`, expected u8" in results[6][1]["error"]
    assert results[7] == ["set_title_bar_color", {"ok": True, "value": None}]
    assert "missing field `mode`" in results[8][1]["error"]
    assert results[9] == ["window.isFullscreen", {"ok": True, "value": False}]
    assert results[10] == ["window.theme", {"ok": True, "value": "light"}]
    assert "only http, https, mailto and tel" in results[11][1]["error"]
    assert results[12][1]["error"] == (
        "invalid args `params` for command `send_notification`: missing field `id`")
    # set_zoom 150 took effect: the 1440-pixel-wide viewport shrank by the factor.
    assert report["after"] == 960


def test_sub_domain_and_other_origin_get_no_bridge(launch, server):
    for host in ("sub.kivo.test", "other.test"):
        server.reset()
        server.redirect("http://kivo.test/index.html", f"http://{host}/calls.html")
        app = launch("web")
        app.wait_window()
        report = server.wait_report("calls")
        app.stop()
        # Stopping saved the last URL; the next round starts from the configured one.
        (app.config_dir / "last-url.txt").unlink(missing_ok=True)
        assert report["href"] == f"http://{host}/calls.html"
        for cmd, result in report["results"]:
            assert result == {"ok": False, "error": "no bridge"}, cmd
        assert report["after"] == 1440, "the zoom changed"


def test_frames_reach_neither_the_bridge_nor_its_handler(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/frames.html")
    app = launch("web")
    wid = app.wait_window()
    frames = {r["origin"]: r for r in server.wait_report("frame", count=2)}
    cross, same = frames["http://other.test"], frames["http://kivo.test"]
    for frame in (cross, same):
        # The page config reaches every frame; the bridge only the top
        # document, and the engine's message handler no page script at all.
        assert frame["config"] == "object"
        assert frame["bridge"] == "undefined"
        assert frame["direct"] == "no handler"
        # A frame opens no window without a user gesture.
        assert frame["popupWithoutGesture"] == "refused"
    assert cross["parentBridge"] == "blocked"
    # With a real click the cross-origin frame gets its blank popup, but the
    # popup carries no bridge and no handler for the frame to script.
    x("xdotool", "mousemove", "--window", str(wid), "60", "30", "click", "1")
    clicked = server.wait_report("frame-click")
    assert clicked == {"kind": "frame-click", "href": "http://other.test/frame.html",
                       "origin": "http://other.test", "bridge": "undefined",
                       "direct": "no handler"}
    time.sleep(0.5)
    assert not [r for r in server.reports if r["kind"] == "leak"]


def test_foreign_page_navigating_to_the_site_has_nothing_to_call_with(launch, server):
    server.redirect("http://kivo.test/index.html", "http://other.test/race.html")
    app = launch("web")
    app.wait_window()
    assert server.wait_report("race-start") == {
        "kind": "race-start", "href": "http://other.test/race.html", "bridge": "undefined",
        "handler": "undefined"}
    after = server.wait_report("after")
    assert after["href"] == "http://kivo.test/after.html"
    assert after["own"] == {"ok": True, "value": False}
    # Nothing of the foreign page ever changed the zoom.
    assert after["innerWidth"] == 1440
    race = [r for r in server.reports if r["kind"] == "race"]
    assert race == [] or race[0]["error"] == "no bridge"


def test_top_document_opens_popups_without_a_gesture_up_to_its_budget(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/popups.html")
    app = launch("web")
    app.wait_window()
    report = server.wait_report("popups")
    assert report["opened"] == [True] * 5 + [False] * 2
    # A blank popup is no document of the site's origin URL: no bridge.
    assert report["bridgeInPopup"] == "undefined"


def test_page_prototypes_play_no_part_in_a_call(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/pollute.html")
    app = launch("web")
    app.wait_window()
    report = server.wait_report("pollute")
    assert report["result"] == {"ok": True, "value": None}
    assert report["ran"] == []


def test_a_huge_call_is_refused_in_the_page_process(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/big.html")
    app = launch("web")
    app.wait_window()
    report = server.wait_report("big", timeout=60)
    assert report["big"] == {"ok": False, "error": "The call to set_title_bar_color is larger than 1 MiB",
                             "type": "string"}
    assert report["small"] == {"ok": True, "value": False}
    # The 200 MB never reached the app's own process.
    status = Path(f"/proc/{app.process.pid}/status").read_text()
    peak_kib = int(next(line for line in status.splitlines() if line.startswith("VmHWM:")).split()[1])
    assert peak_kib < 250 * 1024, f"UI process peaked at {peak_kib // 1024} MiB"


def test_local_content_may_call(launch, server):
    app = launch("local")
    app.wait_window()
    report = server.wait_report("local")
    assert report["href"] == "kivo://localhost/index.html"
    assert report["zoom"] == {"ok": True, "value": None}
    assert report["badge"] == {"ok": True, "value": None}


def test_app_scheme_serves_only_packaged_pages_on_its_own_host(launch, server):
    # A page of the configured site can open the app's scheme; what it names
    # there must never become a document of the app's own origin with markup
    # of its choosing, nor a second origin holding the packaged pages.
    server.route("http://kivo.test/index.html",
                 body="<script>location.href = 'kivo://localhost/probe.html';</script>")
    app = launch("web")
    app.wait_window()
    probe = server.wait_report("probe")
    assert probe["href"] == "kivo://localhost/probe.html"
    del probe["kind"], probe["href"]
    assert probe == {
        # An unknown path is our own plain text, naming nothing of the
        # request (WebKit's error page inserted the error text as markup).
        "missing": {"status": 404, "type": "text/plain; charset=utf-8", "body": "Not Found\n"},
        "packaged": "loaded",
        "otherHost": "error",
        "otherHostAsLocalhost": "error",
    }
