# The two commands of the README: `make run` and `make test`. Both install what is missing first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WINDOWS_BUILD ?= build-windows
PORTABLE   := $(BUILD)/portable
JOBS       ?= $(shell nproc)
APP        := Tavisk-Media-Downloader
SOURCES     = $(shell find src tests bench -name '*.cpp' -o -name '*.h')

# Our objects go through Debian's ccache, whose cache lives outside the clone
# ($XDG_CACHE_HOME/ccache, else ~/.cache/ccache): a second clone, or a second `make test`,
# compiles only what changed. Paths below the clone are hashed relative to it, so clones share.
# CCACHE= (empty) builds without it.
CCACHE     ?= ccache
export CCACHE_BASEDIR   := $(CURDIR)
export CCACHE_NOHASHDIR := 1
LAUNCHER    = $(if $(CCACHE),$(if $(shell command -v $(CCACHE)),\
                  -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)))

# The sanitizer and Windows builds compile their sources in batches of eight (a unity build),
# which halves their processor time; the main build compiles every file on its own, which keeps
# each file's includes honest.
UNITY       = -DTAVISK_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD=OFF

.PHONY: all deps configure build stage run package test test-main test-asan test-tsan windows \
        test-windows check-main check-asan check-tsan check-windows build-asan build-tsan \
        test-deno format format-check pot clean

all: build

# The real Deno that the update's tests install (scripts/fetch-test-deno): fetched once per
# machine, outside the clone, before the tests that need it; every build is told its folder.
TEST_DENO_DIR = $(shell scripts/fetch-test-deno --folder)
DENO        = -DTAVISK_TEST_DENO_DIR=$(TEST_DENO_DIR)
test-deno:
	@scripts/fetch-test-deno >/dev/null

# scripts/test-all has already installed them when it calls the stages below.
deps:
	@$(if $(TAVISK_DEPS_DONE),true,scripts/install-deps)

# The packager's optimised build, with every warning an error: what it compiles, a packager's
# plain Release build compiles without a warning.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVISK_WARNINGS_AS_ERRORS=ON \
	    $(DENO) $(LAUNCHER) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The portable folder: the executable with its catalogues (locale/), and beside it whatever the application makes at run time
# (config/, media/, tavisk.log).
stage: build
	@mkdir -p $(PORTABLE)
	@cp $(BUILD)/$(APP) $(PORTABLE)/$(APP)
	@rm -rf $(PORTABLE)/locale && cp -r $(BUILD)/locale $(PORTABLE)/locale
	@echo "Portable folder: $(PORTABLE)"

run: stage
	cd $(PORTABLE) && ./$(APP)

# The Debian package, dist/tavisk-media-downloader_<version>_amd64.deb, made by CPack from the
# optimised build.
package: build
	@rm -rf $(BUILD)/package
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package >/dev/null
	@mkdir -p dist
	@cp $(BUILD)/package/tavisk-media-downloader_*_amd64.deb dist/
	@ls dist/tavisk-media-downloader_*_amd64.deb

# Every stage below, overlapped so that both cores stay busy: the main build and its tests in
# front, the sanitizer and Windows builds behind them at the lowest priority, each stage's tests
# as soon as its build is there. Logs in build-logs/, a summary at the end.
test: deps format-check test-deno
	@TAVISK_DEPS_DONE=1 scripts/test-all

# One stage alone: test-main, test-asan, test-tsan, test-windows (build and run); check-* runs
# a stage's tests on what is built.
test-main: build check-main
test-asan: build-asan check-asan
test-tsan: build-tsan check-tsan
test-windows: windows check-windows

CTEST = ctest -j $(JOBS) --output-on-failure --timeout 600

check-main: test-deno
	cd $(BUILD) && $(CTEST)

# The core suite again, under AddressSanitizer and UndefinedBehaviorSanitizer. The embedded
# interpreter allocates through malloc here: LeakSanitizer cannot see into Python's own arenas and
# would take everything only they point to for a leak.
build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DTAVISK_SANITIZE=address,undefined -DTAVISK_BUILD_GUI=OFF -DTAVISK_BUILD_BENCH=OFF \
	    $(UNITY) -DTAVISK_WARNINGS_AS_ERRORS=ON $(DENO) $(LAUNCHER) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

check-asan: test-deno
	cd $(ASAN_BUILD) && PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

# Where threads meet: the runner, the running window's channel, the engine, the queue, its
# manager and the normaliser's worker, under ThreadSanitizer. The build compiles only the test
# files that hold these suites.
TSAN_SUITES := ProcessRunner|InstanceChannel|LineSplitter|Engine|DownloadQueue|DownloadItem|DownloadManager|DownloadHistory|PlaylistManager|NormalizationWorker|QueueSaver
build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DTAVISK_SANITIZE=thread -DTAVISK_BUILD_GUI=OFF -DTAVISK_BUILD_BENCH=OFF \
	    '-DTAVISK_TEST_SUITES=$(TSAN_SUITES)' $(UNITY) -DTAVISK_WARNINGS_AS_ERRORS=ON \
	    $(DENO) $(LAUNCHER) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

check-tsan:
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    $(CTEST) -R '^($(TSAN_SUITES))'

# The Windows program, cross-built with MinGW-w64 against libraries built once per machine from
# Debian's source packages (scripts/build-windows-deps, whose first line names their prefix),
# and its zip and per-user setup in dist/ with the tools built the same way (the script's second
# line).
# The paths CMake found in the prefix stay in its cache, so another prefix (a library rebuilt)
# starts the cache afresh: otherwise the program would still link the old prefix's libraries.
# Other tools only pack the zip again.
windows: deps
	@folders=$$(scripts/build-windows-deps) && \
	prefix=$$(echo "$$folders" | sed -n 1p) && tools=$$(echo "$$folders" | sed -n 2p) && \
	[ -n "$$prefix" ] && [ -n "$$tools" ] && \
	cached=$$(sed -n 's/^TAVISK_WINDOWS_PREFIX:[A-Z]*=//p' $(WINDOWS_BUILD)/CMakeCache.txt \
	    2>/dev/null || true) && \
	if [ "$$cached" != "$$prefix" ]; then rm -f $(WINDOWS_BUILD)/CMakeCache.txt; fi && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	    -DTAVISK_WINDOWS_PREFIX=$$prefix -DwxWidgets_CONFIG_EXECUTABLE=$$prefix/bin/wx-config \
	    -DTAVISK_WINDOWS_TOOLS=$$tools \
	    -DTAVISK_BUILD_BENCH=OFF -DTAVISK_IN_PROCESS_YTDLP=OFF $(UNITY) \
	    -DTAVISK_WARNINGS_AS_ERRORS=ON $(DENO) $(LAUNCHER) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cmake --build $(WINDOWS_BUILD) --target windows_zip
	@cmake --build $(WINDOWS_BUILD) --target windows_setup

# Its tests under Wine, in a Wine folder of the build's own.
check-windows: test-deno
	cd $(WINDOWS_BUILD) && $(CTEST)

# The template of the catalogues, po/tavisk-media-downloader.pot, extracted from the sources.
pot:
	@scripts/translations pot

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD) build-logs
