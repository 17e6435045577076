# Thin wrapper over CMake for the README's commands.
RELEASE_DIR := build/release
TEST_DIR    := build/test
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)

.PHONY: all demo release test test-build format format-check layers-check bench fuzz clean

all: release

release:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DJEV_WERROR=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The main job, from a fresh build: install, list, run, update and remove a
# tool served from loopback, in a throw-away HOME and data root.
demo: release
	scripts/demo.sh $(RELEASE_DIR)

# Layout and layer checks, then every test under AddressSanitizer and UBSan.
test: format-check layers-check test-build
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

test-build:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJEV_SANITIZE=ON -DJEV_WERROR=ON -DJEV_BUILD_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

format:
	git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs clang-format -i

format-check:
	scripts/check-format.sh

# Each library includes only the headers of what it links.
layers-check:
	scripts/check-layers.py

bench:
	scripts/bootstrap.sh --bench
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DJEV_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run.sh $(BENCH_DIR)

# Every fuzz target for FUZZ_SECONDS each, from its seed corpus (not in CI).
fuzz:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEV_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	scripts/fuzz.sh $(FUZZ_DIR)/fuzzers $(FUZZ_SECONDS)

clean:
	rm -rf build
