# Runs `fxhost validate PLUGIN ARGS` (or another command: -DCOMMAND=bench) and checks its exit
# code and output (standard output and error together).
# -DFXHOST= -DPLUGIN= -DARGS="space separated" -DEXPECT_EXIT= -DEXPECT=regex
# [-DEXPECT_ALSO="regex@@regex..."]: more patterns that must each match, in any order
string(REPLACE " " ";" args "${ARGS}")
if(NOT COMMAND)
    set(COMMAND validate)
endif()
execute_process(COMMAND ${FXHOST} ${COMMAND} ${PLUGIN} ${args} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc STREQUAL EXPECT_EXIT)
    message(FATAL_ERROR "fxhost ${COMMAND} exited with ${rc}, expected ${EXPECT_EXIT}\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
    message(FATAL_ERROR "output does not match:\n  ${EXPECT}\nstandard error:\n${err}")
endif()
string(REPLACE "@@" ";" also "${EXPECT_ALSO}")
foreach(pattern IN LISTS also)
    if(NOT "${out}${err}" MATCHES "${pattern}")
        message(FATAL_ERROR "output does not match:\n  ${pattern}\nstandard error:\n${err}")
    endif()
endforeach()
