#!/usr/bin/python3
"""Start-up, memory, page-script and executable benchmarks of the app.

Every figure is compared with a baseline measured in the same run:

1. Start-up: exec to the load event of a small local page (the page posts
   to the benchmark server at its load event; the arrival time counts),
   for the app built from bench/variant, a bare WebKitGTK shell (one window,
   one web view, nothing injected; bench/shell) and Chromium's app mode.
   Subjects are interleaved, the order rotating from run to run.
2. Memory: the proportional set size (PSS) of the whole process tree of
   each subject, 5 s after that load event, in the same runs.
3. Page scripts: time from navigation start to the load event of the heavy
   page (bench/heavy_page.py), measured by the page itself, in the app with
   the page scripts and in the same app built without them; and the cost of
   a click on a link of that page, with and without them.
4. The executable: stripped size and shared libraries.

Needs an X display and a session bus; without DISPLAY the script runs
itself inside tools/with-desktop.sh. Settings (environment):

    BENCH_RUNS          start-up/memory runs per subject (default 10)
    BENCH_RENDER_RUNS   runs of the subjects with compositing off (default 5, 0: none)
    BENCH_PAGE_ROUNDS   app processes per build for the heavy page (default 4)
    BENCH_PAGE_LOADS    measured heavy-page loads per process (default 6)
    BENCH_EXTRA_APPS    more app builds to start, "label=path,label=path"
    BENCH_DISPLAY       X display number for the virtual desktop (default: a free one)

Usage: bench/app_bench.py [--build DIR] [--rows FILE] [--json FILE]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import bench_server  # noqa: E402
import heavy_page  # noqa: E402
import table  # noqa: E402

CHROMIUM = "/usr/bin/chromium"


def chromium_argv(url, profile):
    """Chromium's app mode on `url` with its own profile folder, kept off the
    network, as every benchmark runs it; without its sandbox only as root,
    where it will not start with one."""
    argv = [CHROMIUM, f"--app={url}", f"--user-data-dir={profile}"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        argv.append("--no-sandbox")
    return argv + [
        "--disable-gpu", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-quic", "--password-store=basic", f"--window-size={WINDOW[0]},{WINDOW[1]}",
    ]
WINDOW = (1440, 900)
MEMORY_DELAY = 5.0
LOAD_TIMEOUT = 30.0
PAGE_TIMEOUT = 300.0
STEP_TIMEOUT = 45.0


def env_int(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


def log(text):
    print(text, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def start_port():
    """The port of the app's start URL: the server must listen where the
    embedded documents point."""
    kivo = json.loads((HERE / "variant" / "kivo.json").read_text())
    url = kivo["windows"][0]["url"]
    return int(url.split("://", 1)[1].split("/", 1)[0].split(":")[1])


# Processes ----------------------------------------------------------------

def proc_fields(pid):
    """The fields of /proc/<pid>/stat after the command name, or None once
    the process is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def proc_stat(pid):
    """(parent pid, session id) of a process, or None once it is gone."""
    fields = proc_fields(pid)
    return (int(fields[1]), int(fields[3])) if fields else None


def tree_cpu_ms(root, token):
    """CPU time (user and system) the tree has used so far, including
    helpers that already ended and were waited for, in ms."""
    ticks = 0
    for pid in process_tree(root, token):
        fields = proc_fields(pid)
        if fields:
            ticks += sum(int(value) for value in fields[11:15])
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def carries_token(pid, token):
    try:
        return token in Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return False


def process_tree(root, token=None):
    """The root and its descendants, and, with `token`, every process whose
    environment carries it: helpers that daemonise (Chromium's crash
    handler) leave the tree but keep the environment they were started
    with."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                parents[int(entry)] = stat[0]
    found = {root} if root in parents else set()
    if token:
        found |= {pid for pid in parents if carries_token(pid, token)}
    changed = True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if pid not in found and ppid in found:
                found.add(pid)
                changed = True
    return found


def process_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    """Pss and its anonymous/file parts of one process, in KiB."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key in ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem"):
                values[key] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return values


def tree_memory(root, token):
    """Total PSS of the tree in MiB, its anonymous part, and PSS by process
    name."""
    total = 0
    by_name = {}
    anon = 0
    for pid in process_tree(root, token):
        values = pss_kib(pid)
        if not values:
            continue
        total += values.get("Pss", 0)
        anon += values.get("Pss_Anon", 0)
        name = process_name(pid)
        by_name[name] = by_name.get(name, 0) + values.get("Pss", 0) / 1024
    return total / 1024, anon / 1024, by_name


