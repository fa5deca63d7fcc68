# Runs fpeval on two fingers (impressions 2-3 enrolled, 4 probed) at 80 x 128 and checks that it
# completes, prints its tables and writes the scores and the DET data. It runs from a working directory outside the
# source tree and names the prints by their path from the source tree's root (PRINTS_FROM_ROOT), as bench/README.md's
# commands do.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
# The fixed-pattern runs are left out (--pattern-strength 0): they repeat the guard's runs on other windows.
execute_process(COMMAND ${PROGRAM} ${PRINTS_FROM_ROOT} --sizes 80x128 --enroll 2-3 --probe 4 --shifted 8 --out ${OUT}
                        --timing-folder - --pattern-strength 0
                WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fpeval failed (${rc}):\n${out}\n${err}")
endif()
foreach(expected "== 80x128" "failures to enroll" "rank-1" "EER" "FNMR at FMR 1e-3" "ZeroFMR" "popcount limit"
                 "SIFT peer" "different fingers" "search (rotations" ">= 50%" "could not be placed"
                 "alignment failed" "sequential use" "impression 4" "one place in two impressions"
                 "guard off" "comparisons the guard lowered" "walk / floor, per touch: none")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fpeval output lacks \"${expected}\":\n${out}")
  endif()
endforeach()
foreach(file scores.csv det.dat det.gp det-overlap50.dat det-overlap50.gp)
  if(NOT EXISTS ${OUT}/${file})
    message(FATAL_ERROR "fpeval did not write ${file}")
  endif()
endforeach()
file(STRINGS ${OUT}/scores.csv rows)
list(LENGTH rows count)
# Header + per method: every probe window (up to 9) against both fingers.
if(count LESS 5)
  message(FATAL_ERROR "scores.csv holds ${count} lines:\n${rows}")
endif()
# Every run and method is there, and each genuine pair carries its overlap (a share or "alignment failed").
foreach(kind ",fair,identify\\+verify,ours," ",fair,identify\\+verify,orb," ",fair,identify\\+verify,sift," ",guard-off,"
             ",sequential,")
  string(REGEX MATCH "${kind}" found "${rows}")
  if(NOT found)
    message(FATAL_ERROR "scores.csv lacks rows of ${kind}")
  endif()
endforeach()
foreach(row IN LISTS rows)
  if(row MATCHES ",genuine,[0-9]+,[a-z]*,$")
    message(FATAL_ERROR "a genuine pair without its overlap: ${row}")
  endif()
endforeach()
list(GET rows 0 header)
if(NOT header STREQUAL "size,run,protocol,method,probe_finger,impression,window,x,y,gallery_finger,label,score,decision,overlap")
  message(FATAL_ERROR "scores.csv header: ${header}")
endif()
# The overlays of the fits the alignment accepted.
string(REGEX MATCH "the ([0-9]+) accepted fits drawn" drawn "${out}")
file(GLOB overlays ${OUT}/alignment/*-onto-*.png)
list(LENGTH overlays overlayCount)
if(NOT drawn OR NOT overlayCount EQUAL CMAKE_MATCH_1)
  message(FATAL_ERROR "fpeval drew ${overlayCount} overlays; its output says: ${drawn}")
endif()
# A timing folder that cannot be read stops the run before anything is written (the set itself found from here), and
# the message names both places it was looked for.
execute_process(COMMAND ${PROGRAM} ${PRINTS_FROM_ROOT} --timing-folder nowhere --out ${OUT}/no-timing
                WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(FIND "${err}" "at ${OUT}/nowhere (from the working directory) and at ${ROOT}/nowhere (from the source tree's root)"
       places)
if(rc EQUAL 0 OR NOT err MATCHES "timing folder: cannot read folder nowhere" OR places EQUAL -1
   OR EXISTS ${OUT}/no-timing)
  message(FATAL_ERROR "a missing timing folder did not stop the run, naming where it looked (${rc}): ${err}")
endif()
# A bad option is refused with a message and writes nothing.
execute_process(COMMAND ${PROGRAM} ${PRINTS_FROM_ROOT} --sizes 80x300 --out ${OUT}/bad RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "bad value for --sizes" OR EXISTS ${OUT}/bad)
  message(FATAL_ERROR "a bad size was not refused (${rc}): ${err}")
endif()
# --help prints the usage on standard output and succeeds, writing nothing.
execute_process(COMMAND ${PROGRAM} --help --out ${OUT}/help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: fpeval" OR NOT err STREQUAL "" OR EXISTS ${OUT}/help)
  message(FATAL_ERROR "--help did not print the usage and succeed (${rc}):\n${out}\n${err}")
endif()
