# Runs check_rule_table.cmake on a table that must be refused and passes only when the check
# fails with the expected words in its message.
#   cmake -DTABLE=... -DCOLUMNS=... -DMAX_ROWS=... [-DRANGES=...] -DEXPECT=<regex> -P expect_check_failure.cmake
set(args -DTABLE=${TABLE} -DCOLUMNS=${COLUMNS} -DMAX_ROWS=${MAX_ROWS})
if(DEFINED RANGES)
  list(APPEND args -DRANGES=${RANGES})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_DIR}/check_rule_table.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check accepted ${TABLE}")
endif()
# CMake wraps long messages: any run of blanks in the expectation matches any run of white space.
string(REGEX REPLACE "[ ]+" "[ \n]+" expect "${EXPECT}")
if(NOT output MATCHES "${expect}")
  message(FATAL_ERROR "the check refused ${TABLE} for another reason:\n${output}")
endif()
message(STATUS "refused as expected: ${output}")
