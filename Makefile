# Two entry points: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Seconds each fuzz target runs under `make fuzz`; soak length in seconds under `make soak`.
FUZZ_TIME ?= 180
SOAK_TIME ?= 600

.PHONY: all deps configure build package run test test-cpp test-web test-e2e lint bench fuzz test-asan test-tsan soak format clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTROVAN_PARTS=all -DKESTROVAN_WEB_DIST=

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The application folder and its signed-update package (see README, "Installing and releasing").
package: build
	bash scripts/package.sh $(BUILD_DIR)

run: build
	bash scripts/run.sh $(BUILD_DIR)/app/kestrovan

test: build
	bash scripts/test.sh $(BUILD_DIR)

# clang-tidy over our own C++ sources; separate from `make test` for its length.
lint: build
	JOBS=$(JOBS) bash scripts/lint.sh $(BUILD_DIR)

bench: build
	cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	bash scripts/bench.sh $(BUILD_DIR)

fuzz:
	bash scripts/install-deps.sh fuzz
	FUZZ_TIME=$(FUZZ_TIME) JOBS=$(JOBS) bash scripts/fuzz.sh build-fuzz

test-asan: deps
	JOBS=$(JOBS) bash scripts/sanitized-tests.sh address build-asan

test-tsan: deps
	JOBS=$(JOBS) bash scripts/sanitized-tests.sh thread build-tsan

soak: build
	SOAK_TIME=$(SOAK_TIME) bash scripts/soak.sh $(BUILD_DIR)

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-fuzz build-asan build-tsan web/dist
