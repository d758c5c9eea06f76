# The two set-up commands of the README, and a few conveniences.
JOBS ?= $(shell nproc)

.PHONY: deps run test asan bench format clean

deps:
	@scripts/deps.sh

build/release/build.ninja: | deps
	cmake --preset release >/dev/null

run: deps build/release/build.ninja
	@cmake --build --preset release -j $(JOBS) >/dev/null
	@scripts/run-programs.sh build/release

test: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS)
	ctest --preset release

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench.sh build/bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
