# Test and benchmark helpers shared by every component.
if(FP_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(FP_BENCH)
  find_package(benchmark REQUIRED)
endif()

# fp_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [TIMEOUT <case s>] [WHOLE_TIMEOUT <whole s>]
#              [WHOLE_SKIPS <gtest patterns...>] [CASE_COST <cost>])
# One test executable; each test case becomes one ctest entry, and <name>_whole runs the executable
# whole, every case in one process in a shuffled order. A case that leans on what an earlier case
# left behind (a setting, a global, a hook), or leaves something that breaks a later one, passes
# alone and fails there. The order comes from FP_TEST_SHUFFLE_SEED: the same seed and the same cases
# give the same order on every machine, so a failure seen in CI is seen again locally with
# `ctest -R <name>_whole` or `<name> --gtest_shuffle --gtest_random_seed=<seed>` (GoogleTest prints
# the seed first). To try other orders, configure another seed, or 0 for a new one each run.
# The test files (tests/<stem>_test.cpp) are compiled as a unity build: FP_TEST_UNITY_BATCH of them at
# a time in one translation unit, which parses GoogleTest's headers and instantiates its templates once
# for the batch (most of a test file's compile time under the sanitizers). Each keeps everything after
# its includes, helpers and TESTs alike, in the namespace named after the file (`namespace <stem>_test {`
# ... `}  // namespace <stem>_test`), so two files' helpers never meet however the batches fall (an
# unnamed namespace does not keep them apart: the batch is one file); a macro the file defines is #undef'd
# before the file ends. fp_check_test_namespaces (below) checks both. Other sources (fixtures, rigs,
# fakes that define what their headers declare, product sources) stay translation units of their own. A
# test file that cannot share a translation unit sets the source property SKIP_UNITY_BUILD_INCLUSION,
# with the reason beside it. A case's time-out is 300 s and the whole run's 1200 s unless the executable
# names longer ones: leave each room for a machine loaded twice over (CI runs beside other work). WHOLE_SKIPS
# leaves out of the whole run the cases that hold no state another case could leave or meet and take minutes
# (they still run as entries of their own). CASE_COST gives the executable's cases a cost, so that a parallel
# ctest without timings yet starts them first (an executable with a case of minutes: at the end it would run alone).
set(FP_TEST_UNITY_BATCH 8 CACHE STRING "Test files per translation unit of a test executable (0: all)")
set(FP_TEST_SHUFFLE_SEED 1 CACHE STRING
    "Seed of the shuffled order of the whole-executable test runs (1 to 99999; 0: a new seed each run)")
function(fp_add_gtest name)
  if(NOT FP_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;WHOLE_TIMEOUT;CASE_COST" "SOURCES;LIBS;WHOLE_SKIPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_WHOLE_TIMEOUT)
    set(ARG_WHOLE_TIMEOUT 1200)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FP_TEST_UNITY_BATCH})
  # Only test files join a batch: a product source compiled into a test executable stays a translation
  # unit of its own, as in the product's build, and so does a test helper source, which defines what its
  # header declares outside any file's namespace. The test files are listed for the namespace check.
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "/tests/[^/]*_test\\.cpp$")
      set_property(GLOBAL APPEND PROPERTY FP_UNITY_TEST_FILES "${name}=${path}")
    else()
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(case_properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_CASE_COST)
    list(APPEND case_properties COST ${ARG_CASE_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${case_properties})
  set(whole_filter)
  if(ARG_WHOLE_SKIPS)
    list(JOIN ARG_WHOLE_SKIPS ":" skips)
    set(whole_filter "--gtest_filter=-${skips}")
  endif()
  add_test(NAME ${name}_whole COMMAND ${name} --gtest_shuffle --gtest_random_seed=${FP_TEST_SHUFFLE_SEED} ${whole_filter})
  # The longest entries: started first by a parallel ctest that has no timings yet.
  set_tests_properties(${name}_whole PROPERTIES TIMEOUT ${ARG_WHOLE_TIMEOUT} LABELS whole COST 100)
endfunction()

# fp_check_test_namespaces(): called once, after every component. Every test file that fp_add_gtest batched is
# checked (cmake/test_namespaces/check_test_namespaces.cmake) before any test executable is built, again whenever
# one of them changes, and by the ctest entry test_files_keep_to_their_namespace; the check's own tests give it a
# file that keeps to the rule, and files that break it each one way, which it must refuse with the file, the line
# and that line as the file has it.
function(fp_check_test_namespaces)
  if(NOT FP_TESTS)
    return()
  endif()
  set(check_dir ${PROJECT_SOURCE_DIR}/cmake/test_namespaces)
  set(check ${check_dir}/check_test_namespaces.cmake)
  get_property(entries GLOBAL PROPERTY FP_UNITY_TEST_FILES)
  list(JOIN entries "\n" listing)
  # Written only when it changes, so that a configure alone does not run the check again.
  set(list_file ${CMAKE_BINARY_DIR}/unity_test_files.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listing}\n" @ONLY)
  add_test(NAME test_files_keep_to_their_namespace COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -P ${check})
  set(executables)
  set(files)
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^[^=]+" executable "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" file "${entry}")
    list(APPEND executables ${executable})
    list(APPEND files ${file})
  endforeach()
  list(REMOVE_DUPLICATES executables)
  set(stamp ${CMAKE_BINARY_DIR}/unity_test_files.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -P ${check}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${list_file} ${check}
    COMMENT "Checking that the test files keep to their namespaces"
    VERBATIM)
  add_custom_target(test_files_namespace_check DEPENDS ${stamp})
  foreach(executable IN LISTS executables)
    add_dependencies(${executable} test_files_namespace_check)
  endforeach()

  set(fixtures ${check_dir}/fixtures)
  file(WRITE ${CMAKE_BINARY_DIR}/unity_test_files_good.txt "fixture_tests=${fixtures}/good/keeps_test.cpp\n")
  add_test(NAME test_namespace_check_accepts_a_file_that_keeps_to_it
           COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_BINARY_DIR}/unity_test_files_good.txt -P ${check})
  set(strays)
  foreach(file helper_outside_test.cpp other_name_test.cpp unclosed_test.cpp tail_test.cpp bare_test.cpp
               a/twin_test.cpp b/twin_test.cpp comment_first_test.cpp macros_test.cpp)
    string(APPEND strays "fixture_tests=${fixtures}/strays/${file}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/unity_test_files_strays.txt "${strays}")
  # string(JOIN), not a list: a piece keeps its ';'.
  string(JOIN "|" expected
    "strays/helper_outside_test.cpp:4: outside namespace helper_outside_test: namespace {"
    "strays/other_name_test.cpp:4: outside namespace other_name_test: namespace other_name {"
    "strays/unclosed_test.cpp: namespace unclosed_test is not closed by a line \"} // namespace unclosed_test\""
    "strays/tail_test.cpp:10: outside namespace tail_test: struct Scene {};"
    "strays/bare_test.cpp: no namespace bare_test"
    "strays/b/twin_test.cpp: fixture_tests also holds ${fixtures}/strays/a/twin_test.cpp, so both would be namespace twin_test"
    "strays/comment_first_test.cpp:5: outside namespace comment_first_test: /* the rows */ constexpr int kRows[2] = {1, 2};  // [rows; columns]"
    # Each macro that outlives the file, by its last #define.
    "strays/macros_test.cpp:5: macro MACROS_BEFORE is not #undef'd before the end of the file: #define MACROS_BEFORE 1"
    "strays/macros_test.cpp:9: macro MACROS_INSIDE is not #undef'd before the end of the file: #  define MACROS_INSIDE(x) \\"
    "strays/macros_test.cpp:13: macro MACROS_REDEFINED is not #undef'd before the end of the file: #define MACROS_REDEFINED 2"
    "strays/macros_test.cpp:15: macro MACROS_UNDEF_FIRST is not #undef'd before the end of the file: #define MACROS_UNDEF_FIRST 3"
    "strays/macros_test.cpp:16: macro MACROS_UNDEF_IN_COMMENTS is not #undef'd before the end of the file"
    "strays/macros_test.cpp:27: macro MACROS_AFTER is not #undef'd before the end of the file: #define MACROS_AFTER 5")
  add_test(NAME test_namespace_check_refuses_strays
           COMMAND ${CMAKE_COMMAND} -DCHECK=${check} "-DDEFS=LIST=${CMAKE_BINARY_DIR}/unity_test_files_strays.txt"
                   "-DEXPECT=${expected}" -P ${PROJECT_SOURCE_DIR}/cmake/expect_refusal.cmake)
endfunction()

# fp_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
function(fp_add_benchmark name)
  if(NOT FP_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# Fuzz targets (libFuzzer). The fuzz build is a separate clang build (scripts/fuzz.sh) with
# FP_FUZZ=ON: everything it compiles gets libFuzzer's coverage instrumentation.
option(FP_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(FP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# fp_add_fuzzer(<name> SOURCES <harness...> [LIBS <targets...>] CORPUS <seed folder> [SECONDS <n>])
# With FP_FUZZ: the libFuzzer binary <build>/fuzz/<name>, <build>/fuzz/<name>.corpus naming its
# seed folder and, with SECONDS, <build>/fuzz/<name>.seconds giving its own fuzzing time (scripts/fuzz.sh
# otherwise uses its default); the target fuzz_all builds them all. Otherwise, in a test build: the ordinary
# test <name>_replay, which runs the harness once over every seed.
function(fp_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(FP_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${ARG_CORPUS}\n")
    if(ARG_SECONDS)
      file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seconds "${ARG_SECONDS}\n")
    else()
      file(REMOVE ${CMAKE_BINARY_DIR}/fuzz/${name}.seconds)
    endif()
    if(NOT TARGET fuzz_all)
      add_custom_target(fuzz_all)
    endif()
    add_dependencies(fuzz_all ${name})
  elseif(FP_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fuzz_replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()
