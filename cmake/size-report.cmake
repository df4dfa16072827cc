# Prints the image's flash and static-RAM use against the board budget.
#   cmake -DSIZE_TOOL=arm-none-eabi-size -DELF=Tolvenor.elf [-DNAME=TEXT] [-DFLASH_BUDGET=N -DRAM_BUDGET=N]
#         -P size-report.cmake
# NAME (default: ELF) starts the line, so the reports of several images tell
# which is which.
# Flash holds every allocated section below RAM plus the load image of .data;
# static RAM is .data plus .bss. The heap/stack reservation is left out: it is
# a link-time check of free RAM, not memory the firmware's variables take.

# The release budget; the debugging image passes the chip's own sizes.
if(NOT DEFINED FLASH_BUDGET)
  set(FLASH_BUDGET 8192)
endif()
if(NOT DEFINED RAM_BUDGET)
  set(RAM_BUDGET 732)
endif()
set(RAM_ORIGIN 536870912) # 0x20000000

execute_process(COMMAND ${SIZE_TOOL} -A -d ${ELF}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "size-report: ${SIZE_TOOL} failed on ${ELF}")
endif()

set(flash 0)
set(data 0)
set(bss 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(\\.[^ ]+) +([0-9]+) +([0-9]+)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(size ${CMAKE_MATCH_2})
  set(addr ${CMAKE_MATCH_3})
  if(addr EQUAL 0 OR name STREQUAL "._user_heap_stack")
    continue() # not loaded (debug, attributes) or the reservation
  endif()
  if(name STREQUAL ".data")
    math(EXPR data "${data} + ${size}")
  elseif(name STREQUAL ".bss")
    math(EXPR bss "${bss} + ${size}")
  elseif(addr LESS RAM_ORIGIN)
    math(EXPR flash "${flash} + ${size}")
  endif()
endforeach()

math(EXPR flash "${flash} + ${data}")
math(EXPR ram "${data} + ${bss}")
if(NOT DEFINED NAME)
  set(NAME ${ELF})
endif()
set(report "${NAME}: flash ${flash} / ${FLASH_BUDGET} bytes, static RAM ${ram} / ${RAM_BUDGET} bytes")
if(flash GREATER FLASH_BUDGET OR ram GREATER RAM_BUDGET)
  message(WARNING "${report}: over budget")
else()
  message("${report}")
endif()
