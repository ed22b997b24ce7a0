# VoxQuill: `make run` sets up, builds and starts the application; `make test` sets up, builds and runs every
# test. Both work on a fresh Debian 12 machine.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Tests ctest runs at once; an end-to-end test counts as two (apps/desktop/tests/CMakeLists.txt).
TEST_JOBS ?= $(JOBS)
CMAKE_FLAGS ?=
# ccache keys on paths relative to the checkout, so a fresh clone elsewhere reuses earlier builds.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup configure build run test bench fuzz clean

all: build

setup:
	@bash scripts/setup.sh

# CMake runs again only for a new build folder or other flags: after that, Ninja re-runs it by itself when a
# CMakeLists.txt or a globbed folder changes, so a warm `make test` spends no time configuring.
CONFIGURE_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER_LAUNCHER=$$(command -v ccache || true) \
	  -DCMAKE_C_COMPILER_LAUNCHER=$$(command -v ccache || true) $(CMAKE_FLAGS)

configure: setup
	@args="$(CONFIGURE_ARGS)"; \
	if [ ! -f $(BUILD_DIR)/build.ninja ] || [ "$$(cat $(BUILD_DIR)/.configure-args 2>/dev/null)" != "$$args" ]; then \
	  cmake -S . -B $(BUILD_DIR) $$args >/dev/null && printf '%s\n' "$$args" > $(BUILD_DIR)/.configure-args; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/apps/desktop/voxquill

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

bench: setup
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOXQUILL_BUILD_TESTS=OFF \
	  -DCMAKE_CXX_COMPILER_LAUNCHER=$$(command -v ccache || true) -DCMAKE_C_COMPILER_LAUNCHER=$$(command -v ccache || true) \
	  -DVOXQUILL_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@cmake --build $(BUILD_DIR)-bench --target run-bench

fuzz: setup
	@cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_COMPILER=clang -DVOXQUILL_BUILD_TESTS=OFF -DVOXQUILL_BUILD_FUZZ=ON >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS)
	@cmake --build $(BUILD_DIR)-fuzz --target run-fuzz

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz
