# Entry points of the project. `make test` and `make demo` work on a fresh
# Debian machine: they install the packages they need first and say so.
SHELL := /bin/bash
# No "Entering/Leaving directory" lines from the makes that cmake --build runs.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
BUILD_PORTABLE ?= build-portable
FUZZ_SECONDS ?= 300
FUZZ_SHORT_SECONDS ?= 20

# Packages the build and the tests need (the updater itself needs only zstd's
# static library, linked in).
DEPS := cmake g++ make libgtest-dev libgmock-dev libcli11-dev libdivsufsort-dev \
        libzstd-dev libvterm-dev clang libclang-rt-14-dev help2man dpkg-dev nettle-dev \
        nlohmann-json3-dev
# The Windows build: the mingw-w64 cross compilers, wine to run what it
# builds, GoogleTest's sources, and what fetches and unpacks the sources of
# libdivsufsort and zstd (scripts/fetch-debian-source); osslsigncode and
# openssl sign a UPDZOLT.EXE with a throwaway certificate.
BUILD_WINDOWS ?= build-windows
WINDOWS_DEPS := cmake make g++-mingw-w64-x86-64-posix wine64 googletest libcli11-dev nlohmann-json3-dev \
                bzip2 ca-certificates bsdutils osslsigncode openssl
WINE ?= /usr/lib/wine/wine64
WINESERVER ?= /usr/lib/wine/wineserver
WINE_ENV = WINEPREFIX=$(abspath $(BUILD_WINDOWS))/wine WINEDEBUG=-all DISPLAY=
# Peers that only the benchmarks compare against: commands, each from the
# Debian package of its name unless it is on PATH already.
BENCH_DEPS := xdelta3 bsdiff zstd time npm

.PHONY: all deps build install package test test-sanitize test-portable test-loaded windows test-windows size-gate demo screenshots bench fuzz fuzz-short fuzz-build format format-check clean

all: build

deps:
	@scripts/install-packages $(DEPS)

# zstd is compiled from Debian's sources, decoder trimmed and without the
# legacy formats (see cmake/zstd.cmake). Where they cannot be fetched the
# build stops; `make build ZSTD=system` takes Debian's libzstd.a instead, for
# an updater larger than its size goal.
ZSTD ?= source
build: deps
	@if [ "$(ZSTD)" = system ]; then \
	  echo "make: zstd from Debian's libzstd.a: the updater is larger than its size goal"; \
	else \
	  scripts/fetch-debian-source libzstd $(BUILD)/_deps/zstd lib/zstd.h || \
	  { echo "make: cannot fetch the sources of zstd (see above); make build ZSTD=system" \
	         "builds with Debian's libzstd.a, for an updater larger than its size goal" >&2; exit 1; }; \
	fi
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  $$([ "$(ZSTD)" = system ] && echo -DUPDZ_ZSTD_SOURCE= -DUPDZ_ZSTD_SYSTEM=ON || \
	     echo -DUPDZ_ZSTD_SOURCE=$(abspath $(BUILD))/_deps/zstd -DUPDZ_ZSTD_SYSTEM=OFF)
	cmake --build $(BUILD) -j $(JOBS)

