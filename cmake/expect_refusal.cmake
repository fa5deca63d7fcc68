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

# The '|'-separated parts of text, each handed to body(<part>) as it is (no CMake list in between,
# which would cut a part at ';').
macro(for_each_part text body)
  set(parts_rest "${text}")
  while(TRUE)
    string(FIND "${parts_rest}" "|" parts_at)
    if(parts_at EQUAL -1)
      cmake_language(CALL ${body} "${parts_rest}")
      break()
    endif()
    string(SUBSTRING "${parts_rest}" 0 ${parts_at} parts_part)
    math(EXPR parts_at "${parts_at} + 1")
    string(SUBSTRING "${parts_rest}" ${parts_at} -1 parts_rest)
    cmake_language(CALL ${body} "${parts_part}")
  endwhile()
endmacro()

set(args)
function(add_def def)
  if(NOT def STREQUAL "")
    string(REPLACE ";" "\\;" def "${def}")
    set(args "${args};-D${def}" PARENT_SCOPE)
  endif()
endfunction()
if(DEFINED DEFS)
  for_each_part("${DEFS}" add_def)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted what it had to refuse (${DEFS}):\n${output}")
endif()
# CMake wraps long messages: runs of white space are compared as one blank.
string(REGEX REPLACE "[ \t\n]+" " " flat "${output}")
function(find_piece piece)
  if(piece STREQUAL "")
    message(FATAL_ERROR "an empty piece in EXPECT: ${EXPECT}")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " piece "${piece}")
  string(FIND "${flat}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check refused without \"${piece}\" in its message:\n${output}")
  endif()
endfunction()
for_each_part("${EXPECT}" find_piece)
message(STATUS "refused as expected: ${output}")
