# The two commands of the README: `make run` and `make test`. Both install what is missing first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WINDOWS_BUILD ?= build-windows
PORTABLE   := $(BUILD)/portable
JOBS       ?= $(shell nproc)
APP        := Tavisk-Media-Downloader
SOURCES     = $(shell find src tests bench -name '*.cpp' -o -name '*.h')

.PHONY: all deps configure build stage run package test test-main test-asan test-tsan windows \
        test-windows format format-check clean

all: build

deps:
	@scripts/install-deps

# The packager's optimised build, with every warning an error: what it compiles, a packager's
# plain Release build compiles without a warning.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVISK_WARNINGS_AS_ERRORS=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The portable folder: the executable, and beside it whatever the application makes at run time
# (config/, media/, tavisk.log).
stage: build
	@mkdir -p $(PORTABLE)
	@cp $(BUILD)/$(APP) $(PORTABLE)/$(APP)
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

test: deps format-check test-main test-asan test-tsan test-windows

test-main: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

# The core suite again, under AddressSanitizer and UndefinedBehaviorSanitizer. The embedded
# interpreter allocates through malloc here: LeakSanitizer cannot see into Python's own arenas and
# would take everything only they point to for a leak.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DTAVISK_SANITIZE=address,undefined -DTAVISK_BUILD_GUI=OFF -DTAVISK_BUILD_BENCH=OFF \
	    -DTAVISK_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest -j $(JOBS) --output-on-failure --timeout 600

# Where threads meet: the runner, the engine, the queue, its manager and the normaliser's worker,
# under ThreadSanitizer.
TSAN_TESTS := ^(ProcessRunner|LineSplitter|Engine|DownloadQueue|DownloadItem|DownloadManager|DownloadHistory|PlaylistManager|NormalizationWorker|QueueSaver)
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	    -DTAVISK_SANITIZE=thread -DTAVISK_BUILD_GUI=OFF -DTAVISK_BUILD_BENCH=OFF \
	    -DTAVISK_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    ctest -j $(JOBS) --output-on-failure --timeout 600 -R '$(TSAN_TESTS)'

# The Windows program, cross-built with MinGW-w64 against libraries built once per machine from
# Debian's source packages (scripts/build-windows-deps), and its zip in dist/.
# The paths CMake found in the prefix stay in its cache, so another prefix (a library rebuilt)
# starts the cache afresh: otherwise the program would still link the old prefix's libraries.
windows: deps
	@prefix=$$(scripts/build-windows-deps) && \
	cached=$$(sed -n 's/^TAVISK_WINDOWS_PREFIX:[A-Z]*=//p' $(WINDOWS_BUILD)/CMakeCache.txt \
	    2>/dev/null || true) && \
	if [ "$$cached" != "$$prefix" ]; then rm -f $(WINDOWS_BUILD)/CMakeCache.txt; fi && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	    -DTAVISK_WINDOWS_PREFIX=$$prefix -DwxWidgets_CONFIG_EXECUTABLE=$$prefix/bin/wx-config \
	    -DTAVISK_BUILD_BENCH=OFF -DTAVISK_IN_PROCESS_YTDLP=OFF \
	    -DTAVISK_WARNINGS_AS_ERRORS=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cmake --build $(WINDOWS_BUILD) --target windows_zip

# Its tests under Wine, in a Wine folder of the build's own.
test-windows: windows
	cd $(WINDOWS_BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD)
