# The firmware image Tolvenor.elf (plus .bin, .hex and .map) for the
# STM32F446RE. Included by the top-level CMakeLists.txt when cross-compiling.

file(GLOB TOLVENOR_FW_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Core/Src/*.cpp
  ${CMAKE_SOURCE_DIR}/Core/Startup/*.s
  ${CMAKE_SOURCE_DIR}/Drivers/Src/*.cpp)

set(TOLVENOR_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/STM32F446RETX_FLASH.ld)

add_executable(Tolvenor ${TOLVENOR_FW_SOURCES})
set_target_properties(Tolvenor PROPERTIES
  SUFFIX .elf
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${TOLVENOR_LINKER_SCRIPT})

# A board whose HSE input is driven by an outside clock (a stock
# Nucleo-F446RE: the ST-LINK's MCO into OSC_IN) needs the oscillator bypassed.
option(TOLVENOR_HSE_BYPASS "HSE in bypass mode (external clock on OSC_IN) instead of crystal mode" OFF)
if(TOLVENOR_HSE_BYPASS)
  target_compile_definitions(Tolvenor PRIVATE TOLVENOR_HSE_BYPASS=1)
endif()

target_include_directories(Tolvenor PRIVATE
  ${CMAKE_SOURCE_DIR}/Core/Inc
  ${CMAKE_SOURCE_DIR}/Drivers/Inc)

# Link-time optimisation: the driver library's small accessors and the
# once-called bring-up functions fold into their callers, which is what keeps
# the image near its 8 KiB flash budget. Full debug information either way: it
# lives in sections that are never loaded, so it costs no flash.
# The debugging image (preset "firmware-debug", build type Debug) keeps every
# function and variable where the source puts them (-Og, no LTO); it is bigger
# than the release budget, so its size is checked against the whole chip.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TOLVENOR_FW_OPT -Og -g3 -ffunction-sections -fdata-sections)
  set(TOLVENOR_FW_BUDGET -DFLASH_BUDGET=524288 -DRAM_BUDGET=131072)
else()
  set(TOLVENOR_FW_OPT -Os -g3 -flto -ffunction-sections -fdata-sections)
  set(TOLVENOR_FW_BUDGET)
endif()

# Globals the bench simulator and the image checks find by name (and the
# set-up failure stop, which the bench reports the board stuck in). Without an
# outside reference LTO would localise them, or fold a never-written one such
# as uwTickFreq into its users and drop it.
set(TOLVENOR_FW_NAMED_GLOBALS
  banco SystemCoreClock uwTick uwTickPrio uwTickFreq
  recch trata_dtmenu hi2c1 huart2 htim2 TxBuffer
  Error_Handler)
list(TRANSFORM TOLVENOR_FW_NAMED_GLOBALS PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE TOLVENOR_FW_KEEP)

# Paths in the image (debug information, __FILE__) relative to the checkout:
# two build folders, or two checkouts, give the same image byte for byte.
# The build folder's own map is the more specific one and goes last, which
# GCC tries first; the start-up code goes straight to the assembler, which
# takes its own option. A debugger finds the sources from the checkout's root.
set(TOLVENOR_FW_PATHS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
set(TOLVENOR_FW_ASM_PATHS -Wa,--debug-prefix-map,${CMAKE_SOURCE_DIR}=.,--debug-prefix-map,${CMAKE_BINARY_DIR}=.)

target_compile_features(Tolvenor PRIVATE cxx_std_20)
target_compile_options(Tolvenor PRIVATE
  ${TOLVENOR_FW_OPT}
  ${TOLVENOR_FW_PATHS}
  $<$<COMPILE_LANGUAGE:ASM>:${TOLVENOR_FW_ASM_PATHS}>
  -Wall -Wextra -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)

target_link_options(Tolvenor PRIVATE
  ${TOLVENOR_FW_OPT}
  ${TOLVENOR_FW_PATHS}
  ${TOLVENOR_FW_KEEP}
  -T${TOLVENOR_LINKER_SCRIPT}
  -Wl,--gc-sections
  -Wl,-Map=${CMAKE_BINARY_DIR}/Tolvenor.map,--cref
  -Wl,--no-warn-rwx-segments)

set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/Src/string_small.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-lto;-fno-builtin;-fno-tree-loop-distribute-patterns")

add_custom_command(TARGET Tolvenor POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:Tolvenor> ${CMAKE_BINARY_DIR}/Tolvenor.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:Tolvenor> ${CMAKE_BINARY_DIR}/Tolvenor.hex
  BYPRODUCTS ${CMAKE_BINARY_DIR}/Tolvenor.bin ${CMAKE_BINARY_DIR}/Tolvenor.hex ${CMAKE_BINARY_DIR}/Tolvenor.map
  VERBATIM)

# The size report on every build, also when the image was up to date (a
# custom target is never up to date), named by the image's path.
file(RELATIVE_PATH TOLVENOR_FW_NAME ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/Tolvenor.elf)
add_custom_target(size-report ALL
  COMMAND ${CMAKE_COMMAND} -DSIZE_TOOL=${CMAKE_SIZE} -DELF=$<TARGET_FILE:Tolvenor> -DNAME=${TOLVENOR_FW_NAME}
          ${TOLVENOR_FW_BUDGET} -P ${CMAKE_SOURCE_DIR}/cmake/size-report.cmake
  VERBATIM)
add_dependencies(size-report Tolvenor)
