# Runs one fxhost command on a misbehaving plugin and checks what a user sees: exit code 1, a
# line of the standard error stream matching EXPECT, and (with WITHIN) an end before WITHIN
# seconds, so that a hang is reported by fxhost and not ended by the test's timeout. With
# EXIT=0 the run must succeed instead (the plugin did nothing wrong) and EXPECT is looked for
# on the standard output.
#
#   cmake -D "RUN=program|arg|..." -D "EXPECT=regex" [-D EXIT=code] [-D WITHIN=seconds]
#         [-D DIR=folder] -P expect_fault.cmake
# RUN is separated by "|" (the Windows build puts its emulator, Wine, in front); DIR is the
# working folder (Wine reaches relative paths through it).
cmake_minimum_required(VERSION 3.25)

if(NOT RUN OR NOT EXPECT)
    message(FATAL_ERROR "expect fault: RUN and EXPECT are needed")
endif()
string(REPLACE "|" ";" command "${RUN}")
if(NOT DEFINED EXIT OR EXIT STREQUAL "")
    set(EXIT 1)
endif()
if(NOT DIR)
    set(DIR "${CMAKE_CURRENT_BINARY_DIR}")
endif()
string(TIMESTAMP start "%s")
execute_process(COMMAND ${command} WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
string(TIMESTAMP end "%s")
math(EXPR took "${end} - ${start}")

set(problems "")
if(NOT rc STREQUAL "${EXIT}")
    list(APPEND problems "exit ${rc}, expected ${EXIT}")
endif()
if(EXIT STREQUAL "0")
    string(REGEX MATCH "${EXPECT}" found "${out}")
else()
    string(REGEX MATCH "${EXPECT}" found "${err}")
endif()
if(found STREQUAL "")
    list(APPEND problems "no line matching: ${EXPECT}")
endif()
if(WITHIN AND took GREATER_EQUAL WITHIN)
    list(APPEND problems "took ${took} s, expected under ${WITHIN} s")
endif()
if(problems)
    list(JOIN problems "; " text)
    message(FATAL_ERROR "expect fault: ${text}\nstandard error:\n${err}\nstandard output:\n${out}")
endif()
message(STATUS "expect fault: ok: ${found}")
