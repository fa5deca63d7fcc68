# Reading C and C++ sources as the compiler reads them, for the build's source checks (cmake -P scripts).
#
# fp_include_directives(<out> <text>)
#   The #include, #include_next and #import directives of text, a list of "<line>|<spelled>|<path>": spelled
#   is the path with its quotes or brackets, path the text between them; a computed include (a macro in place
#   of the path) is "<line>|<operand>|". Continued lines and comments between the directive's words are read
#   as the compiler reads them; a directive inside a block comment or an #if 0 counts like any other (hand in
#   fp_source_code's text to leave comments out).
#
# fp_source_code(<uncommented> <code> <text>)
#   <uncommented>: text with every comment replaced by a blank (its line breaks kept, so lines keep their
#   numbers); <code>: that text with the contents of its string and character literals taken out too ("" and
#   '' remain). A raw string literal is read as ordinary ones.
#
# fp_source_matches(<out> <text> <regex>)
#   Every match of regex in text, a list of "<line>|<first group>": the line the first group starts on,
#   the group with ',' in place of each ';'.
#
# fp_source_files(<out> <dir>): the C and C++ sources and headers directly in dir, sorted.
#
# fp_source_patterns: the names of C and C++ sources and headers, inline parts and included tables among
# them (set by every include, for the scope that includes this file).
set(fp_source_patterns *.h *.hh *.hpp *.hxx *.inl *.inc *.ipp *.tpp *.c *.cc *.cpp *.cxx)
include_guard(GLOBAL)

# A continued line is one line for the compiler: the backslash-newline becomes a mark that still counts as
# a line when lines are numbered.
string(ASCII 1 fp_source_splice)
# White space, or block comments on one line, between a directive's words.
set(fp_source_gap "([ \t]|/\\*[^\n]*\\*/)*")

function(fp_include_directives out text)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\\\n" "${fp_source_splice}" text "${text}")
  set(gap "${fp_source_gap}")
  # A leading newline lets every directive be found as "\n#": one at the start of a line.
  set(rest "\n${text}")
  set(line 0)
  set(directives)
  while(rest MATCHES "\n${gap}#${gap}(include_next|include|import)([^\n]*)")
    set(found "${CMAKE_MATCH_0}")
    string(REPLACE "${fp_source_splice}" "" operand "${CMAKE_MATCH_4}")
    string(FIND "${rest}" "${found}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "[\n${fp_source_splice}]" breaks "${before}\n")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(REGEX MATCHALL "${fp_source_splice}" breaks_inside "${found}")
    list(LENGTH breaks_inside inside)
    string(LENGTH "${found}" length)
    math(EXPR next "${at} + ${length}")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    if(operand MATCHES "^${gap}(\"([^\"]*)\")")
      list(APPEND directives "${line}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}")
    elseif(operand MATCHES "^${gap}(<([^>]*)>)")
      list(APPEND directives "${line}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}")
    elseif(operand MATCHES "[^ \t]")
      string(STRIP "${operand}" operand)
      list(APPEND directives "${line}|${operand}|")
    endif()
    math(EXPR line "${line} + ${inside}")
  endwhile()
  set(${out} "${directives}" PARENT_SCOPE)
endfunction()

function(fp_source_code uncommented_out code_out text)
  string(REPLACE "\r" "" text "${text}")
  # The tokens go through a CMake list, which splits at ';' and keeps '[' ... ']' together: those are hidden
  # meanwhile.
  string(ASCII 2 semicolon)
  string(ASCII 3 open)
  string(ASCII 4 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  # Leftmost first: a run of plain code, a string literal, a character literal, a line comment (continued
  # by a backslash-newline), a block comment, or a lone character ('/', or a quote that opens nothing).
  string(REGEX MATCHALL
         "[^\"'/\\\\]+|\"([^\"\\\\\n]|\\\\.)*\"|'([^'\\\\\n]|\\\\.)*'|//([^\\\\\n]|\\\\.)*|/\\*([^*]|\\*+[^*/])*\\*+/|\\\\.|."
         tokens "${text}")
  set(uncommented "")
  set(code "")
  foreach(token IN LISTS tokens)
    if(token MATCHES "^(//|/\\*)")
      string(REGEX REPLACE "[^\n]+" "" breaks "${token}")
      string(APPEND uncommented " ${breaks}")
      string(APPEND code " ${breaks}")
    elseif(token MATCHES "^([\"'])..")
      set(quote "${CMAKE_MATCH_1}")
      string(APPEND uncommented "${token}")
      string(REGEX REPLACE "[^\n]+" "" breaks "${token}")
      string(APPEND code "${quote}${quote}${breaks}")
    else()
      string(APPEND uncommented "${token}")
      string(APPEND code "${token}")
    endif()
  endforeach()
  foreach(name uncommented code)
    string(REPLACE "${semicolon}" ";" ${name} "${${name}}")
    string(REPLACE "${open}" "[" ${name} "${${name}}")
    string(REPLACE "${close}" "]" ${name} "${${name}}")
  endforeach()
  set(${uncommented_out} "${uncommented}" PARENT_SCOPE)
  set(${code_out} "${code}" PARENT_SCOPE)
endfunction()

function(fp_source_matches out text regex)
  set(rest "${text}")
  set(line 1)
  set(found)
  while(rest MATCHES "${regex}")
    set(group "${CMAKE_MATCH_1}")
    string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
    string(FIND "${CMAKE_MATCH_0}" "${group}" group_at)
    math(EXPR group_at "${at} + ${group_at}")
    string(SUBSTRING "${rest}" 0 ${group_at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks count)
    math(EXPR line "${line} + ${count}")
    string(REPLACE ";" "," listed "${group}")
    list(APPEND found "${line}|${listed}")
    # On from the group's second character: the next match may begin inside this one.
    math(EXPR group_at "${group_at} + 1")
    string(SUBSTRING "${rest}" ${group_at} -1 rest)
    if(group MATCHES "^\n")
      math(EXPR line "${line} + 1")
    endif()
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(fp_source_files out dir)
  list(TRANSFORM fp_source_patterns PREPEND ${dir}/ OUTPUT_VARIABLE patterns)
  file(GLOB files LIST_DIRECTORIES false ${patterns})
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
