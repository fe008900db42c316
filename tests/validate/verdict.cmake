# The verdict and what ends a group: contract failures decide it, robustness findings only with
# --strict; a probe that crashes ends its own process and the group goes on in a fresh one; an
# exception out of plugMain and a call that never returns are named; a fault that repeats is
# folded with its count. The frame-fault plugins link GL, so these are Linux tests.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(case "throws|1|TFF1" "hangs|2|TFF2" "texture_leak|3|TFF3" "sloppy|4|TFF4"
                 "thread_throws|5|TFF5" "probe_hangs|6|TFF6" "probe_throws|7|TFF7")
        string(REPLACE "|" ";" parts "${case}")
        list(GET parts 0 name)
        list(GET parts 1 fault)
        list(GET parts 2 id)
        fx_test_guest(fx_test_frame_fault_${name} frame_fault.cpp
                      DEFINITIONS FX_FAULT=${fault} FX_RULE_ID="${id}" LIBRARIES OpenGL::OpenGL)
    endforeach()
endif()

# A crash is a signal, or under AddressSanitizer (which handles the signal itself) its report and
# exit code.
set(crashed "the (plugin crashed the host process \\(signal 11, SIGSEGV|host process ended with exit code [1-9][0-9]* before the group finished)")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # An exception out of plugMain is named with its type and text; the threaded group stops its
    # other thread before it ends.
    fx_validate_test(NAME exception_from_a_frame PLUGIN $<TARGET_FILE:fx_test_frame_fault_throws>
                     EXIT 1 ARGS --level 1 --seed 7 --group habits --group threads
                     EXPECT "habits +FAIL.*threads +FAIL.*FAIL: 0 of 2 groups.*\n  habits \\[exception\\] process frame \\(17\\) on an instance threw std::runtime_error: .frame fault: the input went away.\n.*\n  threads \\[exception\\] process frame \\(17\\) on an instance threw std::runtime_error")
    fx_validate_test(NAME exception_from_a_frame_json
                     PLUGIN $<TARGET_FILE:fx_test_frame_fault_throws> EXIT 1
                     ARGS --level 1 --seed 7 --group habits --json
                     EXPECT "^{.*\"passed\": false.*\"contract_failures\": 1,.*\"failures\": \\[{\"check\": \"exception\", \"message\": \"process frame \\(17\\) on an instance threw std::runtime_error: ..frame fault: the input went away..\"")
    # An exception nothing can catch (on the plugin's own thread) ends the process: named all
    # the same.
    fx_validate_test(NAME exception_on_a_plugin_thread
                     PLUGIN $<TARGET_FILE:fx_test_frame_fault_thread_throws> EXIT 1
                     ARGS --level 1 --seed 7 --group habits
                     EXPECT "habits +FAIL.*\\[exception\\] the plugin threw std::logic_error: .frame fault: a worker gave up. and nothing caught it \\(signal 6, SIGABRT[^\n]*\n[^\n]*\n(        #[^\n]*\n)*        #[0-9]+ process frame \\(17\\)")
    # A frame that never returns: found at level 1 (the steady run reaches frame 100), by the
    # per-call watchdog, with the call named and the timeout in the reproduce line.
    fx_validate_test(NAME hang_at_frame_100 PLUGIN $<TARGET_FILE:fx_test_frame_fault_hangs>
                     EXIT 1 ARGS --level 1 --seed 7 --timeout 3
                     EXPECT "threads +pass.*resources +FAIL +[0-9]+ calls +99 frames.*FAIL: 6 of 7 groups.*\n  resources \\[hang\\] process frame \\(17\\) on an instance [^\n]* did not return within 3 s\n[^\n]*first at call #([0-9]+);.*\n        #\\1 process frame \\(17\\).*reproduce: fxhost validate [^\n]* --group resources --timeout 3\n")
    fx_validate_test(NAME hang_at_frame_100_json PLUGIN $<TARGET_FILE:fx_test_frame_fault_hangs>
                     EXIT 1 ARGS --level 1 --seed 7 --timeout 3 --group resources --json
                     EXPECT "\"timeout\": 3,.*\"frames\": 99,.*\"failures\": \\[{\"check\": \"hang\", \"message\": \"process frame \\(17\\) on an instance [^\"]* did not return within 3 s\"")
    # A texture leaked and another unit left active in every one of the 180 frames: each
    # fault once, with its count.
    fx_validate_test(NAME leak_and_unit_folded PLUGIN $<TARGET_FILE:fx_test_frame_fault_texture_leak>
                     EXIT 1 ARGS --level 1 --seed 7 --group resources
                     EXPECT "resources +FAIL +[0-9]+ calls +180 frames[^\n]* 182 contract failures \\(3 kinds\\).*contract failures: state 180, gl-objects 2 in 2 kinds\n  resources \\[state\\] active texture: 33984 -> 3398[5-9] after process frame \\(17\\) on an instance\n      180 times, first at call #[0-9]+;.*\\[gl-objects\\] 60 GL objects created over the last 60 steady-state frames.*\\[gl-objects\\] 180 texture\\(s\\) made by the plugin still alive")
    fx_validate_test(NAME leak_and_unit_folded_json
                     PLUGIN $<TARGET_FILE:fx_test_frame_fault_texture_leak> EXIT 1
                     ARGS --level 1 --seed 7 --group resources --json
                     EXPECT "\"failures\": \\[{\"check\": \"state\", \"message\": \"active texture: 33984 -> 3398[5-9] after process frame \\(17\\) on an instance\", \"occurrences\": 180,.*{\"check\": \"gl-objects\", \"message\": \"180 texture\\(s\\) made by the plugin still alive")
    # A probe that crashes ends its own process; the group goes on in a fresh one, finds what
    # comes after, and what came before is reported once. The journal names every code it logs.
    fx_validate_test(NAME probe_crash_goes_on PLUGIN $<TARGET_FILE:fx_test_frame_fault_sloppy>
                     EXIT 1 ARGS --level 3 --seed 7 --group protocol
                     EXPECT "protocol +FAIL[^\n]*2 contract failures \\(1 kind\\)  [0-9]+ robustness findings \\([0-9]+ kinds\\)  \\(went on in a fresh process after 2 probes ended theirs\\)\n.*\\[protocol\\] unassigned code 24 answered 0x00000000 instead of failure\n      2 times,.*\nrobustness findings[^\n]*crash 2 in 2 kinds[^\n]*\n  protocol \\[crash\\] probe set parameter \\(8\\) on an instance with a NULL struct: ${crashed}[^\n]*\n[^\n]*\n(        #[^\n]*\n)*        #[0-9]+ thumbnail \\(42\\) NULL struct\n        #[0-9]+ file extension \\(44\\) NULL struct\n        #[0-9]+ set parameter \\(8\\) on an instance NULL struct\n      reproduce:.*\\[protocol\\] set parameter \\(8\\) with an index out of range did not fail")
    fx_validate_test(NAME probe_crash_goes_on_json
                     PLUGIN $<TARGET_FILE:fx_test_frame_fault_sloppy> EXIT 1
                     ARGS --level 3 --seed 7 --group protocol --json
                     EXPECT "\"processes\": 3,.*\"robustness\": \\[{\"check\": \"crash\", \"message\": \"probe set parameter \\(8\\) on an instance with a NULL struct: ${crashed}")
    # A probe that hangs ends its own process too; one that throws ends only itself. Either way
    # the group goes on (and finds nothing else: the plugin is otherwise sound).
    fx_validate_test(NAME probe_hang_goes_on PLUGIN $<TARGET_FILE:fx_test_frame_fault_probe_hangs>
                     EXIT 0 ARGS --level 3 --seed 7 --group protocol --timeout 1
                     EXPECT "protocol +pass[^\n]*\\(went on in a fresh process after 2 probes ended theirs\\)\nPASS: 1 of 1 groups passed; [^\n]*no contract failures, 2 robustness findings.*\\[hang\\] probe set parameter \\(8\\) on an instance with a NULL struct: set parameter \\(8\\) on an instance NULL struct did not return within 1 s\n")
    fx_validate_test(NAME probe_throw_goes_on
                     PLUGIN $<TARGET_FILE:fx_test_frame_fault_probe_throws> EXIT 0
                     ARGS --level 3 --seed 7 --group protocol --json
                     EXPECT "\"passed\": true.*\"processes\": 1,.*\"failures\": \\[\\], \"robustness\": \\[{\"check\": \"exception\", \"message\": \"set parameter \\(8\\) on an instance threw std::invalid_argument: ..no value to set.. \\(probe set parameter \\(8\\) on an instance with a NULL struct\\)\"")
endif()

# Robustness findings alone: the run passes and lists them; --strict makes them fail it.
fx_validate_test(NAME robustness_only_passes
                 PLUGIN $<TARGET_FILE:fx_test_rule_breaker_null_deref> EXIT 0
                 ARGS --level 3 --seed 7 --group protocol --group parameters
                 EXPECT "protocol +pass.*parameters +pass.*PASS: 2 of 2 groups passed; [^\n]*no contract failures, 2 robustness findings \\(2 kinds\\),.*\nrobustness findings.*\\[crash\\] probe set parameter \\(8\\) on an instance with a NULL struct: ${crashed}")
fx_validate_test(NAME robustness_fails_when_strict
                 PLUGIN $<TARGET_FILE:fx_test_rule_breaker_null_deref> EXIT 1
                 ARGS --level 3 --seed 7 --group protocol --group parameters --strict
                 EXPECT "protocol +FAIL.*parameters +pass.*FAIL: 1 of 2 groups passed.*\\(counted: --strict\\).*reproduce: [^\n]* --group protocol --timeout 10 --strict\n")
