# The test tier that runs on Windows: tests without GL (the GL tiers need EGL and fxhost, which
# are Linux-only), plus the Windows platform layer's own tests and a check of the DLL's import
# and export tables. Included by tests/CMakeLists.txt when building for Windows.
#
# Discovery runs when the tests run (PRE_TEST), so that building needs no Windows machine; under
# a cross build CTest starts the programs through CMAKE_CROSSCOMPILING_EMULATOR (Wine).

set(FX_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)

function(fx_windows_unit_test target)
    add_executable(${target} ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    # Some portable tests set environment variables through setenv/unsetenv.
    target_compile_options(${target} PRIVATE
        -include ${FX_TESTS_DIR}/support/windows_posix_env.h)
    target_link_libraries(${target} PRIVATE GTest::gtest_main fx_warnings)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS unit)
endfunction()

fx_windows_unit_test(fx_assembly_tests
    ${FX_TESTS_DIR}/unit/assembly_transform_test.cpp
    ${FX_TESTS_DIR}/unit/assembly_layout_test.cpp)
target_link_libraries(fx_assembly_tests PRIVATE
    fx_assembly fx_glsl_library fx_glsl_wrapper fx_glsl_meshglobus)

# The POSIX platform test reads XDG folders and is replaced here by the Windows one.
fx_windows_unit_test(fx_sdk_unit_tests
    ${FX_TESTS_DIR}/unit/sdk_params_test.cpp
    ${FX_TESTS_DIR}/unit/sdk_clock_test.cpp
    ${FX_TESTS_DIR}/unit/sdk_phase_test.cpp
    ${FX_TESTS_DIR}/unit/sdk_dispatcher_test.cpp
    ${FX_TESTS_DIR}/unit/sdk_shader_log_test.cpp
    ${FX_TESTS_DIR}/unit/sdk_defines_test.cpp
    ${PROJECT_SOURCE_DIR}/host/plugin_registration.cpp)
target_link_libraries(fx_sdk_unit_tests PRIVATE fx_meshglobus)

fx_windows_unit_test(fx_platform_windows_tests ${FX_TESTS_DIR}/unit/platform_windows_test.cpp)
target_link_libraries(fx_platform_windows_tests PRIVATE fx_platform)

# The plugin DLL: exactly the two FFGL entry points exported, only system DLLs imported.
if(TARGET QoriMeshglobus AND CMAKE_OBJDUMP)
    add_test(NAME windows_plugin_dll_tables
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP}
                     -DDLL=$<TARGET_FILE:QoriMeshglobus>
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsDll.cmake)
    set_tests_properties(windows_plugin_dll_tables PROPERTIES LABELS unit)
endif()


# The plugin DLL loaded by LoadLibrary, as a Windows host loads it.
if(TARGET QoriMeshglobus)
    fx_windows_unit_test(fx_windows_plugin_load_tests
        ${FX_TESTS_DIR}/unit/windows_plugin_load_test.cpp)
    add_dependencies(fx_windows_plugin_load_tests QoriMeshglobus)
    add_custom_command(TARGET fx_windows_plugin_load_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QoriMeshglobus>
                $<TARGET_FILE_DIR:fx_windows_plugin_load_tests>)
endif()

# Two of the validator's test plugins for Windows: one leaks a framebuffer per frame, one
# dereferences a NULL set-parameter struct. scripts/build-windows.sh runs the Windows fxhost's
# validate on them under Wine with a display: the counting of GL objects through the plugin's
# look-ups must see the leak, and the crash must be reported from the child process.
foreach(case "framebuffer_leak|2|TRB2" "null_deref|4|TRB4")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 fault)
    list(GET parts 2 id)
    set(target fx_test_rule_breaker_${name})
    add_library(${target} MODULE ${FX_TESTS_DIR}/validate/plugins/rule_breaker.cpp
                                 ${FX_TESTS_DIR}/validate/plugins/guest_plugin.cpp)
    set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                                                         ${CMAKE_BINARY_DIR}/tests/validate)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE FX_FAULT=${fault} FX_RULE_ID="${id}")
    target_link_libraries(${target} PRIVATE opengl32 fx_warnings)
endforeach()

# fxhost's crash and hang reports on Windows: the plugin that misbehaves in one chosen way (the
# Linux tests' plugin, built for Windows). Under Wine, `fxhost info` on the ones that crash,
# overflow their stack or hang when asked for their parameter's name (no GL needed) must name
# the call and the exception or the hang and exit 1, and a C++ exception the plugin throws and
# catches itself is no crash; scripts/build-windows.sh renders through the ones that fail in a
# frame or in instantiate GL on an X server.
if(TARGET fxhost)
    foreach(case "crash|1|TMB1" "hang|2|TMB2" "no_loader|3|TMB3" "info_crash|4|TMB4"
                 "info_hang|6|TMB6" "info_overflow|7|TMB7" "caught_exception|8|TMB8")
        string(REPLACE "|" ";" parts "${case}")
        list(GET parts 0 name)
        list(GET parts 1 mode)
        list(GET parts 2 id)
        set(target fxhost_test_misbehaving_${name})
        add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/tools/fxhost/tests/misbehaving_plugin.cpp)
        set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                                                             ${CMAKE_BINARY_DIR}/tests/fxhost)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_definitions(${target} PRIVATE FX_MISBEHAVE=${mode} FX_MISBEHAVE_ID="${id}")
        target_link_libraries(${target} PRIVATE fx_warnings)
    endforeach()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        string(JOIN "|" fx_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
        # name | exit code | plugin | arguments after the plugin | what it says (regular
        # expression: the report on the standard error stream, or the standard output for 0)
        set(fx_fault_cases
            "info_crash|1|info_crash||fxhost info: the plugin crashed in parameter name \\(code 5\\): exception 0xC0000005 \\(access violation\\) writing address 0x0[^0-9a-fA-F]"
            "info_overflow|1|info_overflow||fxhost info: the plugin crashed in parameter name \\(code 5\\): exception 0xC00000FD \\(stack overflow\\)"
            "info_hang|1|info_hang|--timeout|1|fxhost info: the plugin hangs: parameter name \\(code 5\\) did not return within 1 s"
            "caught_exception|0|caught_exception||Level")
        foreach(row IN LISTS fx_fault_cases)
            string(REPLACE "|" ";" parts "${row}")
            list(POP_FRONT parts name exit plugin)
            list(POP_BACK parts expected)
            list(JOIN parts "|" arguments)
            set(run "${fx_emulator}|$<TARGET_FILE:fxhost>|info|tests/fxhost/fxhost_test_misbehaving_${plugin}.dll")
            if(arguments)
                string(APPEND run "|${arguments}")
            endif()
            add_test(NAME fxhost_windows.${name}
                     COMMAND ${CMAKE_COMMAND} -D "RUN=${run}" -D "EXPECT=${expected}" -D EXIT=${exit}
                             -D WITHIN=30
                             -D DIR=${CMAKE_BINARY_DIR}
                             -P ${PROJECT_SOURCE_DIR}/tools/fxhost/tests/expect_fault.cmake)
            set_tests_properties(fxhost_windows.${name} PROPERTIES LABELS unit)
        endforeach()
    endif()
endif()
