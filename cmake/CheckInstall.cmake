# cmake -DBUILD_DIR=<build> -DPREFIX=<empty scratch folder> -DEXPECTED=<relative paths> \
#       -P CheckInstall.cmake
#
# Installs the plugin component of a build into PREFIX (emptied first) and fails unless exactly
# the EXPECTED files (relative to PREFIX, ';'-separated) were installed.
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD_DIR OR NOT PREFIX OR NOT EXPECTED)
    message(FATAL_ERROR "usage: -DBUILD_DIR=... -DPREFIX=... -DEXPECTED=... -P CheckInstall.cmake")
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component plugin
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
list(SORT EXPECTED)
if(NOT installed STREQUAL EXPECTED)
    message(FATAL_ERROR "installed '${installed}', expected '${EXPECTED}'")
endif()
message(STATUS "installed: ${installed}")
