# Short fuzz runs as host tests (label "fuzz"), when clang can build libFuzzer
# targets here. The targets themselves are the "fuzz" preset's build
# (build/fuzz, clang with ASan and UBSan), built as a step of this one.
option(TOLVENOR_FUZZ_TESTS "Run each fuzz target briefly in CTest when clang and libFuzzer are present" ON)
set(TOLVENOR_FUZZ_TEST_SECONDS 10 CACHE STRING "Seconds each fuzz target runs in CTest")

if(TOLVENOR_FUZZ_TESTS AND NOT DEFINED TOLVENOR_FUZZ_USABLE)
  find_program(TOLVENOR_CLANGXX clang++)
  set(usable OFF)
  if(TOLVENOR_CLANGXX)
    set(probe ${CMAKE_BINARY_DIR}/fuzz_probe)
    file(WRITE ${probe}.cpp "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n")
    execute_process(
      COMMAND ${TOLVENOR_CLANGXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
      RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(usable ON)
    endif()
  endif()
  set(TOLVENOR_FUZZ_USABLE ${usable} CACHE INTERNAL "clang links libFuzzer targets with ASan and UBSan")
  message(STATUS "Fuzz targets in CTest: ${usable}")
endif()

if(TOLVENOR_FUZZ_TESTS AND TOLVENOR_FUZZ_USABLE)
  include(ExternalProject)
  set(fuzz_dir ${CMAKE_SOURCE_DIR}/build/fuzz)
  set(fuzz_targets console options elf bank_files ihex dump_parser)
  set(fuzz_executables)
  foreach(t ${fuzz_targets})
    list(APPEND fuzz_executables ${fuzz_dir}/tests/fuzz/${t}_fuzz)
  endforeach()
  ExternalProject_Add(tolvenor_fuzz_targets
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${fuzz_dir}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} --preset fuzz
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_dir} --parallel 2
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${fuzz_executables})
  foreach(t ${fuzz_targets})
    add_test(NAME fuzz.${t} COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh ${fuzz_dir} ${TOLVENOR_FUZZ_TEST_SECONDS} ${t})
    set_tests_properties(fuzz.${t} PROPERTIES LABELS fuzz TIMEOUT 120)
  endforeach()
endif()
