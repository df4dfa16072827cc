# The firmware's console built for the host: the dialogue, the EEPROM bank
# driver and the receive path, exactly as the image compiles them, for
# programs that run them against the driver-library double (host tests, soak,
# fuzz target). The caller links the double; the sources are listed here once.
get_filename_component(TOLVENOR_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(tolvenor_add_host_console name)
  add_library(${name} STATIC
    ${TOLVENOR_SOURCE_ROOT}/Core/Src/console.cpp
    ${TOLVENOR_SOURCE_ROOT}/Core/Src/eeprom_bank.cpp
    ${TOLVENOR_SOURCE_ROOT}/Core/Src/receive_path.cpp)
  target_include_directories(${name} PUBLIC ${TOLVENOR_SOURCE_ROOT}/Core/Inc ${TOLVENOR_SOURCE_ROOT}/Drivers/Inc)
endfunction()
