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
