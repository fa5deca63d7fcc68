# Checks that the algorithm library chooses its run-time forms in one place (image/vx_isa.h), where
# the tests' limit reaches them: no object file but the one allowed asks the processor itself
# (__builtin_cpu_supports and __builtin_cpu_is refer to __cpu_model, __cpu_features2 and
# __cpu_indicator_init; the C library's CPU_FEATURE_ACTIVE and CPU_FEATURE_PRESENT of
# sys/platform/x86.h to __x86_get_cpuid_feature_leaf; the kernel's AT_HWCAP words come through
# getauxval, which the library has no other use for), and no object file holds an indirect function
# (target_clones and ifunc are chosen by the loader, past any switch). The sources are checked too
# (check_isa_sources.cmake, at configure and build time): that check names the file and the line, and
# sees the queries that leave no symbol (cpuid.h's inline functions, xgetbv, inline assembly).
#   cmake -DNM=<nm> -DARCHIVE=<static library> -DASKER=<object file name that may ask> -P check_isa_choice.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED NM OR NOT DEFINED ARCHIVE OR NOT DEFINED ASKER)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DARCHIVE=<archive> -DASKER=<object> -P check_isa_choice.cmake")
endif()
execute_process(COMMAND ${NM} -A ${ARCHIVE} RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${ARCHIVE}:\n${errors}")
endif()

string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(faults)
foreach(line IN LISTS lines)
  # <archive>:<member>:<value or blanks> <type> <symbol>
  if(NOT line MATCHES "^[^:]*:([^:]+):[0-9a-fA-F ]* ([A-Za-z?]) (.+)$")
    continue()
  endif()
  set(member ${CMAKE_MATCH_1})
  set(type ${CMAKE_MATCH_2})
  set(symbol ${CMAKE_MATCH_3})
  if(type STREQUAL "i")
    list(APPEND faults "${member}: holds ${symbol}, an indirect function (target_clones or ifunc): choose the form through image/vx_isa.h")
  elseif(symbol MATCHES "^(__cpu_(model|features2|indicator_init)|__x86_get_cpuid_feature_leaf|getauxval)$" AND NOT member STREQUAL ASKER)
    list(APPEND faults "${member}: asks the processor itself (${symbol}): ask through image/vx_isa.h")
  endif()
endforeach()
list(REMOVE_DUPLICATES faults)

if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "run-time forms chosen outside image/vx_isa.h:\n  ${shown}")
endif()