def stop_tree(process, token):
    """Ends a subject: SIGTERM to the process it started as (the programs end
    their helpers themselves), then SIGKILL to whatever of its tree is left,
    each by its process id."""
    members = process_tree(process.pid, token)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=8)
        except subprocess.TimeoutExpired:
            pass
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        members = {pid for pid in members | process_tree(process.pid, token) if proc_stat(pid)}
        if not members:
            break
        time.sleep(0.05)
    for pid in members:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if process.poll() is None:
        process.kill()
    process.wait()
    deadline = time.monotonic() + 5
    while any(proc_stat(pid) for pid in members) and time.monotonic() < deadline:
        time.sleep(0.05)


# Subjects -----------------------------------------------------------------

class Subject:
    """One program under test, with a home folder of its own that lives
    for the whole benchmark, so every measured start finds a used profile,
    as a person's second and later starts do."""

    def __init__(self, key, label, argv, extra_env=None):
        self.key = key
        self.label = label
        self.argv = argv
        self.extra_env = extra_env or {}
        self.home = Path(tempfile.mkdtemp(prefix=f"kivo-bench-{key}-"))
        self.stderr_path = self.home / "stderr.txt"
        self.starts = 0
        self._install_url_handler()

    def _install_url_handler(self):
        # Links that the app hands to the system (external sites, mail) go to
        # a handler that does nothing, instead of a browser.
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        schemes = ["http", "https", "mailto", "tel"]
        (applications / "kivo-bench-handler.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Benchmark handler\nNoDisplay=true\n"
            "Exec=/bin/true %u\n"
            "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        (self.home / "config").mkdir(parents=True, exist_ok=True)
        (self.home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n"
            + "".join(f"x-scheme-handler/{s}=kivo-bench-handler.desktop\n" for s in schemes))

    @property
    def env(self):
        env = dict(os.environ)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / "config"),
            XDG_DATA_HOME=str(self.home / "data"),
            XDG_CACHE_HOME=str(self.home / "cache"),
            NO_AT_BRIDGE="1",
        )
        env.update(self.extra_env)
        return env

    def start(self):
        """Starts the program; returns the process, the monotonic and the
        wall-clock time of the start, and the token in its environment."""
        self.starts += 1
        token = f"{self.key}-{os.getpid()}-{self.starts}"
        env = self.env
        env["KIVO_BENCH_RUN"] = token
        with open(self.stderr_path, "ab") as stderr:
            started = time.monotonic()
            wall = time.time()
            process = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=stderr,
                                       start_new_session=True)
        return process, started, wall, f"KIVO_BENCH_RUN={token}\0".encode()

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


def make_subjects(build, url):
    bench_dir = build / "bench"
    app = bench_dir / "kivo-bench"
    plain = bench_dir / "plain" / "kivo-bench"
    shell = bench_dir / "kivo-bench-bare-shell"
    for binary in (app, plain, shell):
        if not binary.exists():
            sys.exit(f"missing {binary}: build the target bench_programs first")
    no_compositing = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
    shell_argv = [str(shell), url, str(WINDOW[0]), str(WINDOW[1])]
    subjects = {
        "app": Subject("app", "app", [str(app)]),
        "shell": Subject("shell", "bare WebKitGTK shell", shell_argv),
        "chromium": None,
        "app_nocomp": Subject("app_nocomp", "app, compositing off", [str(app)],
                              no_compositing),
        "shell_nocomp": Subject("shell_nocomp", "bare shell, compositing off", shell_argv,
                                no_compositing),
        "plain": Subject("plain", "app without page scripts", [str(plain)]),
    }
    chromium = Subject("chromium", "Chromium app mode", [])
    chromium.argv = chromium_argv(url, chromium.home / "profile")
    subjects["chromium"] = chromium
    for item in filter(None, os.environ.get("BENCH_EXTRA_APPS", "").split(",")):
        label, _, path = item.partition("=")
        key = "extra_" + label.strip().replace(" ", "_")
        subjects[key] = Subject(key, label.strip(), [str(Path(path.strip()).resolve())])
    return subjects


# Start-up and memory ------------------------------------------------------