# make install PREFIX=DIR (default /usr/local; DESTDIR=DIR stages it):
# updpack, the bare updater in lib/updzolt, manual pages, bash completion.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the same files under /usr: $(BUILD)/updzolt_*.deb.
package: build
	cd $(BUILD) && cpack -G DEB

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite LOADED_RUNS times in a row (default 10) while stress-ng
# keeps every processor busy (LOAD workers, default one a processor), as a
# shared or slow machine would: a test that depends on timing fails here.
# The first failure stops it.
LOADED_RUNS ?= 10
LOAD ?= $(JOBS)
test-loaded: build
	@scripts/install-packages --commands stress-ng
	@stress-ng --cpu $(LOAD) --quiet & load=$$!; \
	trap 'kill $$load; wait $$load 2>/dev/null' EXIT; \
	for run in $$(seq 1 $(LOADED_RUNS)); do \
	  echo "== run $$run of $(LOADED_RUNS), under stress-ng --cpu $(LOAD) =="; \
	  (cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || { echo "make: run $$run failed"; exit 1; }; \
	done; echo "make: $(LOADED_RUNS) runs of the suite passed in a row under load"

test-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DUPDZ_SANITIZE=ON -DUPDZ_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

# The patch and package tests (the block loop against its model among them)
# with the block loop's paths for processors without SSSE3, SSE4.1 and
# POPCNT, which the machines that build have.
test-portable: deps
	cmake -S . -B $(BUILD_PORTABLE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDZ_HARDEN=OFF \
	  -DUPDZ_BENCH=OFF -DUPDZ_PORTABLE_BLOCK_LOOP=ON
	cmake --build $(BUILD_PORTABLE) -j $(JOBS) --target patch_tests package_tests
	cd $(BUILD_PORTABLE) && bin/patch_tests --gtest_brief=1 && bin/package_tests --gtest_brief=1

# UPDZOLT's updzolt.exe and updpack.exe for 64-bit Windows, static, from the
# same sources.
windows:
	@scripts/install-packages $(WINDOWS_DEPS)
	scripts/fetch-debian-source libdivsufsort $(BUILD_WINDOWS)/_deps/libdivsufsort lib/divsufsort.c
	scripts/fetch-debian-source libzstd $(BUILD_WINDOWS)/_deps/zstd lib/zstd.h
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DUPDZ_BENCH=OFF \
	  -DUPDZ_DIVSUFSORT_SOURCE=$(abspath $(BUILD_WINDOWS))/_deps/libdivsufsort \
	  -DUPDZ_ZSTD_SOURCE=$(abspath $(BUILD_WINDOWS))/_deps/zstd \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=env;$(subst $() ,;,$(WINE_ENV));$(WINE)"
	cmake --build $(BUILD_WINDOWS) -j $(JOBS) --target updzolt updpack

# The Windows build's unit tests under wine, then the end-to-end tests of
# the native build run against the Windows programs, then a signed
# UPDZOLT.EXE verified and run.
# advapi32.dll is the system's too: the stack protector seeds its canary
# from its random numbers.
test-windows: windows build
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)
	@for exe in updzolt updpack; do \
	  dlls=$$(x86_64-w64-mingw32-objdump -p $(BUILD_WINDOWS)/bin/$$exe.exe | awk '/DLL Name/ {print $$3}'); \
	  if echo "$$dlls" | grep -viqE '^(kernel32|msvcrt|advapi32)\.dll$$'; then \
	    echo "$$exe.exe needs a DLL beyond the system's:" $$dlls; exit 1; fi; \
	done
	@# One wine server for all the runs (it ends a minute after the last): a
	@# server started per run makes each start take seconds. A server still
	@# running for this prefix is waited for first.
	mkdir -p $(BUILD_WINDOWS)/wine
	$(WINE_ENV) $(WINESERVER) -w
	$(WINE_ENV) $(WINESERVER) -p60
	$(WINE_ENV) $(WINE) wineboot --init
	cd $(BUILD_WINDOWS) && ctest --output-on-failure -j $(JOBS)
	@# A real PE program with a release record appended runs as before: a
	@# stamped copy of updpack.exe prints the original's --version.
	cp $(BUILD_WINDOWS)/bin/updpack.exe $(BUILD_WINDOWS)/stamped-updpack.exe
	$(BUILD)/bin/updpack stamp -q --append $(BUILD_WINDOWS)/stamped-updpack.exe "ZOLT 1.13"
	diff <($(WINE_ENV) $(WINE) $(BUILD_WINDOWS)/bin/updpack.exe --version) \
	     <($(WINE_ENV) $(WINE) $(BUILD_WINDOWS)/stamped-updpack.exe --version)
	$(WINE_ENV) UPDZ_BIN_DIR=$(abspath $(BUILD_WINDOWS))/bin UPDZ_PROGRAM_SUFFIX=.exe \
	  UPDZ_LAUNCHER=$(WINE) $(BUILD)/bin/updz_e2e_tests --gtest_brief=1
	$(WINE_ENV) tests/install/windows_signing_test.sh $(BUILD) $(BUILD_WINDOWS) $(WINE)

# Fails when a shipped program (updzolt, updzolt.exe, the demo's
# UPDZOLT.EXE) is larger than its goal, showing what it is made of.
size-gate: build windows
	bench/shipped-size --check $(BUILD) $(BUILD_WINDOWS)

demo: build
	demo/run-demo $(BUILD)

# The README's pictures (docs/screen-*.svg), from the real program in a
# pseudo-terminal; a test fails when they differ from the program's screens.
screenshots: build
	cd $(BUILD) && UPDZ_UPDATE_SCREENSHOTS=1 ctest --output-on-failure -R '^Screenshots\.'

bench: build
	@scripts/install-packages --commands $(BENCH_DEPS)
	bench/run-bench $(BUILD)

# libFuzzer targets (clang), each run FUZZ_SECONDS (by hand) or
# FUZZ_SHORT_SECONDS (CI) on a corpus seeded from generated files.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DUPDZ_FUZZ=ON -DUPDZ_SANITIZE=ON -DUPDZ_TESTS=OFF -DUPDZ_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	fuzz/run-fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS)

fuzz-short: fuzz-build
	fuzz/run-fuzz $(BUILD_FUZZ) $(FUZZ_SHORT_SECONDS)

# The project's own C++ sources; cmake/divsufsort holds libdivsufsort's
# headers as its authors wrote them and is left in their style.
FORMAT_FILES = git ls-files '*.cpp' '*.h' ':!:cmake/divsufsort/*'

format:
	@scripts/install-packages clang-format
	clang-format -i $$($(FORMAT_FILES))

# Fails, naming each place, where a file differs from clang-format's layout.
format-check:
	@scripts/install-packages clang-format
	clang-format --dry-run --Werror $$($(FORMAT_FILES))

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_WINDOWS) $(BUILD_FUZZ) $(BUILD_PORTABLE)
