# meghivo: `make run` starts the invitation, `make test` runs the whole test suite.
# Both install what is missing first (Debian packages), configure and build: `make run` only
# what the program needs, `make test` the test, browser and packaging tools as well.
.PHONY: all build deps deps-run configure configure-run program run test test-fast test-nosdl test-asan test-fuzz test-web web serve fuzz-long bench music clean format format-check lint-package

BUILD := build
JOBS ?= 2

all: build

deps:
	@tools/setup/install-deps.sh test

deps-run:
	@tools/setup/install-deps.sh run

# One build folder for both: `make run` configures it without the tests and benchmarks
# (their libraries come with the test list), every other target with them.
configure: deps
	@grep -qs '^MEGHIVO_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt && grep -qs '^MEGHIVO_BENCH:BOOL=ON' $(BUILD)/CMakeCache.txt && \
	  [ -f $(BUILD)/build.ninja ] || cmake --preset default -DMEGHIVO_TESTS=ON -DMEGHIVO_BENCH=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

configure-run: deps-run
	@[ -f $(BUILD)/build.ninja ] || cmake --preset default -DMEGHIVO_TESTS=OFF -DMEGHIVO_BENCH=OFF

# The program alone; ARGS="--fullscreen" passes options.
run: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target meghivo
	$(BUILD)/meghivo $(ARGS)

# The program with its menu entry, icons and manual page: what install and package take.
program: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target meghivo meghivo_desktop_files

# The whole suite: the style check, the optimised build, the browser edition in chromium, the
# build without the window, then the same tests under the sanitizers.
test: format-check build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) lint-package
	$(MAKE) test-web
	$(MAKE) test-nosdl
	$(MAKE) test-asan
	$(MAKE) test-fuzz

# A build without the window (no SDL2) and without video (no FFmpeg) links and plays: just the
# executable, --help and a short render.
test-nosdl: deps
	@# Configured each time: a folder made before a preset gained an option keeps the old value.
	cmake --preset nosdl >/dev/null
	cmake --build build-nosdl -j $(JOBS) --target meghivo
	build-nosdl/meghivo --help | grep -q 'built without a window'
	build-nosdl/meghivo --help | grep -q 'without video'
	@! build-nosdl/meghivo --headless --max-passes 2 --video build-nosdl/check.mkv 2>/dev/null || { echo "a build without FFmpeg must refuse --video" >&2; exit 1; }
	build-nosdl/meghivo --render build-nosdl/check.flac --seconds 2
	@! build-nosdl/meghivo 2>/dev/null || { echo "a build without a window must refuse to open one" >&2; exit 1; }

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build build-asan -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tools/setup/lsan.supp ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The browser edition in build-web: index.html with meghivo.js and meghivo.wasm beside it, and
# meghivo.html with everything inside. Emscripten's tools find node's modules through NODE_PATH;
# its asset tools are the native build's.
WEB := build-web
export NODE_PATH := /usr/share/nodejs

web: build
	@[ -f $(WEB)/build.ninja ] || cmake --preset web -G Ninja
	cmake --build $(WEB) -j $(JOBS)
	@size=$$(stat -c %s $(WEB)/meghivo.html); echo "$(WEB)/meghivo.html: $$size bytes"; \
	  [ $$size -le 1048576 ] || echo "warning: $(WEB)/meghivo.html is over 1 MiB, too big to mail comfortably"

serve: web
	node tools/web/serve.js $(WEB) $(or $(PORT),8080)

node_modules/.package-lock.json: package.json package-lock.json
	npm ci --no-audit --no-fund

# The pages in Debian's chromium, driven by playwright-core.
test-web: web node_modules/.package-lock.json
	MEGHIVO_BUILD=$(BUILD) MEGHIVO_WEB=$(WEB) node --test --test-concurrency=1 tests/web/

# libFuzzer targets with clang in build-fuzz: a short run of each, failing on any finding.
FUZZ_PACKAGES := clang libclang-rt-14-dev
DURATION ?= 600

