# SPDX-License-Identifier: Apache-2.0
# The README's two commands. Each installs what is missing, then builds.
JOBS ?= $(shell nproc)

.PHONY: deps build demo test format-check test-native test-asan test-tsan test-fuzz test-win32 test-win64 test-slow bench clean

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The story through the tool; the build's own output goes to build/demo.log.
demo: deps
	@mkdir -p build
	@echo "building (output in build/demo.log) ..."
	@{ cmake --preset default && cmake --build --preset default -j $(JOBS); } > build/demo.log 2>&1 || { tail -20 build/demo.log; exit 1; }
	@scripts/demo.sh build

# clang-format over the project's own C and C++ files, changing nothing
# (scripts/format-check.sh --fix formats them).
format-check: deps
	scripts/format-check.sh

test-native: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# ThreadSanitizer (clang) over the threaded tests and the engine's tests.
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# A short bounded run of every fuzzer (FUZZ_SECONDS each).
FUZZ_SECONDS ?= 20
test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# The Windows build (i686 mingw-w64) and its tests under wine, in the
# project's own wine prefix (scripts/wine-run.sh creates it once). The native
# build comes first: the interchange tests use its tool. The Windows test
# presets run a failed test once more (until-pass:2): under wine on a loaded
# machine a program can fail to start at all (about one run in six has one
# such test); the same tests run natively, under asan and tsan with no retry,
# and a test that fails twice still fails the run.
test-win32: build
	scripts/install-deps.sh --win32
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)
	scripts/wine-run.sh --init
	ctest --preset win32 -j $(JOBS)

# The same for 64-bit Windows (x86-64 mingw-w64), under wine64 in a 64-bit
# prefix of its own (build-win64/wineprefix).
test-win64: build
	scripts/install-deps.sh --win64
	cmake --preset win64
	cmake --build --preset win64 -j $(JOBS)
	scripts/wine64-run.sh --init
	ctest --preset win64 -j $(JOBS)

test: format-check test-native test-asan test-tsan test-fuzz test-win32 test-win64

# Slow tests, not part of `make test`: files of 4 GiB and more between the
# Linux and the Windows builds, and through the tool's streams.
test-slow: test-win32 test-win64
	SECLABEL_SLOW=1 ctest --preset default -L '^slow$$' -j $(JOBS)
	ctest --preset win32-slow -j $(JOBS)
	ctest --preset win64-slow -j $(JOBS)

bench: build
	bench/run.sh

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win32 build-win64
