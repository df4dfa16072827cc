# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all bootstrap firmware firmware-debug host sim install test seeded-faults run web debug gdb-server flash speed bench fuzz soak format format-check clean

JOBS ?= $(shell nproc)

all: firmware host

bootstrap:
	@./scripts/bootstrap

build/firmware/build.ninja: | bootstrap
	cmake --preset firmware

# build/firmware always holds the crystal-mode image and build/firmware-bypass
# the HSE-bypass one (a stock Nucleo-F446RE); make flash IMAGE=... picks one.
# The bypass image has its own folder and preset, so nothing reconfigures
# build/firmware (a tree where an older make did is put back, saying so).
ifeq ($(origin HSE_BYPASS),command line)
$(error HSE_BYPASS is gone: make firmware builds both images; for a stock board run make flash IMAGE=bypass)
endif

build/firmware-bypass/build.ninja: | bootstrap
	cmake --preset firmware-bypass

firmware: build/firmware/build.ninja build/firmware-bypass/build.ninja
	@if grep -qs '^TOLVENOR_HSE_BYPASS:BOOL=ON' build/firmware/CMakeCache.txt; then \
		echo "firmware: build/firmware was set to bypass mode; back to crystal mode (the bypass image is build/firmware-bypass)"; \
		cmake --preset firmware -DTOLVENOR_HSE_BYPASS=OFF >/dev/null; \
	fi
	cmake --build --preset firmware -j $(JOBS)
	cmake --build --preset firmware-bypass -j $(JOBS)

# -Og, no LTO: the image a debugger steps through line by line.
build/firmware-debug/build.ninja: | bootstrap
	cmake --preset firmware-debug

firmware-debug: build/firmware-debug/build.ninja
	cmake --build --preset firmware-debug -j $(JOBS)

# With ccache, the host tree compiles through it with paths taken relative to
# this folder and the build folder left out of the hash: the seeded-fault
# runner's copy of the tree (under build/) then finds every object it did not
# seed in the cache, and its simulator rows rebuild only what they change.
# Decided when the recipe runs, after bootstrap may have installed ccache.
build/host/build.ninja: | bootstrap
	@set -e; \
	if cc=$$(command -v ccache); then \
		l="env;CCACHE_BASEDIR=$(CURDIR);CCACHE_NOHASHDIR=1;$$cc"; \
		set -- "-DCMAKE_C_COMPILER_LAUNCHER=$$l" "-DCMAKE_CXX_COMPILER_LAUNCHER=$$l"; \
	else \
		set --; \
	fi; \
	echo "cmake --preset host $$*"; \
	cmake --preset host "$$@"

host: build/host/build.ninja
	cmake --build --preset host -j $(JOBS)

# The programs alone (make host also builds every test).
sim: build/host/build.ninja
	cmake --build --preset host -j $(JOBS) --target tolvenor-sim tolvenor-speed tolvenor-eeprom

# tolvenor-sim and tolvenor-speed into PREFIX/bin (default ~/.local/bin). They
# keep running this tree's images by default, so build here before running.
PREFIX ?= $(HOME)/.local

install: firmware sim
	cmake --install build/host --prefix "$(PREFIX)"
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; \
		*) echo "install: $(PREFIX)/bin is not on your PATH; add it, e.g. export PATH=\"$(PREFIX)/bin:\$$PATH\"";; esac

# Everything buildable, then every test through CTest but the slow seeded-fault
# check, which has its own target, and the page's test in a real browser
# (ctest -L browser). The debugger's test steps through the debugging image.
test: firmware firmware-debug host
	ctest --preset host -j $(JOBS) -LE 'seeded|fullchip|browser'

seeded-faults: firmware host
	ctest --preset host -L seeded --verbose

# The build's own lines go to stderr: with piped input, stdout carries only
# the board's bytes.
run:
	@$(MAKE) --no-print-directory firmware sim >&2
	@./build/host/tolvenor-sim $(ARGS)

# The bench in a browser: tolvenor-eeprom serve on the simulated bench, the
# chips in the state folder as with make run (ARGS: more serve options).
web:
	@$(MAKE) --no-print-directory firmware sim >&2
	@./build/host/tolvenor-eeprom serve --sim $(ARGS)

