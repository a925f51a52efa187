# SPDX-License-Identifier: GPL-2.0-or-later
# Fails unless the plug-in's dynamic symbol table defines every frei0r entry
# a filter must have and nothing else.
#   cmake -DPLUGIN=noise-reducer.so -DNM=nm -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
    OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${PLUGIN}: ${problem}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
set(required f0r_init f0r_deinit f0r_get_plugin_info f0r_get_param_info f0r_construct f0r_destruct
    f0r_set_param_value f0r_get_param_value f0r_update)
foreach(name IN LISTS required)
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "${PLUGIN} does not export ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name MATCHES "^f0r_")
    message(FATAL_ERROR "${PLUGIN} exports ${name}; only the f0r_* entries may leave it")
  endif()
endforeach()
list(LENGTH exported count)
message(STATUS "${PLUGIN} exports ${count} symbols, all f0r_*: ${exported}")
