# The one front door: `make demo` and `make test` work on a fresh Debian 12
# machine. Each target first installs the Debian packages it needs, and only
# those (scripts/install-deps SET...).
BUILD_DIR  ?= build/release
ASAN_DIR   ?= build/asan
JOBS       ?= 2
PREFIX     ?= /usr/local
CMAKE_GEN  := -G Ninja
BIN        := $(BUILD_DIR)/apps/cli/razavovivodidi

.PHONY: all deps build test demo install deb asan test-asan bench fuzz-build fuzz fuzz-smoke fuzz-seeds clean

all: build

# $(call configure,DIR,NAME=VALUE...[,NAME=VALUE...]): configures DIR with CMake
# unless it is configured already with every one of the given cache values;
# the third list is only given to CMake along with them. Later changes to the
# CMake files are picked up by the build itself.
define configure
	@need=0; [ -f $(1)/build.ninja ] || need=1; \
	for setting in $(2); do \
	  grep -qx "$${setting%%=*}:[A-Z]*=$${setting#*=}" $(1)/CMakeCache.txt 2>/dev/null || need=1; \
	done; \
	if [ $$need = 1 ]; then cmake -S . -B $(1) $(CMAKE_GEN) $(addprefix -D,$(2) $(3)); fi
endef

deps:
	@scripts/install-deps build

# The program, its man page and shell completions (and whatever else the
# build directory was configured with).
build: deps
	$(call configure,$(BUILD_DIR),CMAKE_BUILD_TYPE=Release)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test:
	@scripts/install-deps test
	$(call configure,$(BUILD_DIR),CMAKE_BUILD_TYPE=Release VOREL_TESTS=ON)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The tool's main job for a newcomer: the offline self-check against the real
# components, then the operator's whole journey on freshly made fixtures.
demo: deps
	$(call configure,$(BUILD_DIR),CMAKE_BUILD_TYPE=Release)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target razavovivodidi
	$(BIN) doctor
	examples/walkthrough.sh $(BIN)

# Installs under PREFIX (DESTDIR=... stages the tree elsewhere).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# A Debian package of the same tree, installed under /usr.
deb: build
	@scripts/install-deps deb
	cd $(BUILD_DIR) && cpack -G DEB

asan:
	@scripts/install-deps test
	$(call configure,$(ASAN_DIR),CMAKE_BUILD_TYPE=Debug VOREL_SANITIZE=ON VOREL_TESTS=ON)
	cmake --build $(ASAN_DIR) -j $(JOBS)

test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# Speed and memory, measured (never asserted in tests): the micro benchmarks
# and the whole commands beside jq, openssl, cp + b3sum and argon2, each
# with its instruction count (callgrind), written to bench/RESULTS.md.
# BENCH_MIB sets the artifact size (default 1024), BENCH_RUNS and
# BENCH_BIG_RUNS the number of runs, BENCH_COUNT=0 skips the counts.
export BENCH_MIB BENCH_RUNS BENCH_BIG_RUNS BENCH_MICRO_ARGS BENCH_COUNT BENCH_COUNT_MAX_SECONDS
bench:
	@scripts/install-deps bench
	$(call configure,$(BUILD_DIR),CMAKE_BUILD_TYPE=Release VOREL_BENCH=ON)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	bench/compare.sh $(BIN) $(BUILD_DIR)/bench/micro_bench bench/RESULTS.md

# Fuzzing (clang-16, libFuzzer, ASan+UBSan) in its own build directory.
# `make fuzz` runs every target FUZZ_SECONDS seconds, one after the other;
# `make fuzz-smoke` runs each for FUZZ_SMOKE_SECONDS. `make fuzz-seeds`
# rewrites the checked-in seed corpora from examples/ and fuzz/seeds/.
FUZZ_DIR           ?= build/fuzz
FUZZ_SECONDS       ?= 30
FUZZ_SMOKE_SECONDS ?= 20
FUZZ_TARGETS       := json_reader canonical typed_documents envelopes scalars policy_service_response

fuzz-build:
	@scripts/install-deps fuzz
	$(call configure,$(FUZZ_DIR),CMAKE_BUILD_TYPE=RelWithDebInfo VOREL_FUZZ=ON,CMAKE_C_COMPILER=clang-16 CMAKE_CXX_COMPILER=clang++-16)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-smoke: fuzz-build
	scripts/fuzz $(FUZZ_DIR) $(FUZZ_SMOKE_SECONDS) $(FUZZ_TARGETS)

fuzz-seeds:
	@scripts/install-deps test
	$(call configure,$(BUILD_DIR),CMAKE_BUILD_TYPE=Release VOREL_TESTS=ON)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fuzz_make_seeds
	$(BUILD_DIR)/fuzz/fuzz_make_seeds .

clean:
	rm -rf build
