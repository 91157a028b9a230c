# The README's commands: `make run` starts the program, `make test` builds and runs every test.
# Both install what a fresh Debian machine lacks first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build test test-asan test-tsan run clean format

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 300

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKELMORA_ASAN=ON"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKELMORA_TSAN=ON"

run: build
	@if [ -x $(BUILD)/app/kelmora ]; then ./scripts/run.sh $(BUILD) "$(DEVICE)"; \
	else echo "The main window is not built yet."; fi

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan
