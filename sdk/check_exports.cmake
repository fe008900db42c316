# cmake -DNM=<nm> -DPLUGIN=<file> -P check_exports.cmake
# Fails unless the plugin's dynamic symbol table defines exactly plugMain and SetLogCallback:
# anything else exported could clash with the host or another plugin loaded next to it.
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "SetLogCallback;plugMain")
    message(FATAL_ERROR "exported symbols: '${names}', expected exactly plugMain and SetLogCallback")
endif()
message(STATUS "exports: ${names}")