def startup_run(server, subject, warm_up=False):
    """One start: time to the load event's report, PSS 5 s later (a warm-up
    start stops at the load event)."""
    server.reports.clear()
    process, started, wall, token = subject.start()
    try:
        item = server.reports.wait(lambda r: r.get("kind") == "start", LOAD_TIMEOUT)
        if item is None:
            log(f"  {subject.label}: no load event within {LOAD_TIMEOUT:.0f} s "
                f"(exit status {process.poll()}); see {subject.stderr_path}")
            return None
        arrived, report = item
        if warm_up:
            return None
        cpu_ms = tree_cpu_ms(process.pid, token)
        time.sleep(max(0.0, arrived + MEMORY_DELAY - time.monotonic()))
        pss, anon, by_name = tree_memory(process.pid, token)
        result = {"startup_ms": (arrived - started) * 1000, "cpu_ms": cpu_ms, "pss_mib": pss, "pss_anon_mib": anon,
                  "pss_by_process": by_name, "bundle": report.get("bundle")}
        if report.get("timeOrigin"):
            # From exec to the navigation's start as the page sees it; the
            # rest is the page load itself.
            result["exec_to_navigation_ms"] = report["timeOrigin"] - wall * 1000
            result["page_load_event_ms"] = report.get("loadEventStart")
        return result
    finally:
        stop_tree(process, token)
        time.sleep(0.3)


def startup_and_memory(server, subjects, runs, render_runs, extra_keys):
    main_keys = ["app", "shell", "chromium"] + extra_keys
    render_keys = ["app_nocomp", "shell_nocomp"]
    results = {key: [] for key in main_keys + render_keys}
    log("warm-up start of every subject (not measured)")
    for key in main_keys + (render_keys if render_runs else []):
        startup_run(server, subjects[key], warm_up=True)
    for run in range(runs):
        keys = main_keys + (render_keys if run < render_runs else [])
        shift = run % len(keys)
        order = keys[shift:] + keys[:shift]
        for key in order:
            result = startup_run(server, subjects[key])
            if result:
                results[key].append(result)
                log(f"run {run + 1}/{runs} {subjects[key].label}: "
                    f"{result['startup_ms']:.0f} ms, {result['pss_mib']:.0f} MiB")
    return results


# Page scripts -------------------------------------------------------------

# Clicks per batch and batches per app process. WebKit's timer has about
# 1 ms of precision, so a batch must last well above that. Every routed
# click on the external link ends in the system's URL handler (a no-op in
# the subjects' home folders), so those are fewer.
CLICK_PLAN = {
    "internal": {"id": heavy_page.INTERNAL_LINK_ID, "clicks": 200, "batches": 10},
    "external": {"id": heavy_page.EXTERNAL_LINK_ID, "clicks": 20, "batches": 5},
}


def page_round(server, subject, round_number, loads):
    """One app process: the heavy page loaded 1 + `loads` times (the first
    load warms caches and is not counted), then the click measurement."""

    def answer(report):
        kind = report.get("kind")
        if kind == "start":
            return {"next": f"/heavy.html?round={round_number}&i=0"}
        if kind == "heavy":
            index = int(report.get("index", 0))
            if index < loads:
                return {"next": f"/heavy.html?round={round_number}&i={index + 1}"}
            return {"clicks": CLICK_PLAN}
        return {}

    server.reports.clear(answer)
    process, _, _, token = subject.start()
    try:
        # A web process that crashes leaves the app waiting with an empty
        # window: a round that makes no progress for a while is given up.
        deadline = time.monotonic() + PAGE_TIMEOUT
        seen = 0
        while True:
            done = server.reports.wait(lambda r: r.get("kind") == "clicks", STEP_TIMEOUT)
            with server.reports.lock:
                arrived = len(server.reports.items)
            if done is not None or arrived == seen or time.monotonic() > deadline:
                break
            seen = arrived
        if done is None:
            log(f"  {subject.label}: the heavy-page round stopped after {arrived} reports; "
                f"see {subject.stderr_path}")
            return None
        with server.reports.lock:
            heavy = [r for _, r in server.reports.items
                     if r.get("kind") == "heavy" and int(r.get("index", 0)) > 0]
        return {"loads": heavy, "clicks": done[1].get("clicks", {}),
                "bundle": done[1].get("bundle")}
    finally:
        stop_tree(process, token)
        time.sleep(0.3)


def page_scripts(server, subjects, rounds, loads):
    keys = ["app", "plain"]
    results = {key: [] for key in keys}
    for round_number in range(rounds):
        order = keys if round_number % 2 == 0 else keys[::-1]
        for key in order:
            result = page_round(server, subjects[key], round_number, loads)
            if result:
                results[key].append(result)
                times = [r["loadEventStart"] for r in result["loads"]]
                log(f"heavy page round {round_number + 1}/{rounds} {subjects[key].label}: "
                    f"load event at {median(times):.0f} ms (median of {len(times)}), "
                    f"click {result['clicks'].get('internal', {}).get('perClickMs', float('nan')):.3f} ms")
    return results


