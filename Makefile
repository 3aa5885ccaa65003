# Front door over CMake presets. `make demo` and `make test` install whatever is
# missing first (scripts/install-deps.sh), so a fresh machine needs nothing else.
SHELL := /bin/bash
.DEFAULT_GOAL := test
FUZZ_SECONDS ?= 60

.PHONY: deps native native-release win64 win32 tsan tsan-test test unit demo fuzz fuzz-build bench format tidy clean

# The tests that race threads against the shared state, run again under ThreadSanitizer.
TSAN_TESTS := chatui_test intercept_test plugin_test plugin_threads_test

deps:
	@scripts/install-deps.sh

# Configure a preset once; Ninja re-runs CMake by itself when a CMakeLists changes.
define configure
	@[ -f build/$(1)/build.ninja ] || cmake --preset $(1) >build/.configure-$(1).log 2>&1 || { cat build/.configure-$(1).log; exit 1; }
endef

build:
	@mkdir -p build

native native-release tsan win64 win32: deps | build
	$(call configure,$@)
	@cmake --build --preset $@

test: native win64 win32 tsan-test
	@echo "== native (AddressSanitizer + UBSan)"
	@ctest --preset native
	@echo "== win64 under wine64"
	@ctest --preset win64

tsan-test: deps | build
	$(call configure,tsan)
	@cmake --build --preset tsan --target $(TSAN_TESTS)
	@echo "== ThreadSanitizer"
	@ctest --preset tsan -R '^($(subst $() ,|,$(TSAN_TESTS)))$$'

unit: native
	@ctest --preset unit

demo: native
	@scripts/demo.sh build/native

fuzz: fuzz-build
	@scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

fuzz-build: deps | build
	$(call configure,fuzz)
	@cmake --build --preset fuzz

bench: native-release
	@scripts/run-benchmarks.sh build/native-release

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

tidy: native
	@git ls-files 'src/*.cpp' 'tools/*.cpp' | xargs clang-tidy -p build/native --quiet

clean:
	rm -rf build
