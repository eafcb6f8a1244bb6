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
	$(PYTHON) scripts/check_layers.py
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(abspath $(BUILD)) $(PYTHON) -m pytest -q tests/python

demo: build
	PYTHONPATH=$(abspath $(BUILD)) $(PYTHON) scripts/demo.py samples/minimal

clean:
	rm -rf $(BUILD)

# Fuzz targets of the ZIP reader and of the whole archive intake (clang libFuzzer with address and
# undefined-behaviour checks); not part of `make test`. Each runs FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
FUZZ_CXX = clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc
.PHONY: fuzz
fuzz:
	command -v clang++ >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang)
	mkdir -p $(FUZZ_BUILD)/corpus-zip $(FUZZ_BUILD)/corpus-k1
	$(FUZZ_CXX) tests/fuzz/zip_fuzz.cpp src/k1_parse/zip_reader.cpp src/k1_parse/decompression_guard.cpp \
	  src/k1_parse/entry_inflate.cpp src/k1_parse/zip_checks.cpp src/core/fatal.cpp src/core/text.cpp \
	  -lz -ldeflate -lfmt -o $(FUZZ_BUILD)/zip_fuzz
	$(FUZZ_CXX) tests/fuzz/k1_fuzz.cpp $(wildcard src/k1_parse/*.cpp) $(wildcard src/core/*.cpp) \
	  $(wildcard src/k2/common/*.cpp) src/k7_reporting/json_writer.cpp \
	  -lz -ldeflate -ltbb -lfmt -licuuc -licui18n -o $(FUZZ_BUILD)/k1_fuzz
	$(PYTHON) tests/fuzz/seed_corpus.py $(FUZZ_BUILD)/corpus-zip
	$(PYTHON) tests/fuzz/seed_corpus.py $(FUZZ_BUILD)/corpus-k1
	$(FUZZ_BUILD)/zip_fuzz -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=512 $(FUZZ_BUILD)/corpus-zip
	$(FUZZ_BUILD)/k1_fuzz -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=512 $(FUZZ_BUILD)/corpus-k1
