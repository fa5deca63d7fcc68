# Checks that the library's sources choose their run-time forms in one place, image/vx_isa.h, where the
# tests' limit reaches them, and name the file and the line of each that does not. The object check
# (check_isa_choice.cmake) sees what leaves a symbol; this one also sees a query that leaves none
# (cpuid.h's inline functions, xgetbv, inline assembly).
#   cmake -DROOT=<algo dir> "-DRULES=<folder>: <folder> ...,<folder>: ...,..." -DASKER=<file, from ROOT>
#         -P check_isa_sources.cmake
# Read: every source of ROOT itself and the library's files, those the folder-order check reads
# (../folder_order/library_files.cmake: the sources directly in ROOT/<folder> for each folder of RULES and
# every file of those folders that they include), without their comments. String literals count only
# where they are instructions (asm) or a pragma (_Pragma). Refused in every file but ASKER, which asks
# the processor for the library:
#   - an include of cpuid.h or of the C library's sys/platform/x86.h, in any folder and either spelling;
#   - a processor query: __get_cpuid*, __cpuid*, xgetbv, _xgetbv, __builtin_ia32_xgetbv,
#     __builtin_cpu_supports, __builtin_cpu_is, __builtin_cpu_init; the C library's
#     CPU_FEATURE_PRESENT, CPU_FEATURE_ACTIVE, x86_cpu_present, x86_cpu_active and
#     __x86_get_cpuid_feature_leaf; getauxval (the kernel's AT_HWCAP words: the library has no other
#     use for it);
#   - inline assembly that runs cpuid or xgetbv.
# Refused in every file: a target pragma (#pragma GCC target, #pragma clang attribute ... target, or
# either through _Pragma), whose instruction sets image/vx_isa_build.cpp would not count.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED ASKER)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DRULES=<rules> -DASKER=<file> -P check_isa_sources.cmake")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../folder_order/library_files.cmake)

fp_source_files(sources ${ROOT})
library_walk(library_sources library_includes)
list(APPEND sources ${library_sources})

set(word "[A-Za-z0-9_]")
set(not_word "[^A-Za-z0-9_]")
set(space "[ \t\n]*")
set(literal "\"([^\"\\\\]|\\\\.)*\"")
set(query_names "__get_cpuid${word}*|__cpuid${word}*|_?xgetbv|__builtin_ia32_xgetbv|__builtin_cpu_supports|__builtin_cpu_is|__builtin_cpu_init|CPU_FEATURE_(PRESENT|ACTIVE)|x86_cpu_(present|active)|__x86_get_cpuid_feature_leaf|getauxval")
set(query "${not_word}(${query_names})${not_word}")
# asm [qualifiers] ( "template" "template" ...
set(assembly "${not_word}((asm|__asm|__asm__)${space}((volatile|__volatile__|inline|goto)${space})*\\(${space}${literal}(${space}${literal})*)")
# A word of an assembly template, after a quote, a blank or an escape ("\tcpuid").
set(asks_in_assembly "(${not_word}|\\\\[a-z])(cpuid|xgetbv)(${not_word}|$)")
set(target_pragma "(GCC|clang)[ \t]+(target|attribute[^\n]*target)")
set(pragma_directive "\n([ \t]*#[ \t]*pragma[ \t]+${target_pragma}[^\n]*)")
set(pragma_operator "${not_word}(_Pragma${space}\\(${space}${literal}${space}\\))")
# The processor's own headers: cpuid.h (the compiler's) and sys/platform/x86.h (the C library's).
set(query_header "(^|/)(cpuid|platform/x86)\\.h$")
# Only a file with one of these words can break a rule: the others are not read further.
set(candidate "cpuid|xgetbv|__builtin_cpu_|CPU_FEATURE_|x86_cpu_|platform/x86|getauxval|pragma[ \t]+(GCC|clang)|_Pragma|asm")

set(asks_hint "a processor query: only ${ASKER} asks the processor, choose the form through image/vx_isa.h")
set(pragma_hint "the library's instruction sets come from its CMake options (counted by image/vx_isa_build.cpp) or from [[gnu::target]] forms chosen through image/vx_isa.h")
set(faults "")
foreach(source IN LISTS sources)
  file(READ ${source} text)
  if(NOT text MATCHES "${candidate}")
    continue()
  endif()
  file(RELATIVE_PATH shown ${ROOT} ${source})
  fp_source_code(uncommented code "${text}")
  # A line break before and after: a match at either end of the file has a character beside it. The
  # one before adds a line, taken off when the line is shown.
  set(uncommented "\n${uncommented}\n")
  set(code "\n${code}\n")
  # "<line>|pragma|<what>" or "<line>|asks|<what>".
  set(found)

  fp_source_matches(pragmas "${uncommented}" "${pragma_directive}")
  foreach(match IN LISTS pragmas)
    string(REGEX REPLACE "^([0-9]+)\\|[ \t]*" "\\1|pragma|" match "${match}")
    list(APPEND found "${match}")
  endforeach()
  fp_source_matches(operators "${uncommented}" "${pragma_operator}")
  foreach(match IN LISTS operators)
    if(match MATCHES "${target_pragma}")
      string(REGEX REPLACE "^([0-9]+)\\|" "\\1|pragma|" match "${match}")
      list(APPEND found "${match}")
    endif()
  endforeach()

  if(NOT shown STREQUAL ASKER)
    fp_include_directives(directives "${uncommented}")
    foreach(directive IN LISTS directives)
      string(REPLACE "|" ";" fields "${directive}")
      list(GET fields 2 path)
      if(path MATCHES "${query_header}")
        list(GET fields 0 line)
        list(GET fields 1 spelled)
        list(APPEND found "${line}|asks|includes ${spelled}")
      endif()
    endforeach()
    fp_source_matches(queries "${code}" "${query}")
    foreach(match IN LISTS queries)
      string(REGEX REPLACE "^([0-9]+)\\|" "\\1|asks|uses " match "${match}")
      list(APPEND found "${match}")
    endforeach()
    fp_source_matches(statements "${uncommented}" "${assembly}")
    foreach(match IN LISTS statements)
      if(match MATCHES "${asks_in_assembly}")
        set(instruction ${CMAKE_MATCH_2})
        string(REGEX MATCH "^[0-9]+" line "${match}")
        list(APPEND found "${line}|asks|runs ${instruction} in inline assembly")
      endif()
    endforeach()
  endif()

  list(SORT found COMPARE NATURAL)
  foreach(fault IN LISTS found)
    if(NOT fault MATCHES "^([0-9]+)\\|(pragma|asks)\\|(.*)$")
      message(FATAL_ERROR "run-time form check: unreadable finding '${fault}'")
    endif()
    math(EXPR line "${CMAKE_MATCH_1} - 1")
    if(CMAKE_MATCH_2 STREQUAL "pragma")
      string(APPEND faults "\n  ${shown}:${line}: ${CMAKE_MATCH_3}: ${pragma_hint}")
    else()
      string(APPEND faults "\n  ${shown}:${line}: ${CMAKE_MATCH_3}, ${asks_hint}")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "run-time forms chosen outside image/vx_isa.h:${faults}")
endif()
