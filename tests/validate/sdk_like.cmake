# Guests that behave as plugins in the field do, and what `fxhost validate` must make of them:
# a plugin built the way public SDK plugins are (NULL structs followed, values taken as in range,
# bindings reset to 0) passes, its out-of-contract crashes and wrong answers listed as robustness
# findings; straight colour passes from an old source and fails from an effect; a mixer may fail
# a frame with fewer than two inputs; a value stored in steps is no fault.
fx_test_guest(fx_test_sdk_like sdk_like.cpp LIBRARIES OpenGL::OpenGL)
foreach(case "straight_source|1" "straight_effect|2" "mixer_two_inputs|3" "stepped_parameter|4"
             "drifting_parameter|5" "straight_source_api23|6" "source_above_one|7")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 variant)
    fx_test_guest(fx_test_${name} conventions.cpp DEFINITIONS FX_VARIANT=${variant}
                  LIBRARIES OpenGL::OpenGL)
endforeach()

set(sdk $<TARGET_FILE:fx_test_sdk_like>)
# In contract the SDK-like guest is a good one. (The habits group hands over odd host state the
# guest resets to defaults instead of restoring: that is judged in the whole-run case below.)
fx_validate_test(NAME sdk_like_in_contract PLUGIN ${sdk} EXIT 0
                 ARGS --level 1 ${seed} --group protocol --group parameters --group sizes
                      --group contexts --group threads --group resources
                 EXPECT "protocol +pass.*parameters +pass.*sizes +pass.*PASS: 6 of 6 groups passed")
fx_validate_test(NAME sdk_like_every_group PLUGIN ${sdk} EXIT 0 ARGS --level 1 ${seed}
                 EXPECT "PASS: 7 of 7 groups passed")
# Out of contract it crashes at a NULL range query, a NULL input array and a stale id, and
# answers wrongly past its lists; every one a robustness finding, the verdict still PASS.
fx_validate_test(NAME sdk_like_robustness PLUGIN ${sdk} EXIT 0
                 ARGS --level 3 ${seed} --group protocol --group parameters
                 EXPECT "protocol +pass.*parameters +pass.*PASS"
                 ALSO "[Rr]obustness" "#[0-9]+ parameter range \\(41\\) NULL struct\n"
                      "#[0-9]+ process frame \\(17\\) on an instance 1 input, NULL input array\n"
                      "#[0-9]+ [a-z ]+ \\([0-9]+\\) on an instance a stale instance id\n"
                      "option label 3 of parameter Style: string not terminated within 255"
                      "set parameter \\(8\\) with an index out of range did not fail"
                      "negative colour in [0-9]+ of [0-9]+ pixels"
                      "colour above alpha \\(not premultiplied\\)")

fx_validate_test(NAME straight_colour_source PLUGIN $<TARGET_FILE:fx_test_straight_source>
                 EXIT 0 ARGS --level 3 ${seed} EXPECT "PASS: 7 of 7 groups passed")
fx_validate_test(NAME straight_colour_source_json
                 PLUGIN $<TARGET_FILE:fx_test_straight_source> EXIT 0
                 ARGS --level 1 ${seed} --json --group parameters
                 EXPECT "\"type\": \"source\".*\"passed\": true")
fx_validate_test(NAME straight_colour_effect PLUGIN $<TARGET_FILE:fx_test_straight_effect>
                 EXIT 1 ARGS --level 1 ${seed} --group parameters
                 EXPECT "parameters +FAIL.*\\[output\\] colour above alpha \\(not premultiplied\\) in 1024 of 1024 pixels after process frame \\(17\\)")
fx_validate_test(NAME straight_colour_effect_json PLUGIN $<TARGET_FILE:fx_test_straight_effect>
                 EXIT 1 ARGS --level 1 ${seed} --json --group parameters
                 EXPECT "\"passed\": false.*\"check\": \"output\", \"message\": \"colour above alpha")
# From API 2.3 a source draws premultiplied colour too; before it, straight colour stays in 0..1.
fx_validate_test(NAME straight_colour_source_api23
                 PLUGIN $<TARGET_FILE:fx_test_straight_source_api23> EXIT 1
                 ARGS --level 1 ${seed} --group parameters
                 EXPECT "\\[output\\] colour above alpha \\(not premultiplied\\) in 1024 of 1024 pixels")
fx_validate_test(NAME straight_colour_above_one PLUGIN $<TARGET_FILE:fx_test_source_above_one>
                 EXIT 1 ARGS --level 1 ${seed} --group parameters
                 EXPECT "\\[output\\] colour above 1 \\(straight colour of a source\\) in 1024 of 1024 pixels")
fx_validate_test(NAME mixer_needs_both_inputs PLUGIN $<TARGET_FILE:fx_test_mixer_two_inputs>
                 EXIT 0 ARGS --level 3 ${seed} EXPECT "PASS: 7 of 7 groups passed")
fx_validate_test(NAME parameter_stored_in_steps PLUGIN $<TARGET_FILE:fx_test_stepped_parameter>
                 EXIT 0 ARGS --level 3 ${seed} EXPECT "PASS: 7 of 7 groups passed")
fx_validate_test(NAME parameter_drifting PLUGIN $<TARGET_FILE:fx_test_drifting_parameter>
                 EXIT 1 ARGS --level 1 ${seed} --group parameters
                 EXPECT "\\[parameters\\] Gain set to [0-9.e-]+ reads back [0-9.e-]+, set to that [0-9.e-]+: not a stable value")

# fxhost render writes a straight-colour source's frames as it drew them, and an effect's
# (premultiplied) colour un-premultiplied: the same drawn bytes, two conventions.
add_test(NAME render.straight_colour_written_as_drawn
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/straight_png_test.sh $<TARGET_FILE:fxhost>
                 $<TARGET_FILE:fx_test_straight_source> $<TARGET_FILE:fx_test_straight_effect>
                 ${CMAKE_CURRENT_BINARY_DIR}/straight_png)
set_tests_properties(render.straight_colour_written_as_drawn PROPERTIES LABELS abi)
