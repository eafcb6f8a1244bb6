PYTHON ?= python3
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap build test demo clean

bootstrap:
	./scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLARD_TESTS=ON \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(abspath $(BUILD)) $(PYTHON) -m pytest -q tests/python

demo: build
	PYTHONPATH=$(abspath $(BUILD)) $(PYTHON) scripts/demo.py samples/minimal

clean:
	rm -rf $(BUILD)

# The ZIP reader's fuzz target (clang libFuzzer with address and undefined-behaviour checks); not part of `make test`.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
.PHONY: fuzz
fuzz:
	command -v clang++ >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang)
	mkdir -p $(FUZZ_BUILD)/corpus
	clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
	  tests/fuzz/zip_fuzz.cpp src/k1_parse/zip_reader.cpp src/k1_parse/decompression_guard.cpp \
	  src/k1_parse/zip_checks.cpp src/core/fatal.cpp src/core/text.cpp -lz -lfmt -o $(FUZZ_BUILD)/zip_fuzz
	$(PYTHON) tests/fuzz/seed_corpus.py $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/zip_fuzz -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=512 $(FUZZ_BUILD)/corpus
