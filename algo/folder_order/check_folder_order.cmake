# Checks that the library's files include only the folders below their own.
#   cmake -DROOT=<algo dir> "-DRULES=<folder>: <folder it may include> ...,<folder>: ...,..." -P check_folder_order.cmake
# RULES names every folder of the library with the folders its files may include (a folder may
# always include itself). Every ROOT/<folder>/*.h and *.cpp is read (tests/, fuzz/ and the other
# subfolders are not: only the library's own files); a line #include "<x>/..." where <x> is a
# folder of RULES that the including folder may not use fails the check, naming the file, the line
# and the folder. Includes of anything that is not a folder of RULES (system headers, generated
# tables) are not looked at.
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED ROOT OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DRULES=<rules> -P check_folder_order.cmake")
endif()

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

set(faults)
foreach(folder IN LISTS folders)
  file(GLOB sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(READ ${source} text)
    # A leading newline lets every include be found as "\n#include": one at the start of a line.
    set(rest "\n${text}")
    set(line 0)
    while(rest MATCHES "\n[ \t]*#[ \t]*include[ \t]*\"([a-z_0-9]+)/")
      set(used ${CMAKE_MATCH_1})
      set(found "${CMAKE_MATCH_0}")
      string(FIND "${rest}" "${found}" at)
      string(SUBSTRING "${rest}" 0 ${at} before)
      string(REGEX MATCHALL "\n" newlines "${before}\n")
      list(LENGTH newlines count)
      math(EXPR line "${line} + ${count}")
      string(LENGTH "${found}" length)
      math(EXPR next "${at} + ${length}")
      string(SUBSTRING "${rest}" ${next} -1 rest)
      if(used IN_LIST folders AND NOT used IN_LIST allowed_${folder})
        file(RELATIVE_PATH shown ${ROOT} ${source})
        list(JOIN allowed_${folder} "/, " may)
        list(APPEND faults "${shown}:${line}: includes \"${used}/...\": ${folder}/ may include only ${may}/, not ${used}/")
      endif()
    endwhile()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "the algorithm library's folders include upwards (order and rules: "
                      "algo/CMakeLists.txt, veltalgo_folders):\n  ${shown}")
endif()
