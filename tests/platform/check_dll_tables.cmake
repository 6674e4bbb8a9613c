# Reads qortech64.dll's export and import tables with objdump -p:
# exactly the three entry points are exported, undecorated, and every
# imported DLL is a Windows system DLL (the run-time libraries are linked in).
# Usage: cmake -DOBJDUMP=... -DNM=... -DDLL=... -DIMPLIB=... -P check_dll_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${rc})")
endif()

set(expected QorTechCreateProcess QorTechDestroyProcess QorTechEnumProcesses)
# Square brackets would confuse CMake's list splitting.
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")

# Exports: the name table follows "[Ordinal/Name Pointer] Table" up to a blank line.
string(FIND "${dump}" "<Ordinal/Name Pointer> Table" at)
if(at LESS 0)
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(SUBSTRING "${dump}" ${at} -1 rest)
string(REGEX MATCH "Table\n([^\n]+\n)*" names "${rest}")
string(REGEX MATCHALL "> [^\n]+" names "${names}")
set(exports)
foreach(n IN LISTS names)
  string(SUBSTRING "${n}" 2 -1 n)
  string(STRIP "${n}" n)
  list(APPEND exports "${n}")
endforeach()
list(SORT exports)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports are [${exports}], expected exactly [${expected}]")
endif()
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ qortech64.dll\n")
  message(FATAL_ERROR "the export table does not name the DLL qortech64.dll")
endif()

# Imports: Windows system DLLs only. ole32 serves the echo reference's
# CoCreateInstance and CoTaskMemFree; the DMO runtime (msdmo) must not be
# imported, since its media-type functions are looked up by name at run time
# so that a system without them still loads the DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(system_dll "^(kernel32|ntdll|msvcrt|ucrtbase|user32|advapi32|ole32|oleaut32|shell32|ws2_32|bcrypt|winmm|avrt|mfplat|version|api-ms-win-[a-z0-9-]+)\\.dll$")
set(seen)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(lower STREQUAL "msdmo.dll")
    message(FATAL_ERROR "${DLL} imports msdmo.dll; its media-type functions are to be looked up at run time")
  endif()
  if(NOT lower MATCHES "${system_dll}")
    message(FATAL_ERROR "${DLL} imports ${dll}, which is not a Windows system DLL")
  endif()
  list(APPEND seen "${dll}")
endforeach()
if(NOT seen)
  message(FATAL_ERROR "no import table found in ${DLL}")
endif()

# The import library offers the same three functions.
execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${IMPLIB} failed (${rc})")
endif()
string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" imps "${symbols}")
list(REMOVE_DUPLICATES imps)
list(TRANSFORM imps REPLACE "^__imp_" "")
list(SORT imps)
if(NOT imps STREQUAL expected)
  message(FATAL_ERROR "import library offers [${imps}], expected [${expected}]")
endif()

message(STATUS "exports: ${exports}")
message(STATUS "imports: ${seen}")
