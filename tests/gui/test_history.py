"""Going back in the real app: a page left while one of its requests was on
the way comes back as a working page."""


def test_back_to_a_page_left_mid_request_keeps_it_checking(launch, server):
    # alive.html checks every 200 ms with a request that takes 500 ms and
    # schedules the next check only when an answer arrives; it leaves for
    # nav-b.html while a check is on the way, and nav-b.html steps back
    # through the app (webview_navigate, what Alt+Left does). A page revived
    # from the engine's page cache finds that request failed and never
    # checks again.
    server.redirect("http://kivo.test/index.html", "http://kivo.test/alive.html")
    server.route("http://kivo.test/poll", body="ok", content_type="text/plain", delay=0.5)
    app = launch("web")
    app.wait_window()
    assert server.wait_report("nav-b")["result"] == {"ok": True, "value": None}
    back = server.wait_report("alive", count=2)[1]
    assert back["returned"] is True
    counts = [check["count"] for check in server.wait_report("check", count=3)]
    assert counts == sorted(set(counts))
