# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all bootstrap firmware firmware-debug host sim test seeded-faults run debug flash bench fuzz soak clean

JOBS ?= $(shell nproc)

all: firmware host

bootstrap:
	@./scripts/bootstrap

build/firmware/build.ninja: | bootstrap
	cmake --preset firmware

# HSE_BYPASS=ON|OFF reconfigures the image's HSE mode; the choice stays in the
# build tree's cache until changed again.
HSE_BYPASS ?=

# The bypass-mode image (build/firmware-bypass) is built alongside, for the
# system test that boots it on the stock board.
build/firmware-bypass/build.ninja: | bootstrap
	cmake --preset firmware-bypass

firmware: build/firmware/build.ninja build/firmware-bypass/build.ninja
ifneq ($(HSE_BYPASS),)
	cmake --preset firmware -DTOLVENOR_HSE_BYPASS=$(HSE_BYPASS)
endif
	cmake --build --preset firmware -j $(JOBS)
	cmake --build --preset firmware-bypass -j $(JOBS)

# -Og, no LTO: the image a debugger steps through line by line.
build/firmware-debug/build.ninja: | bootstrap
	cmake --preset firmware-debug

firmware-debug: build/firmware-debug/build.ninja
	cmake --build --preset firmware-debug -j $(JOBS)

build/host/build.ninja: | bootstrap
	cmake --preset host

host: build/host/build.ninja
	cmake --build --preset host -j $(JOBS)

sim: host

# Everything buildable, then every test through CTest but the slow seeded-fault
# check, which has its own target. The debugger's test steps through the
# debugging image.
test: firmware firmware-debug host
	ctest --preset host -j $(JOBS) -LE seeded

seeded-faults: firmware host
	ctest --preset host -L seeded --verbose

# The build's own lines go to stderr: with piped input, stdout carries only
# the board's bytes.
run:
	@$(MAKE) --no-print-directory firmware host >&2
	@./build/host/tolvenor-sim $(ARGS)

# The simulator held at the reset vector with gdb-multiarch connected (scripts/debug).
debug: firmware-debug host
	./scripts/debug $(ARGS)

bench: firmware host
	./build/host/tolvenor-bench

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
	cmake --build --preset fuzz -j $(JOBS)
	./tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

flash: firmware
	openocd -f board/st_nucleo_f4.cfg -c "program build/firmware/Tolvenor.elf verify reset exit"

clean:
	rm -rf build
