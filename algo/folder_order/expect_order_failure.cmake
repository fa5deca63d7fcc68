# Runs check_folder_order.cmake on a tree that must be refused and passes only when the check
# fails and its message holds every expected piece.
#   cmake -DROOT=<tree> -DRULES=<rules> "-DEXPECT=<piece>|<piece>..." -P expect_order_failure.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} "-DRULES=${RULES}"
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_folder_order.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted ${ROOT}")
endif()
# CMake wraps long messages: runs of white space are compared as one blank.
string(REGEX REPLACE "[ \t\n]+" " " flat "${output}")
string(REPLACE "|" ";" pieces "${EXPECT}")
foreach(piece IN LISTS pieces)
  string(FIND "${flat}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check refused ${ROOT} without \"${piece}\" in its message:\n${output}")
  endif()
endforeach()
message(STATUS "refused as expected: ${output}")
