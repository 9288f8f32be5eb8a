"""The page bridge and the access rules in the running app."""

import json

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
    assert results[12][1]["error"] == "Command send_notification not found"
    # set_zoom 150 took effect: the 1440-pixel-wide viewport shrank by the factor.
    assert report["after"] == 960


def test_sub_domain_and_other_origin_are_refused(launch, server):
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
            assert result == {"ok": False, "error": ACL.format(cmd), "type": "string"}, cmd
        assert report["after"] == 1440, "a refused set_zoom changed the zoom"


def test_frames_cannot_use_the_bridge(launch, server):
    server.redirect("http://kivo.test/index.html", "http://kivo.test/frames.html")
    app = launch("web")
    app.wait_window()
    frames = {r["origin"]: r for r in server.wait_report("frame", count=2)}
    cross, same = frames["http://other.test"], frames["http://kivo.test"]
    for frame in (cross, same):
        # The page config reaches every frame; the bridge only the top one.
        assert frame["config"] == "object"
        assert frame["bridge"] == "undefined"
        assert frame["direct"].startswith("resolved ")
        assert json.loads(frame["direct"][len("resolved "):]) == {"ok": False, "error": ACL.format("set_zoom")}
    assert cross["parentBridge"] == "blocked"


def test_call_while_navigating_to_the_configured_origin_is_refused(launch, server):
    server.redirect("http://kivo.test/index.html", "http://other.test/race.html")
    app = launch("web")
    app.wait_window()
    assert server.wait_report("race-start")["bridge"] == "object"
    after = server.wait_report("after")
    assert after["href"] == "http://kivo.test/after.html"
    assert after["own"] == {"ok": True, "value": False}
    # The zoom of the refused call never applied.
    assert after["innerWidth"] == 1440
    race = [r for r in server.reports if r["kind"] == "race"]
    assert race == [] or race[0]["error"] == ACL.format("set_zoom")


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