# Executable ---------------------------------------------------------------

def stripped_size(path):
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / "stripped"
        shutil.copy(path, copy)
        subprocess.run(["strip", "--strip-all", str(copy)], check=True)
        return copy.stat().st_size


def shared_libraries(path):
    """(direct NEEDED entries, every library the loader maps)."""
    dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True).stdout
    needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    loaded = subprocess.run(["ldd", str(path)], capture_output=True, text=True).stdout
    mapped = [line for line in loaded.splitlines() if "=>" in line]
    return needed, mapped


def executables(build):
    binary = None
    app_json = json.loads((ROOT / "config" / "app.json").read_text())
    candidate = build / app_json.get("mainBinaryName", "")
    binary = candidate if candidate.is_file() else build / "bench" / "kivo-bench"
    chromium = Path("/usr/lib/chromium/chromium")
    result = {}
    for key, path in (("app", binary), ("shell", build / "bench" / "kivo-bench-bare-shell"),
                      ("chromium", chromium)):
        if path.is_file():
            needed, mapped = shared_libraries(path)
            result[key] = {"path": str(path), "stripped_bytes": stripped_size(path),
                           "needed": needed, "mapped": len(mapped)}
    return result


# Report -------------------------------------------------------------------

def ratio_row(benchmark, figure, value, base, unit, base_label, target=None, limit=None,
              digits=0):
    """A row comparing `value` with `base`; `limit` is the highest ratio
    that meets the target."""
    def known(number):
        return number is not None and number == number

    shown = f"{value:.{digits}f} {unit}" if known(value) else "n/a"
    baseline = f"{base_label} {base:.{digits}f} {unit}" if known(base) else f"{base_label} n/a"
    if not known(value) or not known(base) or base <= 0:
        return [benchmark, figure, shown, baseline, "", target or "", ""]
    ratio = value / base
    met = "" if limit is None else ("yes" if ratio <= limit else "no")
    return [benchmark, figure, shown, baseline, f"{ratio:.3f}", target or "", met]


def webkit_parts(runs):
    """Median PSS of the UI process (with any helper of its own), the web
    process and the network process over the runs of a WebKit subject."""
    if not runs:
        return None
    names = {"WebKitWebProces": 1, "WebKitNetworkPr": 2}
    totals = [[], [], []]
    for run in runs:
        parts = [0.0, 0.0, 0.0]
        for name, value in run["pss_by_process"].items():
            parts[names.get(name, 0)] += value
        for index in range(3):
            totals[index].append(parts[index])
    return [median(values) for values in totals]


def label_of(key):
    """The label given in BENCH_EXTRA_APPS for an extra subject's key."""
    return key[len("extra_"):].replace("_", " ")


def page_script_rows(title, pages):
    """The rows comparing the heavy page's loads with and without the page
    scripts: the load event against its limit, and the page's first script."""
    rows = []
    loads = {key: [r["loadEventStart"] for rnd in pages.get(key, []) for r in rnd["loads"]]
             for key in ("app", "plain")}
    rows.append(ratio_row(title, f"navigation start to load event (n={len(loads['app'])}/{len(loads['plain'])})",
                          median(loads["app"]) if loads["app"] else None,
                          median(loads["plain"]) if loads["plain"] else None,
                          "ms", "without scripts", "< 1.05", 1.0499, digits=1))
    first = {key: [r["firstScriptAfterResponse"] for rnd in pages.get(key, []) for r in rnd["loads"]
                   if r.get("firstScriptAfterResponse") is not None] for key in ("app", "plain")}
    rows.append(ratio_row(title, "response start to the page's first script",
                          median(first["app"]) if first["app"] else None,
                          median(first["plain"]) if first["plain"] else None,
                          "ms", "without scripts", digits=1))
    return rows


