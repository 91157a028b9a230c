# The README's commands: `make run` starts the program, `make test` builds and runs every test.
# Both install what a fresh Debian machine lacks first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps deps-package build package symbols test test-asan test-tsan run bench fuzz soak ci \
        clean format

deps:
	@./scripts/install-deps.sh

deps-package:
	@./scripts/install-deps.sh package

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_WERROR=ON -DKELMORA_TESTS=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The Debian packages, <name>_<version>_<arch>.deb in the build folder. Only what they hold is
# built, and only what that build needs is installed: a build folder made here has no tests
# (make test adds them); one that has them keeps them.
package: deps-package
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_WERROR=ON \
	  $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKELMORA_TESTS=OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target packaged
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Regenerates lib/kelmora-lintrex.symbols from the built library: symbols it holds keep their
# version, new ones get the project's. Run it after changing the exported interface.
symbols:
	cmake --build $(BUILD) --target kelmora_lintrex
	/usr/bin/python3 scripts/update-symbols.py $(BUILD)/lib/libkelmora-lintrex.so \
	  $$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(BUILD)/CMakeCache.txt)

# Qt's libraries are not built with ThreadSanitizer, so its internal hand-offs would read as
# races: report only races in our own, instrumented code. QProcess starts a program through a
# vfork-like clone that shares the parent's memory; ThreadSanitizer takes that for a fork of
# this multi-threaded process and would end the test at its next new thread, so that refusal
# is off (the child only runs exec).
export TSAN_OPTIONS ?= ignore_noninstrumented_modules=1 second_deadlock_stack=1 die_after_fork=0

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitizer builds live apart from the normal one; each directory can be moved elsewhere.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz

# Leak reports from inside Qt's and the desktop libraries' own caches are not ours: the
# suppressions name those libraries only, so a leak in our code is still reported.
test-asan: export ASAN_OPTIONS ?= detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1
test-asan: export LSAN_OPTIONS ?= suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
test-asan: export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1
test-asan:
	$(MAKE) test BUILD=$(ASAN_BUILD) CMAKE_FLAGS="-DKELMORA_ASAN=ON"

test-tsan:
	$(MAKE) test BUILD=$(TSAN_BUILD) CMAKE_FLAGS="-DKELMORA_TSAN=ON"

# Everything CI runs: the suite, the suite under both sanitizers, and the fuzzers.
ci: test test-asan test-tsan fuzz

# Measures latency, throughput, idle cost, start-up and memory; never fails on a figure.
bench: build
	@./scripts/install-deps.sh bench
	$(BUILD)/bench/kelmora-bench --json $(BUILD)/bench-results.json

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_FUZZ=ON -DKELMORA_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Ten minutes of random traffic both ways with every byte checked; kept out of CI.
SOAK_SECONDS ?= 600
soak: build
	$(BUILD)/bench/kelmora-soak --seconds $(SOAK_SECONDS)

run: build
	@./scripts/run.sh $(BUILD) "$(DEVICE)"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz
