# Thin entry points; the build itself is CMake (CMakePresets.json).
.PHONY: all bootstrap firmware firmware-debug host sim test run debug flash bench clean

JOBS ?= $(shell nproc)

all: firmware host

bootstrap:
	@./scripts/bootstrap

build/firmware/build.ninja: | bootstrap
	cmake --preset firmware

firmware: build/firmware/build.ninja
	cmake --build --preset firmware -j $(JOBS)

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

# Everything buildable, then every test through CTest.
test: firmware host
	ctest --preset host -j $(JOBS)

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

flash: firmware
	openocd -f board/st_nucleo_f4.cfg -c "program build/firmware/Tolvenor.elf verify reset exit"

clean:
	rm -rf build
