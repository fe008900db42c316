# Host habits and the state contract as hosts rely on it (Linux: the test plugin links GL).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()
find_package(Threads REQUIRED)

# A guest that resets the bindings it touched to the defaults, as SDK-built plugins do, and
# trusts every frame record; once more writing colour above alpha into the host's window
# (framebuffer 0); once more with a thread that outlives the library's unload; once more with
# the host's time sent to GL as a 32-bit float; once more with an event of a parameter it does
# not have.
foreach(case "resetting_guest|0" "resetting_guest_straight_in_window|1"
             "resetting_guest_thread_outlives_unload|2" "resetting_guest_time_as_float|3"
             "resetting_guest_event_of_no_parameter|4")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 fault)
    fx_test_guest(fx_test_${name} resetting_guest.cpp DEFINITIONS FX_GUEST_FAULT=${fault}
                  LIBRARIES OpenGL::OpenGL Threads::Threads)
    add_dependencies(fx_rule_breakers fx_test_${name})
endforeach()

# Handed default state it hands default state back, so it passes; handed the host's own state
# (unit 5 active, the input bound on unit 0) it resets it, and lying records make GL report
# errors: robustness findings only.
fx_validate_test(NAME resetting_guest PLUGIN $<TARGET_FILE:fx_test_resetting_guest> EXIT 0
                 ARGS --level 3 ${seed}
                 EXPECT "habits +pass.*PASS: 7 of 7 groups passed.*\nrobustness findings[^\n]*\n.*habits \\[gl-error\\] GL_INVALID_OPERATION left pending after process frame \\(17\\) on an instance \\(texture name never made\\).*habits \\[state\\] host's own texture unit 0: [1-9][0-9]* -> 0 not given back after process frame \\(17\\) on an instance \\(host state: the input texture left bound on unit 0\\).*habits \\[state\\] host's own active texture: 33989 -> 33984 not given back")
# The frame record says 0 and the host's window is bound: what the guest drew there is judged.
fx_validate_test(NAME straight_colour_in_window
                 PLUGIN $<TARGET_FILE:fx_test_resetting_guest_straight_in_window>
                 EXIT 1 ARGS --level 1 ${seed} --group habits
                 EXPECT "habits +FAIL.*\\[output\\] [^\n]* in 1024 of 1024 pixels after process frame \\(17\\) at 128x8 \\(the host's window, framebuffer 0\\)")
# Hosts scan a folder by loading each file, asking for its plugin information and unloading it:
# the thread left running then crashes the host.
fx_validate_test(NAME thread_outlives_unload
                 PLUGIN $<TARGET_FILE:fx_test_resetting_guest_thread_outlives_unload>
                 EXIT 1 ARGS --level 1 ${seed} --group habits EXPECT "habits +FAIL.*\\[crash\\]")
# The uninitialised time of the first frames (-6.3e66) turns its picture NaN: a host sends it, so
# that is a contract failure; a time that is not a number or infinite, which no host sends, shows
# the same as a robustness finding.
set(time_as_float $<TARGET_FILE:fx_test_resetting_guest_time_as_float>)
fx_validate_test(NAME huge_negative_time PLUGIN ${time_as_float} EXIT 1
                 ARGS --level 1 ${seed} --group habits
                 EXPECT "habits +FAIL.*\\[output\\] NaN or infinity in [0-9]+ of 1024 pixels after process frame \\(17\\) at 128x8 \\(first frames, time not yet set\\)")
fx_validate_test(NAME time_not_a_number PLUGIN ${time_as_float} EXIT 1
                 ARGS --level 3 ${seed} --group habits
                 EXPECT "\nrobustness findings[^\n]*\n.*habits \\[output\\] NaN or infinity in [0-9]+ of 1024 pixels after process frame \\(17\\) at 128x8 \\(after a set-time of nan s\\)")
# Hosts poll parameter events after a frame and apply each: one naming no parameter is a fault.
fx_validate_test(NAME event_of_no_parameter
                 PLUGIN $<TARGET_FILE:fx_test_resetting_guest_event_of_no_parameter> EXIT 1
                 ARGS --level 1 ${seed} --group habits
                 EXPECT "habits +FAIL.*\\[protocol\\] parameter events \\(46\\) name parameter 5 of 1")

# Our plugin keeps the contract, and no host state changes its pictures: the habits' host-state
# probes find the default-state picture every time. With FX_DEMO_CLOCK set it animates by the
# host's clock, so its pictures repeat exactly however busy the machine is.
if(TARGET QoriMeshglobus)
    fx_validate_test(NAME meshglobus_host_habits PLUGIN $<TARGET_FILE:QoriMeshglobus> EXIT 0
                     ARGS --level 5 --seed 1 --group habits
                     EXPECT "habits +pass.*\nPASS: 1 of 1 groups passed;[^\n]*, no contract failures, no robustness findings")
    set_tests_properties(validate.meshglobus_host_habits PROPERTIES ENVIRONMENT "FX_DEMO_CLOCK=1")
endif()
