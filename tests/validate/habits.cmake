# Host habits and the state contract as hosts rely on it (Linux: the test plugin links GL).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

# A guest that resets the bindings it touched to the defaults, as SDK-built plugins do, and
# trusts every frame record; once more writing colour above alpha into the host's window
# (framebuffer 0).
foreach(case "resetting_guest|0" "resetting_guest_straight_in_window|1")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 fault)
    set(target fx_test_${name})
    add_library(${target} MODULE plugins/resetting_guest.cpp)
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${target} PRIVATE FX_GUEST_FAULT=${fault})
    target_link_libraries(${target} PRIVATE OpenGL::OpenGL fx_warnings)
    add_dependencies(fx_rule_breakers ${target})
endforeach()

# Handed default state it hands default state back, so it passes; handed the host's own state
# (unit 5 active) it resets it, and lying records make GL report errors: robustness findings
# only.
fx_validate_test(NAME resetting_guest PLUGIN $<TARGET_FILE:fx_test_resetting_guest> EXIT 0
                 ARGS --level 3 ${seed}
                 EXPECT "habits +pass.*robustness \\[state\\] host's own active texture: 33989 -> 33984 not given back.*robustness \\[gl-error\\] GL_INVALID_OPERATION left pending after process frame \\(17\\) on an instance \\(texture name never made\\).*PASS: 7 of 7 groups passed")
# The frame record says 0 and the host's window is bound: what the guest drew there is judged.
fx_validate_test(NAME straight_colour_in_window
                 PLUGIN $<TARGET_FILE:fx_test_resetting_guest_straight_in_window>
                 EXIT 1 ARGS --level 1 ${seed} --group habits
                 EXPECT "habits +FAIL.*\\[output\\] [^\n]* in 1024 of 1024 pixels after process frame \\(17\\) at 128x8 \\(the host's window, framebuffer 0\\)")
