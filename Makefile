# make run   - install what is missing, build, start sonvel
# make test  - install what is missing, build, run every test
# make test-fast - the same without browsers, windows or a second UI build
# make bench - build and run the benchmarks (BENCH_CPU_VARIANTS=1: also the
#              CPU-variant figure, which builds whisper.cpp a second time)
# make fuzz  - build the fuzz targets with clang-19 and run each from its seeds
BUILD ?= build
CMAKE_ARGS ?=
FUZZ_CMAKE_ARGS ?=
CTEST_ARGS ?=
JOBS ?= $(shell nproc)
BENCH_CPU_VARIANTS ?= 0

.PHONY: deps configure build test test-fast bench fuzz run clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# A developer's loop: the C++ tests and the pages' node tests. Left out by
# label: the page tests in Chromium (ui-pages), the whole-program tests (e2e),
# windows under Xvfb (display) and the UI's rebuild with Debian's node
# (toolchain).
FAST_EXCLUDED = ui-pages|e2e|display|toolchain
test-fast: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '$(FAST_EXCLUDED)' $(CTEST_ARGS)

# BENCH_CPU_VARIANTS=1 adds the CPU-variant figure, which builds whisper.cpp
# a second time.
bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@JOBS=$(JOBS) BENCH_CPU_VARIANTS=$(BENCH_CPU_VARIANTS) bash bench/run.sh $(BUILD)

# The fuzz targets, in a clang-19 build of their own.
fuzz: deps
	@FUZZ_CMAKE_ARGS="$(FUZZ_CMAKE_ARGS)" bash scripts/fuzz.sh build-fuzz $(JOBS)

run: build
	@$(BUILD)/app/shell/sonvel $(ARGS)

clean:
	rm -rf $(BUILD)
