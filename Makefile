# Portwend: one-command set-up on Debian. `make run` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Debian packages that building, testing and the fuzz replays need.
DEPS := cmake g++ ninja-build pkg-config make \
        qt6-base-dev libasio-dev libssl-dev openssl libpng-dev libgtest-dev libgmock-dev googletest \
        python3 python3-aiosmtpd swaks tinyproxy samba-common-bin iproute2 \
        xvfb xauth imagemagick clang-14 libclang-rt-14-dev \
        dbus at-spi2-core python3-pyatspi
# Only the benchmarks need these (`make bench`).
BENCH_DEPS := socat haproxy nginx libnginx-mod-stream util-linux procps python3

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps bench-deps configure build run test test-asan bench fuzz install format clean

all: build

deps:
	@./.ci/install-deps $(DEPS)

bench-deps:
	@./.ci/install-deps $(BENCH_DEPS)

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# On a desktop the tray icon; without a display the same program runs headless in the terminal.
run: deps build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./$(BUILD_DIR)/portwend; \
	else ./$(BUILD_DIR)/portwend --headless; fi

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORTWEND_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	    ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps bench-deps build
	@if [ -x bench/run ]; then bench/run $(BUILD_DIR); else echo "no benchmarks yet"; fi

# libFuzzer builds of every fuzz target (clang); CTest replays their seed corpora in the normal build.
fuzz: deps
	CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DPORTWEND_FUZZ=ON -DPORTWEND_TESTS=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

install: build
	$(SUDO) cmake --install $(BUILD_DIR)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-fuzz
