# make run   - installs what is missing, builds, lays out run/ and serves the demo company
# make build-all - every program of both builds, the tests, tools and benches included
# make test  - installs what is missing, builds and runs every test under the sanitizers, and the
#              service as it ships under the tests that measure it (see scripts/test)
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan

.PHONY: all deps build build-asan build-all run test test-release test-asan bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@scripts/configure $(RELEASE) -DCMAKE_BUILD_TYPE=Release
	@cmake --build $(RELEASE) -j $(JOBS)

build-asan: deps
	@scripts/configure $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZQ_ASAN=ON
	@cmake --build $(ASAN) -j $(JOBS) --target zq_tests

# The tests build only what they run; this builds the benches and tools too, in both builds.
build-all: build
	@scripts/configure $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZQ_ASAN=ON
	@cmake --build $(ASAN) -j $(JOBS)

run: build
	@scripts/run-demo $(RELEASE) run

# A test that finds what it needs missing says why in its output; CTest only lists it as skipped.
SKIP_REASONS = { grep -h '^SKIPPED: ' Testing/Temporary/LastTest.log || true; }

test-release: build
	@cd $(RELEASE) && ctest --output-on-failure -j $(JOBS) && $(SKIP_REASONS)

test-asan: build-asan
	@cd $(ASAN) && ctest --output-on-failure -j $(JOBS) && $(SKIP_REASONS)

# Both stages, overlapped so that the machine stays busy (see scripts/test, which installs what
# is missing itself so as to time it); test-release and test-asan run every test in one build.
test:
	@scripts/test $(RELEASE) $(ASAN) $(JOBS)

bench: build
	@scripts/bench $(RELEASE)

clean:
	rm -rf build
