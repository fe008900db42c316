# cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DDLL=<plugin.dll> -P CheckWindowsDll.cmake
#
# Fails unless the plugin DLL
# - is a 64-bit Windows image,
# - exports by name exactly plugMain and SetLogCallback, undecorated: hosts look these names
#   up, and anything else exported could clash with the host or with other plugins,
# - imports only DLLs every Windows installation has: a plugin that needs a compiler's runtime
#   DLL (libstdc++, libgcc, winpthread) fails to load on a user's machine without telling why.
cmake_minimum_required(VERSION 3.25)
if(NOT OBJDUMP OR NOT DLL)
    message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DDLL=<file> -P CheckWindowsDll.cmake")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()

if(NOT listing MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${DLL} is not a 64-bit Windows image")
endif()

# Imports: "\tDLL Name: KERNEL32.dll".
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${listing}")
set(imports "")
foreach(line IN LISTS import_lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
endforeach()
set(system_dlls kernel32.dll user32.dll gdi32.dll opengl32.dll shell32.dll msvcrt.dll ucrtbase.dll)
set(foreign "")
foreach(name IN LISTS imports)
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST system_dlls OR lower MATCHES "^api-ms-win-.*\\.dll$")
        continue()
    endif()
    list(APPEND foreign "${name}")
endforeach()
if(foreign)
    message(FATAL_ERROR "${DLL} imports non-system DLLs: ${foreign} (all imports: ${imports})")
endif()

# Exports: the name table after "[Ordinal/Name Pointer] Table", lines "\t[   0] plugMain".
set(exports "")
string(FIND "${listing}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER_EQUAL 0)
    string(SUBSTRING "${listing}" ${at} -1 table)
    string(REGEX MATCHALL "\n[\t ]+\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\n[\t ]+\\[ *[0-9]+\\] " "" name "${entry}")
        string(STRIP "${name}" name)
        list(APPEND exports "${name}")
    endforeach()
endif()
list(SORT exports)
if(NOT exports STREQUAL "SetLogCallback;plugMain")
    message(FATAL_ERROR "${DLL} exports '${exports}', expected exactly plugMain and SetLogCallback")
endif()
message(STATUS "imports: ${imports}")
message(STATUS "exports: ${exports}")
