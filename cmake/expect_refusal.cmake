# Runs a check script on an input it must refuse, and passes only when the check fails with every
# expected piece in its message: the tests of the build's own checks.
#   cmake -DCHECK=<script> "-DDEFS=<name>=<value>|<name>=<value>..." "-DEXPECT=<piece>|<piece>..."
#         -P expect_refusal.cmake
# DEFS are handed to the check as -D<name>=<value>.
if(NOT DEFINED CHECK OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "usage: cmake -DCHECK=<script> -DDEFS=... -DEXPECT=... -P expect_refusal.cmake")
endif()
string(REPLACE "|" ";" defs "${DEFS}")
set(args)
foreach(def IN LISTS defs)
  list(APPEND args "-D${def}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted what it had to refuse (${DEFS}):\n${output}")
endif()
# CMake wraps long messages: runs of white space are compared as one blank.
string(REGEX REPLACE "[ \t\n]+" " " flat "${output}")
string(REPLACE "|" ";" pieces "${EXPECT}")
foreach(piece IN LISTS pieces)
  string(FIND "${flat}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check refused without \"${piece}\" in its message:\n${output}")
  endif()
endforeach()
message(STATUS "refused as expected: ${output}")
