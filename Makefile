# Set-up, build, run and test from a fresh machine. See README.md.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
BINARY = $(shell sed -n 's/.*"mainBinaryName": *"\([^"]*\)".*/\1/p' config/app.json)

.PHONY: all deps test-deps build build-fuzz run test unit-test fuzz-test js-test gui-test wayland-test bench clean

all: build

deps:
	@tools/deps.sh build

test-deps:
	@tools/deps.sh test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Launches the app. Without a display it runs on a virtual one for a few
# seconds and saves a screenshot to $(BUILD)/screenshot.png.
run: build
	@if [ -n "$${DISPLAY:-}" ]; then \
	  exec $(BUILD)/$(BINARY); \
	else \
	  tools/screenshot.sh $(BUILD)/$(BINARY) $(BUILD)/screenshot.png; \
	fi

build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DKIVO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

unit-test: test-deps build
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)

fuzz-test: test-deps build-fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

tests/js/node_modules: tests/js/package.json tests/js/package-lock.json
	cd tests/js && npm ci --no-audit --no-fund
	touch $@

js-test: test-deps tests/js/node_modules
	cd tests/js && node --test --test-concurrency=1 --test-timeout=600000

gui-test: test-deps build
	tools/with-desktop.sh sh -c 'cd $(BUILD) && ctest -L gui --output-on-failure'

# The window tests once more on Wayland, under GNOME's compositor.
wayland-test: test-deps build
	tools/with-wayland.sh sh -c 'cd $(BUILD) && ctest -L wayland --output-on-failure'

# Every suite: unit tests, the fuzz targets for a bounded time, the page
# scripts in headless Chromium, and the functional tests of the real app
# under a virtual X display, then the window tests on Wayland.
test: test-deps build build-fuzz tests/js/node_modules
	cd $(BUILD) && ctest -L unit --output-on-failure -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)
	cd tests/js && node --test --test-concurrency=1 --test-timeout=600000
	tools/with-desktop.sh sh -c 'cd $(BUILD) && ctest -L gui --output-on-failure'
	tools/with-wayland.sh sh -c 'cd $(BUILD) && ctest -L wayland --output-on-failure'

# Benchmarks (BENCHMARKS.md). Each benchmark appends its figures to one rows
# file (see bench/table.py), printed as a single table at the end. The
# BENCH_* variables (BENCH_RUNS, ...) are read by the benchmarks themselves.
BENCH_ROWS = $(BUILD)/bench-rows.tsv

bench: test-deps build
	cmake --build $(BUILD) -j $(JOBS) --target bench_programs
	rm -f $(BENCH_ROWS)
	/usr/bin/python3 bench/app_bench.py --build $(BUILD) --rows $(BENCH_ROWS) --json $(BUILD)/bench-app.json
	/usr/bin/python3 bench/hidden_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	/usr/bin/python3 bench/pack_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	/usr/bin/python3 bench/back_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	/usr/bin/python3 bench/endurance_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	cmake --build $(BUILD) -j $(JOBS) --target kivo_bench_download_app
	/usr/bin/python3 bench/download_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	cmake --build $(BUILD) -j $(JOBS) --target kivo_bench_notify_app
	/usr/bin/python3 bench/notify_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	cmake --build $(BUILD) -j $(JOBS) --target kivo_bench_find_apps
	/usr/bin/python3 bench/find_bench.py --build $(BUILD) --rows $(BENCH_ROWS)
	@/usr/bin/python3 bench/table.py $(BENCH_ROWS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
