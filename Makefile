# Set-up, build and test entry points. Every target installs the Debian
# packages that are missing first (scripts/install-deps is idempotent and
# needs no network when they are all there); the test targets also install
# the interop tests' npm peers (scripts/install-interop), which neither the
# build nor the demo needs.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 10
# The suite's builds carry no debug information: it costs much of the compile
# and link time and no test needs it (sanitizer and fuzzer reports still name
# the functions). DEBUG_INFO=ON keeps the build type's -g, e.g.
# `make test-asan DEBUG_INFO=ON` for file and line in a sanitizer report.
DEBUG_INFO ?= OFF
CONFIGURE = cmake -S . -G Ninja -DZORVIX_DEBUG_INFO=$(DEBUG_INFO)

.PHONY: all deps interop configure build test test-asan fuzz demo bench clean

all: build

deps:
	@scripts/install-deps

interop:
	@scripts/install-interop

# Configuring every time is cheap and picks up a changed DEBUG_INFO.
configure: deps
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build interop
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-asan: deps interop
	$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZORVIX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer builds of every fuzz target, each run for FUZZ_SECONDS.
fuzz: deps
	CC=clang CXX=clang++ $(CONFIGURE) -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVIX_FUZZ=ON -DZORVIX_UNITY=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# Only the programs the demo runs, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target demo_programs
	scripts/demo $(BUILD)

# A short run of every benchmark under bench/; docs/benchmarks.md gives longer ones.
bench: build
	$(BUILD)/bench/busbench --seconds 0.5
	$(BUILD)/bench/qslidbench --seconds 0.5
	$(BUILD)/bench/packdbbench --iterations 3
	$(BUILD)/bench/squeezebench --iterations 3
	$(BUILD)/bench/takebench --takes 100 --salvos 10
	$(BUILD)/bench/probelbench --count 200 --warmup 20
	$(BUILD)/bench/emberbench --runs 3
	$(BUILD)/bench/emberbench --connects 100
	$(BUILD)/bench/probelbench --real --count 200 --pause-count 20
	$(BUILD)/bench/probelbench --frame --count 200 --warmup 20 --pause-count 20 --salvos 5
	$(BUILD)/bench/nvisionbench --count 200 --warmup 20
	$(BUILD)/bench/nvisionbench --real --count 200 --pause-count 20
	$(BUILD)/bench/takefloor --count 200 --warmup 20 --salvos 5 --hops 500 --paced 100
	$(BUILD)/bench/xptbench --takes 200 --warmup 20
	$(BUILD)/bench/mixerbench --iterations 3
	$(BUILD)/bench/routersetbench --count 500 --warmup 50
	$(BUILD)/bench/qzswitchbench --count 50 --warmup 5
	$(BUILD)/bench/linktickbench --ticks 200
	$(BUILD)/bench/activationbench --runs 4
	$(BUILD)/bench/layoutburstbench --takes 50
	$(BUILD)/bench/mvsalvobench --salvos 10 --idle-seconds 2
	$(BUILD)/bench/captionbench --passes 20

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
