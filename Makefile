# The everyday forms of the README's two set-up commands (run.sh and test.sh install make itself
# first), and a few conveniences.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_HARNESS := build/fuzz/tests/reliability/settings_fuzz

.PHONY: deps run test asan fuzz bench bench-instructions format clean

deps:
	@scripts/deps.sh

build/release/build.ninja: | deps
	@cmake --preset release >/dev/null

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

# The settings parser under libFuzzer, for a bounded time, over a scratch copy of the seed corpus
# (the fuzzer adds to its corpus). A crashing input is kept as build/fuzz/crash-*.
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@corpus=$$(mktemp -d) && cp tests/reliability/settings_corpus/* "$$corpus"/ && \
	  status=0 && $(FUZZ_HARNESS) -max_total_time=$(FUZZ_SECONDS) -timeout=5 \
	    -artifact_prefix=build/fuzz/ "$$corpus" || status=$$?; \
	  rm -rf "$$corpus"; exit $$status

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	scripts/run-bench.sh build/bench

# Instructions per step of the summation loop, counted by callgrind (bench/README.md).
bench-instructions: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS) --target sum_process
	scripts/bench-instructions.sh build/bench

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
