# Checks that the library's files include only the folders below their own.
#   cmake -DROOT=<algo dir> "-DRULES=<folder>: <folder it may include> ...,<folder>: ...,..." -P check_folder_order.cmake
# RULES names every folder of the library with the folders its files may include (a folder may
# always include itself). Every source file directly in ROOT/<folder> is read (tests/, fuzz/ and the
# other subfolders are not: only the library's own files). Each #include, #include_next or #import
# directive is resolved as the compiler could resolve it, and the check fails, naming the file, the
# line, the spelling and the folder, when one resolution lands in a folder of RULES that the
# including folder may not use, or in any other folder of ROOT (benchmarks, test helpers: folders
# that are not the library's and build on it). A spelling is resolved
#   - against the including file's folder (the quoted form's first place to look), against ROOT (the
#     library's include directory) and against every folder above ROOT (an include directory there
#     reaches the library through its folder name: "algo/front/...", "../../algo/front/..."), with
#     "." and ".." taken lexically, whether the path is quoted or in angle brackets;
#   - and, when it names no file beside the including one, against each folder of ROOT: a file found
#     there is reached through any include directory that points into that folder.
# A header directly in ROOT (one the whole library shares) reaches the folders its own includes
# reach, so a folder that includes it reaches them too.
# Spellings that reach no folder of ROOT (system headers, generated tables) are not looked at. A
# computed include (a macro in place of the path) is refused: the check cannot tell where it leads.
# Continued lines and comments between the directive's words are read as the compiler reads them;
# a directive inside a block comment or an #if 0 counts like any other.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FpSourceText.cmake)
if(NOT DEFINED ROOT OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DRULES=<rules> -P check_folder_order.cmake")
endif()
cmake_path(ABSOLUTE_PATH ROOT NORMALIZE)
string(REGEX REPLACE "/$" "" ROOT "${ROOT}")

string(REPLACE "," ";" rule_list "${RULES}")
set(folders)
foreach(rule IN LISTS rule_list)
  if(NOT rule MATCHES "^[ ]*([a-z_0-9]+)[ ]*:(.*)$")
    message(FATAL_ERROR "folder order: bad rule '${rule}' (want '<folder>: <folder> ...')")
  endif()
  set(folder ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  list(APPEND folders ${folder})
  set(allowed_${folder} ${folder} ${allowed})
endforeach()

# The other folders of ROOT: not the library's, so none of its files may include them.
file(GLOB children LIST_DIRECTORIES true ${ROOT}/*)
set(outside_folders)
foreach(child IN LISTS children)
  get_filename_component(name ${child} NAME)
  if(IS_DIRECTORY ${child} AND NOT name IN_LIST folders)
    list(APPEND outside_folders ${name})
  endif()
endforeach()
list(SORT outside_folders)

# The include directories a spelling is resolved against besides the including file's folder:
# ROOT and every folder above it.
set(outer_bases ${ROOT})
set(dir ${ROOT})
while(TRUE)
  cmake_path(GET dir PARENT_PATH parent)
  if(parent STREQUAL dir OR parent STREQUAL "")
    break()
  endif()
  list(APPEND outer_bases ${parent})
  set(dir ${parent})
endwhile()

# The folder of ROOT (of RULES or another) that absolute, normalised path lies in, or "" for none.
function(folder_of out path)
  set(result "")
  string(LENGTH "${ROOT}/" root_length)
  string(LENGTH "${path}" length)
  if(length GREATER root_length)
    string(SUBSTRING "${path}" 0 ${root_length} head)
    if(head STREQUAL "${ROOT}/")
      string(SUBSTRING "${path}" ${root_length} -1 rest)
      if(rest MATCHES "^([^/]+)/")
        if(CMAKE_MATCH_1 IN_LIST folders OR CMAKE_MATCH_1 IN_LIST outside_folders)
          set(result ${CMAKE_MATCH_1})
        endif()
      endif()
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The include directives of source (fp_include_directives).
function(read_directives out source)
  file(READ ${source} text)
  fp_include_directives(directives "${text}")
  set(${out} "${directives}" PARENT_SCOPE)
endfunction()

# The folders of ROOT that path (the text between the quotes or brackets) may reach from a file in
# dir (ROOT/<folder>, or ROOT for a file of the root). A file directly in ROOT (a header the whole
# library shares) reaches what its own includes reach.
function(reached_folders out dir path)
  set(reached)
  set(landed)
  foreach(base IN ITEMS ${dir} ${outer_bases})
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE at)
    folder_of(hit "${at}")
    if(hit)
      list(APPEND reached ${hit})
    endif()
    list(APPEND landed "${at}")
  endforeach()
  cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE beside)
  if(NOT EXISTS "${beside}")
    foreach(other IN LISTS folders outside_folders)
      cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${ROOT}/${other} NORMALIZE OUTPUT_VARIABLE at)
      folder_of(hit "${at}")
      if(hit STREQUAL other AND EXISTS "${at}")
        list(APPEND reached ${other})
      endif()
    endforeach()
  endif()
  foreach(at IN LISTS landed)
    cmake_path(GET at PARENT_PATH parent)
    if(parent STREQUAL ROOT AND EXISTS "${at}" AND NOT IS_DIRECTORY "${at}")
      root_file_reach(through "${at}")
      list(APPEND reached ${through})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reached)
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# The folders a file of the root reaches through its includes, each root file read once (a cycle
# among root files ends at the file being read).
function(root_file_reach out file)
  string(MAKE_C_IDENTIFIER "${file}" key)
  get_property(known GLOBAL PROPERTY folder_order_${key} SET)
  if(known)
    get_property(reach GLOBAL PROPERTY folder_order_${key})
    set(${out} "${reach}" PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY folder_order_${key} "")
  read_directives(directives ${file})
  set(reach)
  foreach(directive IN LISTS directives)
    string(REPLACE "|" ";" fields "${directive}")
    list(GET fields 2 path)
    if(NOT path STREQUAL "")
      reached_folders(hit ${ROOT} "${path}")
      list(APPEND reach ${hit})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY folder_order_${key} "${reach}")
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

set(faults)
foreach(folder IN LISTS folders)
  fp_source_files(sources ${ROOT}/${folder})
  list(JOIN allowed_${folder} "/, " may)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown ${ROOT} ${source})
    read_directives(directives ${source})
    foreach(directive IN LISTS directives)
      string(REPLACE "|" ";" fields "${directive}")
      list(GET fields 0 line)
      list(GET fields 1 spelled)
      list(GET fields 2 path)
      if(path STREQUAL "")
        list(APPEND faults "${shown}:${line}: includes ${spelled}, a computed include: the check cannot tell which folder it reaches")
        continue()
      endif()
      reached_folders(reached ${ROOT}/${folder} "${path}")
      foreach(used IN LISTS reached)
        if(used IN_LIST outside_folders)
          list(APPEND faults "${shown}:${line}: includes ${spelled}, which reaches ${used}/, a folder that is not the library's: ${folder}/ may include only ${may}/")
        elseif(NOT used IN_LIST allowed_${folder})
          list(APPEND faults "${shown}:${line}: includes ${spelled}, which reaches ${used}/: ${folder}/ may include only ${may}/, not ${used}/")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "the algorithm library's files include folders theirs may not use (order and rules: "
                      "algo/CMakeLists.txt, veltalgo_folders):\n  ${shown}")
endif()
