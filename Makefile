# Thin wrapper over CMake.
#   make run    installs the missing packages of building and running (the set
#               "run" of scripts/install-deps), builds without the tests, stages
#               build/stage and starts the service
#   make test   adds the test tools (set "test"), builds under the sanitizers,
#               then every test
#   make bench  adds the load generator (set "bench"); a Release build in
#               build/bench, a generated database of a large installation
#               (or BENCH_DB=path), every scenario timed (BENCH_ONLY=text:
#               only those whose name holds the text); prints the table, the
#               side-by-side comparison with the Release build of commit
#               BENCH_BASE (built once in build/bench-base), what the
#               front door's table costs a connect at its cap, then the front
#               door's table under attacks (BENCH_BUSY=1: with stress-ng
#               keeping the machine busy beside each of its rows;
#               BENCH_VS=stage: each row also on that stage at the same moment)
JOBS   ?= $(shell nproc)
BUILD  := build
TBUILD := build/sanitize

.PHONY: all deps test-deps bench-deps fuzz-deps build stage run test bench clean

all: stage

deps:
	@scripts/install-deps run
test-deps:
	@scripts/install-deps test
bench-deps:
	@scripts/install-deps bench
fuzz-deps:
	@scripts/install-deps fuzz

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLANDORU_TESTS=OFF >/dev/null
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

test: test-deps
	@cmake -S . -B $(TBUILD) -DCMAKE_BUILD_TYPE=Debug -DPLANDORU_SANITIZE=ON -DPLANDORU_TESTS=ON >/dev/null
	@cmake --build $(TBUILD) -j $(JOBS)
	@rm -rf $(TBUILD)/stage
	@cmake --install $(TBUILD) --prefix $(TBUILD)/stage >/dev/null
	@cd $(TBUILD) && ctest --output-on-failure -j $(JOBS)

BBUILD := build/bench
# The build whose request costs this one must not exceed.
BENCH_BASE ?= 4339945
bench: bench-deps
	@cmake -S . -B $(BBUILD) -DCMAKE_BUILD_TYPE=Release -DPLANDORU_TESTS=OFF >/dev/null
	@cmake --build $(BBUILD) --target plandoru_bench plandoru_bench_table plandoru_bench_checks installation -j $(JOBS)
	@rm -rf $(BBUILD)/stage
	@cmake --install $(BBUILD) --prefix $(BBUILD)/stage >/dev/null
	@base=$$(bench/base_stage.sh $(BENCH_BASE) $(BUILD)/bench-base $(JOBS)); \
	  $(BBUILD)/bench/plandoru_bench --stage $(BBUILD)/stage --work $(BBUILD)/work $(if $(BENCH_ONLY),--only "$(BENCH_ONLY)") \
	    $${base:+--base "$$base" --base-name $(BENCH_BASE)}
	@$(BBUILD)/bench/plandoru_bench_table
	@$(BBUILD)/bench/plandoru_bench_checks
	@PLANDORU_STAGE=$(BBUILD)/stage /usr/bin/python3 bench/front_door_floods.py $(if $(BENCH_ONLY),--only "$(BENCH_ONLY)") \
	  $(if $(BENCH_BUSY),--busy) $(if $(BENCH_VS),--vs "$(BENCH_VS)")

# make fuzz: the parsers of requests, form fields, config.ini and CSV lines
# under libFuzzer (a clang build in build/fuzz), FUZZ_SECONDS each; the
# corpus grows in build/fuzz/corpus. make test runs them briefly on seeded
# random inputs instead.
FBUILD       := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := RequestParser ParameterParser IniReader CsvSplitter LogText
.PHONY: fuzz
fuzz: fuzz-deps
	@cmake -S . -B $(FBUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -idirafter /usr/lib/gcc/x86_64-linux-gnu/12/include" \
	  -DPLANDORU_FUZZ=ON >/dev/null
	@cmake --build $(FBUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FBUILD)/corpus/$$t; \
	  echo "fuzz $$t for $(FUZZ_SECONDS) s"; \
	  $(FBUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FBUILD)/corpus/$$t \
	    2>$(FBUILD)/fuzz_$$t.log || { tail -40 $(FBUILD)/fuzz_$$t.log; exit 1; }; \
	  grep -E "^stat::(number_of_executed_units|new_units_added)" $(FBUILD)/fuzz_$$t.log; \
	done

clean:
	rm -rf $(BUILD)
