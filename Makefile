# Entry points of the project. `make test` and `make demo` work on a fresh
# Debian machine: they install the packages they need first and say so.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
BUILD_SAN ?= build-sanitize

# Packages the build and the tests need (the updater itself needs none).
DEPS := cmake g++ make libgtest-dev libgmock-dev libcli11-dev libdivsufsort-dev \
        libvterm-dev clang libclang-rt-14-dev
# Peers that only the benchmarks compare against.
BENCH_DEPS := xdelta3 bsdiff zstd time npm

.PHONY: all deps build test test-sanitize demo bench fuzz fuzz-short format clean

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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_SAN)
