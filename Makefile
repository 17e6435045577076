# Thin wrapper over CMake for the README's commands.
RELEASE_DIR := build/release
TEST_DIR    := build/test
BENCH_DIR   := build/bench
FUZZ_DIR    := build/fuzz
TSAN_DIR    := build/tsan
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)

.PHONY: all demo release test test-fast test-build test-tsan format format-check layers-check bench fuzz clean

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

# Before a commit: the unit tests that take under 2 s each (labels in
# tests/CMakeLists.txt), without the format and layer checks.
test-fast: test-build
	scripts/test-fast.py $(TEST_DIR) $(JOBS)

test-build:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJEV_SANITIZE=ON -DJEV_WERROR=ON -DJEV_BUILD_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

# The tests of threaded code, binary:filter, under ThreadSanitizer: child
# process streams, the parallel catalog load, the standard log, the state
# store's locks, the service and its logger, the spinner (in the jev binary).
TSAN_TESTS := util_test:ProcessTest.*:StandardLogTest.* catalog_test:* metadata_test:* serve_test:* \
              e2e_test:*Spinner*
# TSAN's fixed memory layout collides with the high-entropy address
# randomisation of newer kernels ("unexpected memory mapping"): the tests run
# without it where the host lets a process turn it off.
TSAN_RUN = $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

# Not in CI: a build of its own, and TSAN slows the tests several times over.
test-tsan:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJEV_SANITIZE_THREAD=ON -DJEV_WERROR=ON -DJEV_BUILD_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target jev $(foreach t,$(TSAN_TESTS),$(firstword $(subst :, ,$(t))))
	@status=0; for t in $(TSAN_TESTS); do \
	  bin=$${t%%:*}; filter=$${t#*:}; echo "tsan: $$bin --gtest_filter=$$filter"; \
	  TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" $(TSAN_RUN) $(TSAN_DIR)/tests/$$bin \
	    --gtest_filter="$$filter" --gtest_brief=1 || status=1; \
	done; exit $$status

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