def summarise(startup, pages, exe, runs):
    rows = []

    def med(key, field):
        values = [r[field] for r in startup.get(key, []) if r.get(field) is not None]
        return median(values) if values else None

    def count(key):
        return len(startup.get(key, []))

    extra = [key for key in startup if key.startswith("extra_")]
    both_off = count("app_nocomp") and count("shell_nocomp")

    title = "Start-up, exec to load event (median)"
    app, shell, chromium = med("app", "startup_ms"), med("shell", "startup_ms"), med("chromium", "startup_ms")
    rows.append(ratio_row(title, f"app vs bare shell (n={count('app')}/{count('shell')})", app, shell,
                          "ms", "bare shell", "<= 1.05", 1.05))
    rows.append(ratio_row(title, f"app vs Chromium app mode (n={count('chromium')})", app, chromium,
                          "ms", "Chromium", "<= 1.00", 1.00))
    rows.append(ratio_row(title, "bare shell vs Chromium app mode", shell, chromium, "ms",
                          "Chromium", "(reference)"))
    if both_off:
        rows.append(ratio_row(title, f"app vs bare shell, both compositing off (n={count('app_nocomp')})",
                              med("app_nocomp", "startup_ms"), med("shell_nocomp", "startup_ms"),
                              "ms", "bare shell", "<= 1.05", 1.05))
        rows.append(ratio_row(title, "app compositing off vs app", med("app_nocomp", "startup_ms"), app,
                              "ms", "app", "(reference)"))
    for key in extra:
        rows.append(ratio_row(title, f"{label_of(key)} vs app", med(key, "startup_ms"), app, "ms", "app"))
    rows.append(ratio_row(title, "CPU time of the tree until then: app vs bare shell",
                          med("app", "cpu_ms"), med("shell", "cpu_ms"), "ms", "bare shell"))
    rows.append(ratio_row(title, "CPU time of the tree until then: app vs Chromium",
                          med("app", "cpu_ms"), med("chromium", "cpu_ms"), "ms", "Chromium"))
    if both_off:
        rows.append(ratio_row(title, "CPU time until then: app compositing off vs app",
                              med("app_nocomp", "cpu_ms"), med("app", "cpu_ms"), "ms", "app"))
    for key in extra:
        rows.append(ratio_row(title, f"CPU time until then: {label_of(key)} vs app",
                              med(key, "cpu_ms"), med("app", "cpu_ms"), "ms", "app"))
    split = [med(k, "exec_to_navigation_ms") for k in ("app", "shell", "chromium")]
    if all(v is not None for v in split):
        rows.append([title, "of which exec to navigation start: app / shell / Chromium",
                     " / ".join(f"{v:.0f} ms" for v in split), "", "", "", ""])

    title = "Memory, PSS of the tree 5 s after load (median)"
    app, shell, chromium = med("app", "pss_mib"), med("shell", "pss_mib"), med("chromium", "pss_mib")
    rows.append(ratio_row(title, "app vs bare shell, default rendering", app, shell, "MiB",
                          "bare shell", "<= 1.05", 1.05))
    rows.append(ratio_row(title, "app vs Chromium app mode", app, chromium, "MiB", "Chromium",
                          "<= 0.60", 0.60))
    if both_off:
        app_off = med("app_nocomp", "pss_mib")
        rows.append(ratio_row(title, "app vs bare shell, both compositing off", app_off,
                              med("shell_nocomp", "pss_mib"), "MiB", "bare shell", "<= 1.05", 1.05))
        rows.append(ratio_row(title, "app compositing off vs Chromium app mode", app_off, chromium,
                              "MiB", "Chromium", "<= 0.60", 0.60))
        rows.append(ratio_row(title, "app compositing off vs app", app_off, app, "MiB", "app",
                              "(reference)"))
    for key in extra:
        rows.append(ratio_row(title, f"{label_of(key)} vs app", med(key, "pss_mib"), app, "MiB", "app"))
        rows.append(ratio_row(title, f"{label_of(key)} vs Chromium app mode", med(key, "pss_mib"), chromium,
                              "MiB", "Chromium"))
    for key, label in (("app", "app"), ("app_nocomp", "app compositing off")):
        parts = webkit_parts(startup.get(key, []))
        if parts:
            rows.append([title, f"{label} by process: UI / web / network",
                         " / ".join(f"{value:.0f}" for value in parts) + " MiB", "", "", "", ""])
    rows.append(ratio_row(title, "anonymous part only: app vs bare shell", med("app", "pss_anon_mib"),
                          med("shell", "pss_anon_mib"), "MiB", "bare shell"))
    rows.append(ratio_row(title, "anonymous part only: app vs Chromium", med("app", "pss_anon_mib"),
                          med("chromium", "pss_anon_mib"), "MiB", "Chromium"))

    title = "Page scripts on the heavy page (median)"
    rows.extend(page_script_rows(title, pages))
    for name in CLICK_PLAN:
        clicks = {key: [rnd["clicks"][name]["perClickMs"] for rnd in pages.get(key, [])
                        if name in rnd["clicks"]] for key in ("app", "plain")}
        value = median(clicks["app"]) if clicks["app"] else None
        base = median(clicks["plain"]) if clicks["plain"] else None
        row = ratio_row(title, f"one click on an {name} link", value, base, "ms",
                        "without scripts", "< 1 ms", None, digits=3)
        if value is not None:
            row[6] = "yes" if value < 1.0 else "no"
        rows.append(row)
    flags = {key: {rnd.get("bundle") for rnd in pages.get(key, [])} for key in ("app", "plain")}
    if flags["app"] != {True} or flags["plain"] != {False}:
        rows.append([title, "check: page bridge present with scripts, absent without",
                     f"with: {sorted(flags['app'], key=str)}, without: {sorted(flags['plain'], key=str)}",
                     "", "", "", "no"])

    title = "Executable"
    if "app" in exe:
        app_size = exe["app"]["stripped_bytes"] / 2**20
        for key, label in (("shell", "bare shell"), ("chromium", "Chromium")):
            if key in exe:
                rows.append(ratio_row(title, f"stripped size vs {label}", app_size,
                                      exe[key]["stripped_bytes"] / 2**20, "MiB", label, digits=2))
        for key, label in (("shell", "bare shell"), ("chromium", "Chromium")):
            if key in exe:
                rows.append([title, f"shared libraries (direct / loaded) vs {label}",
                             f"{len(exe['app']['needed'])} / {exe['app']['mapped']}",
                             f"{label} {len(exe[key]['needed'])} / {exe[key]['mapped']}", "", "", ""])
        if "shell" in exe:
            beyond = [name for name in exe["app"]["needed"] if name not in exe["shell"]["needed"]]
            rows.append([title, "direct libraries beyond the bare shell's", " ".join(beyond) or "none",
                         "", "", "", ""])
    return rows


