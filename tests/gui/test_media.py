"""Camera and microphone: the window's prompt above the page, the answers
remembered per origin and kind across starts, and frames of other origins,
which never get a prompt. The app runs with the engine's mock capture
devices (KIVO_TEST_MOCK_CAPTURE=1)."""

import json
import stat
import time

import pytest

from conftest import PORT, x

MOCK = {"KIVO_TEST_MOCK_CAPTURE": "1"}
ORIGIN = f"http://127.0.0.1:{PORT}"
PLAN = f"{ORIGIN}/media-plan.js"


def plan(server, **fields):
    server.route(PLAN, body="window.plan = " + json.dumps(fields) + ";", content_type="text/javascript")


def answer(wid, key):
    x("xdotool", "windowactivate", "--sync", str(wid))
    x("xdotool", "key", "--clearmodifiers", key)


def wait_prompt(server):
    """The prompt takes room above the page: the page sees itself shrink."""
    deadline = time.monotonic() + 15
    while True:
        with server.lock:
            heights = [r["height"] for r in server.reports if r.get("kind") == "media-resize"]
        if heights:
            return heights[0]
        assert time.monotonic() < deadline, f"no prompt; got {server.reports}"
        time.sleep(0.05)


def check_outcome(outcome, granted, tracks=("audio",)):
    if granted:
        assert outcome["ok"], outcome
        assert outcome["tracks"] == sorted(tracks), outcome
        # A recorded clip arrived (the engine's recorder gives the mock
        # camera's video no data here, so the clip is the microphone's).
        if tracks == ("audio",):
            assert outcome["size"] > 0, outcome
    else:
        assert not outcome["ok"] and outcome["name"] == "NotAllowedError", outcome


@pytest.mark.parametrize("constraints,key,remembered,granted,tracks", [
    ({"audio": True}, "alt+a", {"microphone": "allow"}, True, ("audio",)),
    ({"video": True}, "alt+d", {"camera": "deny"}, False, ()),
    ({"audio": True, "video": True}, "alt+a", {"camera": "allow", "microphone": "allow"}, True,
     ("audio", "video")),
])
def test_the_answer_is_asked_once_and_remembered_across_starts(launch, server, constraints, key,
                                                              remembered, granted, tracks):
    plan(server, constraints=constraints)
    app = launch("media", env=MOCK)
    wid = app.wait_window()
    wait_prompt(server)
    answer(wid, key)
    outcome = server.wait_report("media-top")
    check_outcome(outcome, granted, tracks)
    # The bar is gone again: the page has its full height back.
    assert outcome["height"] > outcome["lowest"]
    file = app.config_dir / "media-permissions.json"
    assert json.loads(file.read_text()) == {"origins": {ORIGIN: remembered}}
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    app.stop()

    # The next start applies the answer without asking: the page gets its
    # outcome without a key press and never shrinks.
    server.reports.clear()
    second = launch("media", env=MOCK)
    second.wait_window()
    outcome = server.wait_report("media-top")
    check_outcome(outcome, granted, tracks)
    assert outcome["lowest"] == outcome["height"]
    assert not [r for r in server.reports if r.get("kind") == "media-resize"]


def test_only_the_undecided_kind_is_asked(launch, server, home):
    # The microphone was allowed before; a request for both asks for the
    # camera alone, and its Deny denies the whole request.
    folder = home / "config" / "com.kivo.test.media"
    folder.mkdir(parents=True)
    (folder / "media-permissions.json").write_text(
        json.dumps({"origins": {ORIGIN: {"microphone": "allow"}}}))
    plan(server, constraints={"audio": True, "video": True})
    app = launch("media", env=MOCK)
    wid = app.wait_window()
    wait_prompt(server)
    answer(wid, "alt+d")
    check_outcome(server.wait_report("media-top"), False)
    assert json.loads((folder / "media-permissions.json").read_text()) == {
        "origins": {ORIGIN: {"camera": "deny", "microphone": "allow"}}}


def test_foreign_frames_are_denied_without_a_prompt(launch, server):
    # Without the page's delegation the engine refuses the frame itself;
    # with it, the request reaches the app in the top document's name, and
    # the app refuses it because the page gives the feature to a frame.
    plan(server, frames=[{"role": "plain"}, {"role": "delegated", "allow": "camera; microphone"}])
    app = launch("media", env=MOCK)
    app.wait_window()
    frames = {r["role"]: r for r in server.wait_report("media-frame", count=2)}
    heights = server.wait_report("media-heights")
    assert frames["plain"]["name"] == "NotAllowedError"
    assert frames["delegated"]["name"] == "NotAllowedError"
    # No prompt ever took room above the page.
    assert heights["lowest"] == heights["height"]
    assert "the page gives these features to its frames" in app.stderr()
