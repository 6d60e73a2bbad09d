# Thin wrapper over CMake.
#   make run    installs missing packages, builds, stages build/stage and starts the service
#   make test   the same set-up under the sanitizers, then every test
JOBS   ?= $(shell nproc)
BUILD  := build
TBUILD := build/sanitize

.PHONY: all deps build stage run test clean

all: stage

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) --target installation -j $(JOBS)

stage: build
	@rm -rf $(BUILD)/stage/bin $(BUILD)/stage/templates $(BUILD)/stage/lib $(BUILD)/stage/webfiles $(BUILD)/stage/stdata
	@cmake --install $(BUILD) --prefix $(BUILD)/stage >/dev/null

run: stage
	@if [ -x $(BUILD)/stage/bin/PlandoruService ]; then \
	  exec $(BUILD)/stage/bin/PlandoruService; \
	else \
	  echo "The installation tree is staged in $(BUILD)/stage; the service is not built yet."; \
	fi

test: deps
	@cmake -S . -B $(TBUILD) -DCMAKE_BUILD_TYPE=Debug -DPLANDORU_SANITIZE=ON >/dev/null
	@cmake --build $(TBUILD) -j $(JOBS)
	@rm -rf $(TBUILD)/stage
	@cmake --install $(TBUILD) --prefix $(TBUILD)/stage >/dev/null
	@cd $(TBUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
