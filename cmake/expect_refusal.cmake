# Runs a check script on an input it must refuse, and passes only when the check fails with every
# expected piece in its message: the tests of the build's own checks.
#   cmake -DCHECK=<script> "-DDEFS=<name>=<value>|<name>=<value>..." "-DEXPECT=<piece>|<piece>..."
#         -P expect_refusal.cmake
# DEFS are handed to the check as -D<name>=<value>. A piece is taken whole, ';' and brackets
# included: the message must hold the refused line as the file has it.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED CHECK OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "usage: cmake -DCHECK=<script> -DDEFS=... -DEXPECT=... -P expect_refusal.cmake")
endif()

# The '|'-separated parts of text as <prefix>_count and <prefix>_0, <prefix>_1, ..., each as it is (no
# CMake list in between, which would cut a part at ';').
function(split_parts prefix text)
  set(count 0)
  set(rest "${text}")
  while(TRUE)
    string(FIND "${rest}" "|" at)
    if(at EQUAL -1)
      set(${prefix}_${count} "${rest}" PARENT_SCOPE)
      math(EXPR count "${count} + 1")
      break()
    endif()
    string(SUBSTRING "${rest}" 0 ${at} part)
    set(${prefix}_${count} "${part}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

set(args)
if(DEFINED DEFS)
  split_parts(def "${DEFS}")
  math(EXPR last "${def_count} - 1")
  foreach(i RANGE ${last})
    if(NOT def_${i} STREQUAL "")
      string(REPLACE ";" "\\;" escaped "${def_${i}}")
      list(APPEND args "-D${escaped}")
    endif()
  endforeach()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted what it had to refuse (${DEFS}):\n${output}")
endif()
# CMake wraps long messages: runs of white space are compared as one blank.
string(REGEX REPLACE "[ \t\n]+" " " flat "${output}")
split_parts(piece "${EXPECT}")
math(EXPR last "${piece_count} - 1")
foreach(i RANGE ${last})
  if(piece_${i} STREQUAL "")
    message(FATAL_ERROR "an empty piece in EXPECT: ${EXPECT}")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " piece "${piece_${i}}")
  string(FIND "${flat}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check refused without \"${piece}\" in its message:\n${output}")
  endif()
endforeach()
message(STATUS "refused as expected: ${output}")
