# GL objects are counted however a plugin reaches GL, and memory growth is judged after warm-up.
# The GLEW test plugins load GL as public SDK plugins on Linux do (GLEW from Debian).
find_package(GLEW REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
foreach(case "leaker|1|TGL1" "churner|2|TGL2" "warm_pool|3|TGL3" "growing_pool|4|TGL4"
             "create_leaker|5|TGL5")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 mode)
    list(GET parts 2 id)
    fx_test_guest(fx_test_glew_${name} glew_leaker.cpp
                  DEFINITIONS FX_GLEW_MODE=${mode} FX_GLEW_ID="${id}"
                  LIBRARIES GLEW::GLEW OpenGL::GL)
endforeach()

# glewInit answers GLEW_OK in fxhost's EGL context, with no X display: the GLEW plugins make no
# instance otherwise, so each test of them shows it; `fxhost render` shows it alone.
add_test(NAME validate.glew_init_ok_render
         COMMAND $<TARGET_FILE:fxhost> render $<TARGET_FILE:fx_test_glew_churner> --source figure
                 --frames 2 --size 16x16 --quiet --out ${CMAKE_CURRENT_BINARY_DIR}/glew_render -y)
set_tests_properties(validate.glew_init_ok_render PROPERTIES LABELS abi
                     PASS_REGULAR_EXPRESSION "^wrote 2 frames[^\n]*\n$")

# Each kind the plugin leaks through GLEW's entry points is named.
fx_validate_test(NAME glew_leaks_each_kind PLUGIN $<TARGET_FILE:fx_test_glew_leaker> EXIT 1
                 ARGS --level 1 ${seed}
                 EXPECT "resources +FAIL.*\\[gl-objects\\] [1-9][0-9]* framebuffer\\(s\\) made by the plugin still alive.*\\[gl-objects\\] [1-9][0-9]* buffer\\(s\\) made by the plugin still alive.*\\[gl-objects\\] [1-9][0-9]* vertex array\\(s\\) made by the plugin still alive.*\\[gl-objects\\] [1-9][0-9]* shader\\(s\\) made by the plugin still alive")
fx_validate_test(NAME glew_leaks_each_kind_json PLUGIN $<TARGET_FILE:fx_test_glew_leaker> EXIT 1
                 ARGS --level 1 ${seed} --json --group resources
                 EXPECT "^{\"plugin\": .*\"passed\": false.*\"name\": \"resources\", \"passed\": false.*\"message\": \"[1-9][0-9]* framebuffer\\(s\\) made by the plugin still alive.*\"message\": \"[1-9][0-9]* buffer\\(s\\) made.*\"message\": \"[1-9][0-9]* vertex array\\(s\\) made.*\"message\": \"[1-9][0-9]* shader\\(s\\) made")
# Objects made with GL 4.5's glCreate* (the validator's context is 4.5 on Mesa) are counted as
# their glGen* twins are: in the validator and in the bench.
fx_validate_test(NAME glew_create_leaks_each_kind PLUGIN $<TARGET_FILE:fx_test_glew_create_leaker>
                 EXIT 1 ARGS --level 1 ${seed} --group resources
                 EXPECT "resources +FAIL.*\\[gl-objects\\] [1-9][0-9]* texture\\(s\\) made by the plugin still alive.*\\[gl-objects\\] [1-9][0-9]* framebuffer\\(s\\) made by the plugin still alive.*\\[gl-objects\\] [1-9][0-9]* buffer\\(s\\) made by the plugin still alive")
fx_bench_test(NAME counts_a_glew_create_guest PLUGIN $<TARGET_FILE:fx_test_glew_create_leaker>
              ARGS --size 16x16 --frames 4 --quiet --json
              EXPECT "gl_objects_per_frame.: 3[.]0000")
# 2 framebuffers + 2 renderbuffers + 2 textures made (and deleted) per frame.
fx_bench_test(NAME counts_a_glew_guest PLUGIN $<TARGET_FILE:fx_test_glew_churner>
              ARGS --size 16x16 --frames 4 --quiet --json
              EXPECT "gl_objects_per_frame.: 6[.]0000")
fx_bench_test(NAME counts_a_glew_guest_text PLUGIN $<TARGET_FILE:fx_test_glew_churner>
              ARGS --size 16x16 --frames 4 --quiet
              EXPECT "${bench_row} +6[.]00 ")
# A pool that fills during warm-up and is flat after is no growth; one that grows on is found
# (the sanitizers' allocators do not say how much heap is in use).
fx_validate_test(NAME pool_filled_in_warm_up PLUGIN $<TARGET_FILE:fx_test_glew_warm_pool> EXIT 0
                 ARGS --level 1 ${seed} --group resources EXPECT "resources +pass")
if(NOT FX_SANITIZE)
    fx_validate_test(NAME pool_growing_steadily PLUGIN $<TARGET_FILE:fx_test_glew_growing_pool>
                     EXIT 1 ARGS --level 1 ${seed} --group resources
                     EXPECT "resources +FAIL.*\\[memory\\] memory grew by [0-9]+ KiB over the last")
endif()
add_subdirectory(watch)
