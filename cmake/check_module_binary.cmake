# SPDX-License-Identifier: GPL-2.0-or-later
# Checks a built Windows binary from its own headers, read with objdump: by
# default the 32-bit module, a PE DLL that imports from KERNEL32.dll and
# msvcrt.dll only (a clean Windows has no mingw runtime DLL), exports exactly
# the three entries by their plain, undecorated names, and is stripped: no
# debug sections and no symbol table (those belong in the separate .debug
# file). FORMAT names another image format (pei-x86-64), EXPORTS another list
# of entries; a program (KIND=exe) exports nothing and is no DLL.
#
#   cmake -DMODULE=path/noise-reducer.vdf -DOBJDUMP=i686-w64-mingw32-objdump -P check_module_binary.cmake
#   cmake -DMODULE=noise-reducer.exe -DKIND=exe -DFORMAT=pei-x86-64 -DOBJDUMP=... -P check_module_binary.cmake

if(NOT MODULE OR NOT OBJDUMP)
  message(FATAL_ERROR "usage: cmake -DMODULE=<module> -DOBJDUMP=<objdump> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "module not found: ${MODULE}")
endif()

set(allowed_imports KERNEL32.dll msvcrt.dll)
if(NOT DEFINED KIND)
  set(KIND dll)
endif()
if(NOT DEFINED FORMAT)
  set(FORMAT pei-i386)
endif()
if(DEFINED EXPORTS)
  set(expected_exports ${EXPORTS})
elseif(KIND STREQUAL "dll")
  set(expected_exports
    VirtualdubFilterModuleCheckVersion
    VirtualdubFilterModuleDeinit
    VirtualdubFilterModuleInit2)
else()
  set(expected_exports "")
endif()

execute_process(COMMAND "${OBJDUMP}" -f -p -h "${MODULE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed (${dump_result}): ${dump_error}")
endif()

set(problems "")

if(NOT dump MATCHES "file format ${FORMAT}\n")
  list(APPEND problems "not a ${FORMAT} image")
endif()
if(KIND STREQUAL "dll" AND NOT dump MATCHES "\n[ \t]+DLL\n")
  list(APPEND problems "the image is not marked as a DLL")
elseif(KIND STREQUAL "exe" AND dump MATCHES "\n[ \t]+DLL\n")
  list(APPEND problems "the program is marked as a DLL")
endif()

# Stripped: objdump -h names every section ("  n .name  size ..."), and -f
# flags a symbol table with HAS_SYMS.
string(REGEX MATCHALL "\n[ \t]*[0-9]+[ \t]+\\.debug[^ \t\n]*" debug_lines "${dump}")
foreach(line IN LISTS debug_lines)
  string(REGEX REPLACE "^[ \t\n]*[0-9]+[ \t]+" "" name "${line}")
  list(APPEND problems "has the debug section ${name} (the module is shipped stripped)")
endforeach()
if(dump MATCHES "flags 0x[0-9a-fA-F]+:\n[^\n]*HAS_SYMS")
  list(APPEND problems "has a symbol table (the module is shipped stripped)")
endif()

# Imports: one "DLL Name: X" line per imported library.
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imports "${name}")
endforeach()

string(REPLACE ";" ", " allowed_text "${allowed_imports}")
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  set(known FALSE)
  foreach(allowed IN LISTS allowed_imports)
    string(TOLOWER "${allowed}" allowed_lower)
    if(lower STREQUAL allowed_lower)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    list(APPEND problems "imports ${name}, which a clean Windows does not have (allowed: ${allowed_text})")
  endif()
endforeach()

# Exports: the lines "[   n] Name" of the name pointer table, which follows
# the "[Ordinal/Name Pointer] Table" heading and ends at a blank line.
set(exports "")
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_start)
if(table_start EQUAL -1)
  if(expected_exports)
    list(APPEND problems "no export name table")
  endif()
else()
  string(SUBSTRING "${dump}" ${table_start} -1 table)
  string(FIND "${table}" "\n\n" table_end)
  if(NOT table_end EQUAL -1)
    string(SUBSTRING "${table}" 0 ${table_end} table)
  endif()
  string(REGEX MATCHALL "\n[ \t]*\\[[ 0-9]+\\][^\n]*" export_lines "${table}")
  foreach(line IN LISTS export_lines)
    # Newer binutils print "+base[ n] hint" before the name; the name is the
    # last word of the line either way.
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^\\[[ 0-9]+\\][ \t]*" "" name "${line}")
    string(REGEX REPLACE "^.*[ \t]" "" name "${name}")
    list(APPEND exports "${name}")
  endforeach()
endif()

foreach(name IN LISTS exports)
  list(FIND expected_exports "${name}" at)
  if(at EQUAL -1)
    if(name MATCHES "@|^_")
      list(APPEND problems "exports the decorated name ${name} (the entries are cdecl and plain)")
    else()
      list(APPEND problems "exports ${name}, which is not one of the module's entries")
    endif()
  endif()
endforeach()
foreach(name IN LISTS expected_exports)
  list(FIND exports "${name}" at)
  if(at EQUAL -1)
    list(APPEND problems "does not export ${name}")
  endif()
endforeach()
list(LENGTH exports export_count)
list(REMOVE_DUPLICATES exports)
list(LENGTH exports unique_count)
if(NOT export_count EQUAL unique_count)
  list(APPEND problems "exports a name twice")
endif()

string(REPLACE ";" ", " import_text "${imports}")
string(REPLACE ";" ", " export_text "${exports}")
message(STATUS "${MODULE}")
message(STATUS "  imports: ${import_text}")
message(STATUS "  exports: ${export_text}")
if(problems)
  string(REPLACE ";" "\n  " problem_text "${problems}")
  message(FATAL_ERROR "the module is not fit to ship:\n  ${problem_text}")
endif()
message(STATUS "  imports, exports and stripping as they must be")
