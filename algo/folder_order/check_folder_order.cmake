# Checks that the library's files include only the folders below their own.
#   cmake -DROOT=<algo dir> "-DRULES=<folder>: <folder it may include> ...,<folder>: ...,..."
#         [-DDEPFILE=<file> -DSTAMP=<output>] -P check_folder_order.cmake
# RULES names every folder of the library with the folders its files may include (a folder may
# always include itself). The files read are the library's (library_files.cmake): every source directly
# in ROOT/<folder>, and every file of a folder, at any depth and of any name, that the library includes
# (a .inl, a header under fuzz/); the subfolders' other files (tests, fuzzers) are not read. Each
# #include, #include_next or #import directive is resolved as the compiler could resolve it
# (library_files.cmake), and the check fails, naming the file, the line, the spelling and the folder,
# when one resolution lands in a folder of RULES that the including file's folder may not use, or in
# any other folder of ROOT (benchmarks, test helpers: folders that are not the library's and build on
# it). A file in a subfolder is held to the folder it lies in, its spellings resolved from where it lies.
# Spellings that reach no folder of ROOT (system headers, generated tables) are not looked at. A
# computed include (a macro in place of the path) is refused: the check cannot tell where it leads.
# Continued lines and comments between the directive's words are read as the compiler reads them;
# a directive inside a block comment or an #if 0 counts like any other.
# With DEPFILE, the files read are written there as what STAMP depends on (a build-time run's depfile).
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/library_files.cmake)

library_walk(files includes)
set(faults)
foreach(include IN LISTS includes)
  string(REPLACE "|" ";" fields "${include}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 spelled)
  list(GET fields 3 reached)
  file(RELATIVE_PATH shown ${ROOT} ${file})
  if(reached STREQUAL "?")
    list(APPEND faults "${shown}:${line}: includes ${spelled}, a computed include: the check cannot tell which folder it reaches")
    continue()
  endif()
  library_folder_of(folder ${file})
  list(JOIN allowed_${folder} "/, " may)
  string(REPLACE "," ";" reached "${reached}")
  foreach(used IN LISTS reached)
    if(used IN_LIST outside_folders)
      list(APPEND faults "${shown}:${line}: includes ${spelled}, which reaches ${used}/, a folder that is not the library's: ${folder}/ may include only ${may}/")
    elseif(NOT used IN_LIST allowed_${folder})
      list(APPEND faults "${shown}:${line}: includes ${spelled}, which reaches ${used}/: ${folder}/ may include only ${may}/, not ${used}/")
    endif()
  endforeach()
endforeach()

if(DEFINED DEPFILE)
  list(TRANSFORM files REPLACE " " "\\\\ ")
  list(JOIN files " \\\n  " shown)
  file(WRITE ${DEPFILE} "${STAMP}: \\\n  ${shown}\n")
endif()

if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "the algorithm library's files include folders theirs may not use (order and rules: "
                      "algo/CMakeLists.txt, veltalgo_folders):\n  ${shown}")
endif()
