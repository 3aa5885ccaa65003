# Front door over CMake presets. `make demo` and `make test` install whatever is
# missing first (scripts/install-deps.sh), so a fresh machine needs nothing else.
SHELL := /bin/bash
.DEFAULT_GOAL := test
FUZZ_SECONDS ?= 60
# The seeded soak (tests/soak/README.md): SOAK_SECONDS in all, shared by the
# modes; SOAK_SEED and SOAK_STEPS replay a run; SOAK_OFF switches operations
# off (comma-separated names; none by default).
SOAK_SECONDS ?= 900
SOAK_MODES ?= thread poll async
SOAK_OFF ?=
SOAK_SHORT_SECONDS ?= 60
SOAK_SHORT_WINE_SECONDS ?= 30

.PHONY: soak soak-short deps native native-release win64 win32 tsan tsan-test test test-wine32 unit demo fuzz fuzz-build bench dist screenshots format tidy clean

# The tests that race threads against the shared state, run again under ThreadSanitizer.
TSAN_TESTS := chatui_test crypto_test intercept_test plugin_test plugin_threads_test settings_dialog_threads_test \
              posix_dialogs_test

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
	@ctest --preset native -LE wine
	@$(MAKE) --no-print-directory soak-short
	@echo "== the Windows testbed (build/win64) under wine64 and Xvfb, driven from build/native"
	@ctest --preset native -L '^wine$$'
	@echo "== win64 under wine64"
	@ctest --preset win64
	@echo "== win32: the shipped DLL inspected"
	@ctest --test-dir build/win32 -LE wine --output-on-failure
	@echo "== wine32: the shipped i686 DLL run under 32-bit wine in an emulated machine"
	@ctest --preset native -L wine32

# The i686 builds of build/win32 run for real: 32-bit wine in an emulated
# x86_64 machine (tests/wine32/README.md), driven from build/native.
test-wine32: native win32
	@echo "== wine32: the i686 tests and testbed under 32-bit wine in the emulated machine"
	@ctest --preset native -L wine32

tsan-test: deps | build
	$(call configure,tsan)
	@cmake --build --preset tsan --target $(TSAN_TESTS)
	@echo "== ThreadSanitizer"
	@ctest --preset tsan -R '^($(subst $() ,|,$(TSAN_TESTS)))$$'

# A run of every mode for SOAK_SECONDS in all, or a replay of SOAK_STEPS steps
# from SOAK_SEED.
SOAK_ARGS = $(if $(SOAK_SEED),--seed $(SOAK_SEED)) --modes "$(SOAK_MODES)" $(if $(SOAK_OFF),--off $(SOAK_OFF))
soak: native win64
	@build/native/tests/soak/zk-soak $(SOAK_ARGS) \
	  $(if $(SOAK_STEPS),--steps $(SOAK_STEPS),--total-seconds $(SOAK_SECONDS))

# The short soak of make test: a fresh seed each time, about a minute per
# native mode and half a minute of the Windows messenger under wine.
soak-short:
	@echo "== soak ($(SOAK_SHORT_SECONDS) s per native mode, $(SOAK_SHORT_WINE_SECONDS) s async under wine, a fresh seed)"
	@build/native/tests/soak/zk-soak --modes "thread poll" $(if $(SOAK_OFF),--off $(SOAK_OFF)) \
	  --seconds $(SOAK_SHORT_SECONDS)
	@build/native/tests/soak/zk-soak --modes async $(if $(SOAK_OFF),--off $(SOAK_OFF)) \
	  --seconds $(SOAK_SHORT_WINE_SECONDS)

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

# The release: the i686 build's archive zamkowiec-<version>.zip (the DLL and
# zamkowiec-tool.exe as built, CZYTAJ.TXT, INSTALL.txt, SHA256SUMS), made with
# the build and checked by the tests below before it is copied to dist/.
DIST_TESTS := plugin_dll_test windows_imports_test windows_imports_refusal_test dist_archive_test

dist: deps | build
	$(call configure,win32)
	@cmake --build --preset win32 --target zk_dist zk_test_vista_imports
	@ctest --test-dir build/win32 -R '^($(subst $() ,|,$(DIST_TESTS)))$$' --output-on-failure
	@mkdir -p dist
	@archive=$$(head -n 1 build/win32/dist/archive.txt) && cp "$$archive" dist/ && \
	  echo "dist/$$(basename "$$archive")"

# Pictures of the plugin at work in the Windows testbed under Xvfb, for the
# README: a chat window with the padlock, and the settings dialog.
screenshots: native win64
	@build/native/tests/wine/zk-wine-screenshots docs

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

tidy: native
	@git ls-files 'src/*.cpp' 'tools/*.cpp' | xargs clang-tidy -p build/native --quiet

clean:
	rm -rf build
