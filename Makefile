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
        librsvg2-bin libcap2-bin desktop-file-utils appstream clang-format \
        qtkeychain-qt6-dev qt6-translations-l10n libsecret-1-0 gnome-keyring dbus at-spi2-core python3-pyatspi \
        python3-dbusmock nodejs
# `make package` needs these as well.
PACKAGE_DEPS := debhelper fakeroot lintian dpkg-dev
# Only the benchmarks need these (`make bench`).
BENCH_DEPS := socat haproxy nginx libnginx-mod-stream stunnel4 util-linux procps python3

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps test-provider bench-deps package-deps configure build program run test test-asan bench fuzz install package \
        format format-check clean

all: build

deps:
	@./.ci/install-deps $(DEPS)

# The OAuth tests' authorization server: the versions the lock file names, from the npm cache when it
# holds them; nothing to do while the lock file is unchanged since the last install. Without it (no
# network, say) the tests that need it report SKIP with the reason. A Node.js that brings its own npm
# (and conflicts with Debian's npm package) is used as it is.
test-provider: deps
	@command -v npm >/dev/null || ./.ci/install-deps npm
	@$(MAKE) --no-print-directory tests/oauth/provider/node_modules/.package-lock.json || \
	    echo "warning: the OAuth tests' authorization server could not be installed; those tests will SKIP"

tests/oauth/provider/node_modules/.package-lock.json: tests/oauth/provider/package-lock.json
	cd tests/oauth/provider && npm ci --prefer-offline --no-audit --no-fund --ignore-scripts

bench-deps:
	@./.ci/install-deps $(BENCH_DEPS)

package-deps:
	@./.ci/install-deps $(PACKAGE_DEPS)

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only what the program needs to run, so a first start does not wait for the tests to compile.
program: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target program

# On a desktop the tray icon; without a display the same program runs headless in the terminal.
run: program
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./$(BUILD_DIR)/portwend; \
	else ./$(BUILD_DIR)/portwend --headless; fi

test: build test-provider
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps test-provider
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORTWEND_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	    ctest --output-on-failure -j $(JOBS) --timeout 900

bench: bench-deps build
	@if [ -x bench/run ]; then bench/run $(BUILD_DIR); else echo "no benchmarks yet"; fi

# libFuzzer builds of every fuzz target (clang); CTest replays their seed corpora in the normal build.
fuzz: deps
	CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DPORTWEND_FUZZ=ON -DPORTWEND_TESTS=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

# Stripped programs under the configured prefix (CMAKE_INSTALL_PREFIX, /usr/local unless set), or
# under PREFIX; DESTDIR is honoured. As root (without DESTDIR) the mail-port helper gets its capability.
install: build
	$(if $(DESTDIR),,$(SUDO)) env DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --strip $(if $(PREFIX),--prefix $(PREFIX))

# A Debian package (binary only) in $(BUILD_DIR)/package/, checked by lintian.
package: deps package-deps
	./.ci/build-package $(BUILD_DIR)/package

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails when a file differs from what .clang-format makes of it (and names the files).
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-fuzz
