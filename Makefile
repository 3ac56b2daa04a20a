# make run   - install what is missing, build, start sonvel
# make test  - install what is missing, build, run every test
# make bench - build and run the benchmarks
BUILD ?= build
CMAKE_ARGS ?=
CTEST_ARGS ?=
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench run clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@bash bench/run.sh $(BUILD)

run: build
	@$(BUILD)/app/shell/sonvel $(ARGS)

clean:
	rm -rf $(BUILD)
