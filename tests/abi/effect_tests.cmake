# The effect end to end through the binary interface: the output stage through a probe effect
# that switches on echoes, pre and memory, and the Meshglobus picture against its formulas.

# The probe effect and its variants: a tiny pre budget, a blit that cannot compile, no picture
# targets (so the shared pool cannot give a scaled target).
fx_add_ffgl_plugin(fx_test_output_probe SOURCES plugins/output_probe.cpp LIBRARIES fx_framework)
fx_add_ffgl_plugin(fx_test_output_probe_small_pre SOURCES plugins/output_probe.cpp
                   LIBRARIES fx_framework)
target_compile_definitions(fx_test_output_probe_small_pre PRIVATE FX_PROBE_PRE_BUDGET=100.0
                           FX_PROBE_ID="TOU2")
fx_add_ffgl_plugin(fx_test_output_probe_broken_blit SOURCES plugins/output_probe.cpp
                   LIBRARIES fx_framework)
target_compile_definitions(fx_test_output_probe_broken_blit PRIVATE FX_PROBE_BROKEN_BLIT=1
                           FX_PROBE_ID="TOU3")
fx_add_ffgl_plugin(fx_test_output_probe_no_pictures SOURCES plugins/output_probe.cpp
                   LIBRARIES fx_framework)
target_compile_definitions(fx_test_output_probe_no_pictures PRIVATE FX_PROBE_FAIL_PICTURES=1
                           FX_PROBE_ID="TOU4")
set(fx_output_probes fx_test_output_probe fx_test_output_probe_small_pre
    fx_test_output_probe_broken_blit fx_test_output_probe_no_pictures)

function(fx_effect_test target)
    add_executable(${target} ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${target} PRIVATE
        FX_PLUGIN_PATH="$<TARGET_FILE:QoriMeshglobus>"
        FX_OUTPUT_PROBE_PATH="$<TARGET_FILE:fx_test_output_probe>"
        FX_OUTPUT_PROBE_SMALL_PRE_PATH="$<TARGET_FILE:fx_test_output_probe_small_pre>"
        FX_OUTPUT_PROBE_BROKEN_BLIT_PATH="$<TARGET_FILE:fx_test_output_probe_broken_blit>"
        FX_OUTPUT_PROBE_NO_PICTURES_PATH="$<TARGET_FILE:fx_test_output_probe_no_pictures>")
    target_link_libraries(${target} PRIVATE fxhost_core GTest::gtest_main fx_warnings)
    add_dependencies(${target} QoriMeshglobus ${fx_output_probes})
endfunction()

fx_effect_test(fx_abi_effect_output_tests effect_output_test.cpp)
gtest_discover_tests(fx_abi_effect_output_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS abi)

# Pictures whose formulas use `time` follow the host's clock: their own executable, run with
# the host-clock switch set (it is read once per process).
fx_effect_test(fx_abi_effect_meshglobus_tests effect_meshglobus_test.cpp)
gtest_discover_tests(fx_abi_effect_meshglobus_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS abi ENVIRONMENT "FX_DEMO_CLOCK=1")

# Debris in the real frame: its frames follow the host's clock too.
fx_effect_test(fx_abi_effect_debris_tests effect_debris_test.cpp)
gtest_discover_tests(fx_abi_effect_debris_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS abi ENVIRONMENT "FX_DEMO_CLOCK=1")