test-fuzz: deps
	@MEGHIVO_EXTRA_PACKAGES="$(FUZZ_PACKAGES)" tools/setup/install-deps.sh
	FUZZ_FRESH=1 fuzz/run.sh 12

fuzz-long: deps
	@MEGHIVO_EXTRA_PACKAGES="$(FUZZ_PACKAGES)" tools/setup/install-deps.sh
	fuzz/run.sh $(DURATION)

bench: build web node_modules/.package-lock.json
	bench/run.sh

# Regenerates the invitation's module from its score.
music: build
	$(BUILD)/tools/compose/compose assets/music/invitation.mod
	$(MAKE) build

# One style for every C++ source: `make format` applies it, the test run checks it. The
# files git knows, or in a tree without git (a release tarball) the sources on disk.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null || \
  find src tools tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)

format:
	@[ -n "$(FORMAT_FILES)" ] || { echo "no C++ sources found" >&2; exit 1; }
	clang-format -i $(FORMAT_FILES)

format-check:
	@[ -n "$(FORMAT_FILES)" ] || { echo "no C++ sources found" >&2; exit 1; }
	@clang-format --dry-run --Werror $(FORMAT_FILES)

clean:
	rm -rf $(BUILD) build-nosdl build-asan build-fuzz $(WEB)

# Installing and packaging. `make install PREFIX=DIR` (default /usr/local; DESTDIR works too)
# installs the stripped program, its menu entry, icons, manual page and documents, and
# `make uninstall` removes exactly the files it put there; `make package` writes
# build/meghivo_<version>_amd64.deb, and `make lint-package` checks it as Debian would.
.PHONY: install uninstall package screenshots spectrograms video
PREFIX ?= /usr/local

# CMake's own list of what it installed (without DESTDIR) is overwritten by any later install:
# make package and the install checks of make test make some. A copy is kept for uninstall.
install: program
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

uninstall:
	@[ -f $(BUILD)/installed-files.txt ] || { echo "nothing to uninstall: no $(BUILD)/installed-files.txt from make install" >&2; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/installed-files.txt | xargs -r -d '\n' rm -fv
	@sed 's|^|$(DESTDIR)|' $(BUILD)/installed-files.txt | grep -E '/share/doc/meghivo/|/meghivo/meghivo-[a-z]+\.so$$' | xargs -r -d '\n' -n1 dirname | sort -ur | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
	rm -f $(BUILD)/installed-files.txt

# cpack itself: CMake's package target would build the tests and benchmarks first.
package: deps program
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Fails on any lintian error or warning; infos are shown, and kept only with an override.
lint-package: package
	lintian --fail-on error,warning --info --pedantic $(BUILD)/meghivo_$$($(BUILD)/meghivo --version | cut -d' ' -f2)_amd64.deb

# The README's pictures, from a headless run: renew them after a change of the picture or pages.
screenshots: build
	tools/screenshots/make-screenshots.sh $(BUILD)/meghivo docs/screenshots

# The README's spectrograms: a few seconds of the music at every --resampler level, beside xmp's
# and openmpt123's renders of the same module.
spectrograms: program
	@MEGHIVO_EXTRA_PACKAGES="xmp openmpt123" tools/setup/install-deps.sh
	tools/spectrograms/make-spectrograms.sh $(BUILD)/meghivo docs/spectrograms

# The same visit as a video with its sound, for sharing sites and the README: VP9 and Opus in
# WebM, H.264 and AAC in MP4, both 1440x1080. The same build writes the same bytes.
video: build
	$(BUILD)/meghivo --headless --script tools/screenshots/visit.txt --video docs/visit.webm >/dev/null
	$(BUILD)/meghivo --headless --script tools/screenshots/visit.txt --video docs/visit.mp4 >/dev/null
	@ls -l docs/visit.webm docs/visit.mp4
