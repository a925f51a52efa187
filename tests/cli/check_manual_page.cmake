# SPDX-License-Identifier: GPL-2.0-or-later
# Keeps the manual page in step with the tool: every option that
# `noise-reducer --help` lists has an entry (a .TP tag) under the page's
# OPTIONS, and every entry there is an option --help lists.
#
#   cmake -DTOOL=path/noise-reducer -DPAGE=docs/noise-reducer.1.in [-DEMULATOR=qemu-aarch64] -P check_manual_page.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT TOOL OR NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DTOOL=<tool> -DPAGE=<manual page> [-DEMULATOR=<program>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(option_word "--?[A-Za-z0-9][A-Za-z0-9-]*")

# --help: each line that begins, after its indent, with an option and goes on
# with more of them separated by ", " ("  -q, --quiet   ..."), up to the
# examples, whose continued command lines may begin with an ffmpeg option.
execute_process(COMMAND ${EMULATOR} "${TOOL}" --help
  OUTPUT_VARIABLE help ERROR_VARIABLE help_error RESULT_VARIABLE help_result)
if(NOT help_result EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${help_result}): ${help_error}")
endif()
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
set(help_options "")
foreach(line IN LISTS help_lines)
  if(line MATCHES "^examples?:")
    break()
  endif()
  if(line MATCHES "^[ \t]+(${option_word}(, ${option_word})*)([ \t=]|$)")
    string(REGEX MATCHALL "${option_word}" words "${CMAKE_MATCH_1}")
    list(APPEND help_options ${words})
  endif()
endforeach()
if(NOT help_options)
  message(FATAL_ERROR "found no options in the output of ${TOOL} --help:\n${help}")
endif()

# The page: the line after each .TP between ".SH OPTIONS" and the next .SH;
# in roff a dash is written \-.
file(STRINGS "${PAGE}" page_lines)
set(page_options "")
set(in_options FALSE)
set(tag_next FALSE)
foreach(line IN LISTS page_lines)
  if(line MATCHES "^\\.SH")
    set(in_options FALSE)
    if(line MATCHES "^\\.SH +\"?OPTIONS\"?$")
      set(in_options TRUE)
    endif()
  elseif(in_options AND line MATCHES "^\\.TP")
    set(tag_next TRUE)
  elseif(tag_next AND NOT line MATCHES "^\\.\\\\\"")
    set(tag_next FALSE)
    string(REPLACE "\\-" "-" tag "${line}")
    string(REGEX MATCHALL "[ \"]${option_word}" words "${tag}")
    foreach(word IN LISTS words)
      string(REGEX REPLACE "^[ \"]" "" word "${word}")
      list(APPEND page_options "${word}")
    endforeach()
  endif()
endforeach()
if(NOT page_options)
  message(FATAL_ERROR "found no option entries under OPTIONS in ${PAGE}")
endif()

list(REMOVE_DUPLICATES help_options)
list(REMOVE_DUPLICATES page_options)
set(problems "")
foreach(option IN LISTS help_options)
  if(NOT option IN_LIST page_options)
    list(APPEND problems "${option}: listed by --help, but has no entry under OPTIONS in the manual page")
  endif()
endforeach()
foreach(option IN LISTS page_options)
  if(NOT option IN_LIST help_options)
    list(APPEND problems "${option}: has an entry in the manual page, but --help does not list it")
  endif()
endforeach()
string(REPLACE ";" " " help_text "${help_options}")
message(STATUS "options in --help and in the manual page: ${help_text}")
if(problems)
  string(REPLACE ";" "\n  " problem_text "${problems}")
  message(FATAL_ERROR "the manual page ${PAGE} and --help disagree:\n  ${problem_text}")
endif()