# The simulator held at the reset vector with gdb-multiarch connected
# (scripts/debug; GDB_PORT: the server's port, default a free one).
debug: firmware-debug sim
	GDB_PORT=$(or $(GDB_PORT),0) ./scripts/debug $(ARGS)

# For a debugger you start yourself (VS Code: .vscode/launch.json): the
# debugging image held at the reset vector, GDB's server on 127.0.0.1:GDB_PORT
# (default 3333), the board's console in this terminal (Ctrl-] quits).
gdb-server: firmware-debug sim
	./build/host/tolvenor-sim --gdb $(or $(GDB_PORT),3333) --gdb-wait $(ARGS) build/firmware-debug/Tolvenor.elf

# The simulator's speed benchmark. ARGS: tolvenor-speed's options, e.g.
# ARGS="--only erase --runs 3" (--help lists them). `make bench` is its old name.
speed: firmware sim
	./build/host/tolvenor-speed $(ARGS)
bench: speed

# The differential soak: KEYS seeded keys (SEED) typed into the console built
# for the host and into the image on the simulated board; both must agree.
KEYS ?= 100000
SEED ?= 1

soak: firmware build/host/build.ninja
	cmake --build --preset host -j $(JOBS) --target soak
	./build/host/tests/soak/soak --keys $(KEYS) --seed $(SEED)

# Each fuzz target for FUZZ_SECONDS (libFuzzer, ASan, UBSan); new corpus
# entries and crashes go to build/fuzz (tests/fuzz/run.sh).
FUZZ_SECONDS ?= 180

build/fuzz/build.ninja: | bootstrap
	cmake --preset fuzz

fuzz: build/fuzz/build.ninja
	@case "$(FUZZ_SECONDS)" in '' | *[!0-9]* | 0) \
		echo "fuzz: FUZZ_SECONDS=$(FUZZ_SECONDS): expected a whole number of seconds, 1 or more" >&2; exit 2;; esac
	cmake --build --preset fuzz -j $(JOBS)
	./tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# A real board through its ST-LINK (OpenOCD). IMAGE picks the image:
#   crystal  build/firmware: HSE in crystal mode, a board with the 8 MHz crystal X3 fitted (default)
#   bypass   build/firmware-bypass: HSE bypassed, a stock board (ST-LINK's 8 MHz clock on OSC_IN)
#   debug    build/firmware-debug: -Og, no LTO, crystal mode
IMAGE ?= crystal
flash_elf_crystal := build/firmware/Tolvenor.elf
flash_elf_bypass := build/firmware-bypass/Tolvenor.elf
flash_elf_debug := build/firmware-debug/Tolvenor.elf
flash_elf := $(flash_elf_$(IMAGE))

ifneq ($(filter flash,$(MAKECMDGOALS)),)
ifeq ($(flash_elf),)
$(error IMAGE=$(IMAGE): make flash takes IMAGE=crystal (default), bypass or debug)
endif
endif

flash: $(if $(filter debug,$(IMAGE)),firmware-debug,firmware)
	@echo 'openocd -f board/st_nucleo_f4.cfg -c "program $(flash_elf) verify reset exit"'
	@openocd -f board/st_nucleo_f4.cfg -c "program $(flash_elf) verify reset exit" || { \
		echo "flash: OpenOCD failed. 'open failed' alone: no ST-LINK found (board not connected, or held by another" >&2; \
		echo "flash: program); after LIBUSB_ERROR_ACCESS: no permission (plugdev group). README, 'A real board'." >&2; \
		exit 1; }

clean:
	rm -rf build

# The tree's formatting (.clang-format, clang-format 16): format rewrites the
# files, format-check lists any that differ and fails (CI runs it).
FORMAT_FILES = git ls-files '*.cpp' '*.h'
format: bootstrap
	$(FORMAT_FILES) | xargs clang-format-16 -i
format-check: bootstrap
	$(FORMAT_FILES) | xargs clang-format-16 --dry-run --Werror