def memory_breakdown(startup):
    """Median PSS by process name per subject, for the notes."""
    lines = []
    for key, runs in startup.items():
        if not runs:
            continue
        names = sorted({name for r in runs for name in r["pss_by_process"]})
        parts = []
        for name in names:
            value = median([r["pss_by_process"].get(name, 0.0) for r in runs])
            if value >= 0.5:
                parts.append(f"{name} {value:.0f}")
        anon = median([r["pss_anon_mib"] for r in runs])
        lines.append(f"  {key}: " + ", ".join(parts) + f" MiB (anonymous {anon:.0f} MiB)")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"), help="build folder (default: build)")
    parser.add_argument("--rows", help="append the figures to this rows file (bench/table.py)")
    parser.add_argument("--json", help="write every measurement to this file")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        env = dict(os.environ)
        if os.environ.get("BENCH_DISPLAY"):
            env["KIVO_TEST_DISPLAY"] = os.environ["BENCH_DISPLAY"]
        os.execve(str(ROOT / "tools" / "with-desktop.sh"),
                  [str(ROOT / "tools" / "with-desktop.sh"), sys.executable, *sys.argv], env)

    runs = env_int("BENCH_RUNS", 10)
    render_runs = min(env_int("BENCH_RENDER_RUNS", 5), runs)
    rounds = env_int("BENCH_PAGE_ROUNDS", 4)
    loads = env_int("BENCH_PAGE_LOADS", 6)
    build = Path(args.build).resolve()

    server = bench_server.BenchServer(start_port())
    url = f"{server.origin}/start.html"
    subjects = make_subjects(build, url)
    extra_keys = [key for key in subjects if key.startswith("extra_")]
    began = time.monotonic()
    try:
        startup = startup_and_memory(server, subjects, runs, render_runs, extra_keys)
        pages = page_scripts(server, subjects, rounds, loads)
    finally:
        server.stop()
        for subject in subjects.values():
            subject.cleanup()
    exe = executables(build)

    rows = summarise(startup, pages, exe, runs)
    log(f"took {time.monotonic() - began:.0f} s; median PSS by process (MiB):")
    log(memory_breakdown(startup))
    if args.json:
        Path(args.json).write_text(json.dumps({"startup": startup, "pages": pages, "executables": exe},
                                              indent=1))
    if args.rows:
        table.append_rows(args.rows, rows)
    else:
        print(table.format_table(rows))


if __name__ == "__main__":
    main()
