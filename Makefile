# Entry points of the project. `make test` and `make demo` work on a fresh
# Debian machine: they install the packages they need first and say so.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_SHORT_SECONDS ?= 20

# Packages the build and the tests need (the updater itself needs none).
DEPS := cmake g++ make libgtest-dev libgmock-dev libcli11-dev libdivsufsort-dev \
        libvterm-dev clang libclang-rt-14-dev
# Peers that only the benchmarks compare against.
BENCH_DEPS := xdelta3 bsdiff zstd time npm

.PHONY: all deps build test test-sanitize demo bench fuzz fuzz-short fuzz-build format clean

all: build

deps:
	@scripts/install-packages $(DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DUPDZ_SANITIZE=ON -DUPDZ_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

demo: build
	demo/run-demo $(BUILD)

bench: build
	@scripts/install-packages $(BENCH_DEPS)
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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
