"""One table for every benchmark of `make bench`.

A benchmark appends its figures to a rows file, one tab-separated line per
figure with the columns of COLUMNS (empty fields allowed); `make bench`
prints every rows file as one table at the end:

    python3 bench/table.py ROWS_FILE...

Benchmarks import `append_rows` and `format_table` to write and print rows
the same way."""

import argparse
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

COLUMNS = ("Benchmark", "Figure", "Value", "Baseline", "Ratio", "Target", "Met")


def append_rows(path, rows):
    """Appends rows (sequences of up to len(COLUMNS) values) to `path`."""
    with open(path, "a", encoding="utf-8") as file:
        for row in rows:
            cells = [str(cell).replace("\t", " ").replace("\n", " ") for cell in row]
            cells += [""] * (len(COLUMNS) - len(cells))
            file.write("\t".join(cells[:len(COLUMNS)]) + "\n")


def read_rows(path):
    rows = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.strip():
            cells = line.split("\t")
            rows.append(cells + [""] * (len(COLUMNS) - len(cells)))
    return rows


def format_table(rows):
    """A Markdown table, padded so it also reads well in a terminal."""
    rows = [list(COLUMNS)] + [[str(c) for c in row[:len(COLUMNS)]] for row in rows]
    widths = [max(len(row[i]) for row in rows) for i in range(len(COLUMNS))]

    def line(row):
        return "| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |"

    out = [line(rows[0]), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(row) for row in rows[1:]]
    return "\n".join(out)


def bench_main(description, run):
    """The command line of a benchmark that needs a display:
    `[--build DIR] [--rows FILE]`. Without DISPLAY the benchmark runs itself
    again inside tools/with-desktop.sh (display BENCH_DISPLAY, default a free one);
    then `run(build_folder, rows_file_or_None)`."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"), help="build folder (default: build)")
    parser.add_argument("--rows", help="append the figures to this rows file (bench/table.py)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        desktop = str(ROOT / "tools" / "with-desktop.sh")
        env = dict(os.environ)
        if os.environ.get("BENCH_DISPLAY"):
            env["KIVO_TEST_DISPLAY"] = os.environ["BENCH_DISPLAY"]
        os.execve(desktop, [desktop, sys.executable, *sys.argv], env)
    run(Path(args.build).resolve(), args.rows)


def emit(rows_file, rows):
    """Appends the rows to the rows file, or prints them without one."""
    if rows_file:
        append_rows(rows_file, rows)
    else:
        print(format_table(rows))


if __name__ == "__main__":
    all_rows = []
    for name in sys.argv[1:]:
        if Path(name).exists():
            all_rows += read_rows(name)
        else:
            print(f"(no figures in {name})", file=sys.stderr)
    print(format_table(all_rows))
