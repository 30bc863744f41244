# Set-up, build and test of tavori_ts_libs.  `make test` and `make demo` work on a
# fresh Debian machine: they install what is missing first.
PYTHON ?= /usr/bin/python3
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PYTEST_WORKERS ?= auto
CMAKE_FLAGS ?=

APT_PACKAGES = g++ cmake ninja-build pybind11-dev python3-dev libeigen3-dev \
	libgtest-dev libbenchmark-dev python3-numpy python3-pandas python3-scipy \
	python3-sklearn python3-statsmodels python3-joblib python3-matplotlib \
	python3-seaborn python3-xgboost python3-h5py python3-requests python3-tqdm \
	python3-ijson python3-semver python3-dateutil python3-yaml python3-jsonschema \
	python3-pytest python3-pytest-xdist python3-hypothesis \
	python3-pywt python3-distributed python3-tabulate python3-boto3 \
	python3-jpype default-jdk-headless libpcre2-dev pkg-config

# The S3-compatible server of the object-storage tests, installed from npm into
# $(BUILD_DIR)/node_modules (its cache beside it) when npm is present; without it
# those tests skip.
S3RVER = s3rver@3.7.1

export PYTHONPATH := $(CURDIR)/python$(if $(PYTHONPATH),:$(PYTHONPATH))
export MPLBACKEND := Agg
# Where the host observation sequence finds the JVM engine jar that the build makes.
export TAVORI_ZOLT_ENGINE_JAR ?= $(abspath $(BUILD_DIR))/java/zolt-engine.jar

.PHONY: all deps build test test-cpp test-python bench demo clean

all: build

deps:
	@missing=$$(for p in $(APT_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@if command -v npm >/dev/null 2>&1 && [ ! -f $(BUILD_DIR)/node_modules/s3rver/bin/s3rver.js ]; then \
		echo "Installing $(S3RVER) into $(BUILD_DIR)/node_modules"; \
		npm install --prefix $(BUILD_DIR) --cache $(BUILD_DIR)/npm-cache --no-save --no-package-lock \
			--no-audit --no-fund --loglevel=error $(S3RVER) \
		|| echo "s3rver was not installed: the object-storage tests will skip"; \
	fi

$(BUILD_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DPython_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	$(MAKE) --no-print-directory test-cpp test-python

# ctest refuses a run without tests; pytest's "no tests collected" (exit 5) then
# passes, since the C++ tests ran.
test-cpp:
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure --no-tests=error

test-python:
	@$(PYTHON) -m pytest tests -n $(PYTEST_WORKERS) -q; rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "pytest: no Python tests collected"; rc=0; fi; exit $$rc

# The C++ programs run through a driver that times a baseline beside each of
# them; then every Python benchmark script.  The scripts whose full size would
# dominate the run take the smaller sizes of BENCH_ARGS_<script> and say what
# they ran; run a script directly for its full size.  A failing script does not
# stop the others; the run fails at the end and names it.  BENCH_NOTE is
# measured on the 15-core machine (README, "Benchmarks").
BENCH_NOTE = make bench takes about 7 minutes and a half and about 3 GB of memory at peak
BENCH_SCRIPTS = benchmarks/cpp_benchmarks.py \
	$(filter-out benchmarks/cpp_benchmarks.py,$(sort $(wildcard benchmarks/[!_]*.py)))
BENCH_ARGS_cpp_benchmarks = --build-dir $(BUILD_DIR)
BENCH_ARGS_record_flow = --size 64M --csv-rows 200000
BENCH_ARGS_host_observation_seq = --size 1000000
BENCH_ARGS_blend_regressor = --budgets 0.25
BENCH_ARGS_anomaly_detectors = --sizes 1000,10000
bench: build
	@echo "$(BENCH_NOTE)"
	@failed=; begin=$$(date +%s); \
	run() { echo "== $$*"; start=$$(date +%s); $(PYTHON) "$$@" || failed="$$failed $$1"; \
		echo "   ($$(( $$(date +%s) - start )) s)"; }; \
	$(foreach b,$(BENCH_SCRIPTS),run $(b) $(BENCH_ARGS_$(basename $(notdir $(b))));) \
	echo "all benchmarks: $$(( $$(date +%s) - begin )) s"; \
	echo "$(BENCH_NOTE)"; \
	if [ -n "$$failed" ]; then echo "failed:$$failed"; exit 1; fi

demo: build
	@if [ -f examples/demo.py ]; then $(PYTHON) examples/demo.py; \
	else echo "The end-to-end forecast demo arrives with the windowed forecaster."; fi
	$(PYTHON) examples/anomaly_demo.py

clean:
	rm -rf $(BUILD_DIR) python/tavori_ts_libs/_native*.so
