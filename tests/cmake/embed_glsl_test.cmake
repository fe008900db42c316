# The GLSL embedding step (cmake/EmbedGlslRun.cmake) on small sources: include lines are
# replaced by their pieces between line markers, everything else is embedded byte for byte, and
# a piece that is not declared, or that takes in another, stops the build with the place named.
#   cmake -D SCRIPT=<EmbedGlslRun.cmake> -D WORK=<scratch folder> -P embed_glsl_test.cmake
cmake_minimum_required(VERSION 3.25)

# Each failed expectation is reported; the script fails at the end if any did.
function(expect_equal actual expected what)
    if(NOT actual STREQUAL expected)
        message(SEND_ERROR "FAILED: ${what}\n--- got:\n${actual}\n--- expected:\n${expected}")
    endif()
endfunction()
function(expect_contains text part what)
    string(FIND "${text}" "${part}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "FAILED: ${what}: '${part}' not in:\n${text}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src/pieces")
file(WRITE "${WORK}/src/pieces/shared.glsl" "// shared\nfloat twice(float x) { return 2.0 * x; }\n")
file(WRITE "${WORK}/src/pieces/nested.glsl" "#include \"shared.glsl\"\n")
file(WRITE "${WORK}/src/plain.glsl" "#version 410 core\nuniform float a[2]; // #include \"x\"\n\\n;\n")
file(WRITE "${WORK}/src/two.glsl"
     "#version 410 core\n#include \"pieces/shared.glsl\"\nfloat b;\n#include  \"pieces/shared.glsl\"  \nvoid main() {}")
file(WRITE "${WORK}/src/undeclared.glsl" "#version 410 core\n\nfloat c;\n#include \"nowhere.glsl\"\n")
file(WRITE "${WORK}/src/nesting.glsl" "#version 410 core\n#include \"pieces/nested.glsl\"\n")

# Runs the step on one source; `result` gets its exit code, `log` what it printed.
function(embed source pieces result log)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -D "OUT=${WORK}/out/embedded.h" -D "NS=test"
                -D "GLSL_DIR=${WORK}/out/glsl" -D "ROOT=${WORK}"
                -D "PAIRS=kText=${WORK}/src/${source}" -D "PIECES=${pieces}" -P "${SCRIPT}"
        RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out)
    set(${result} "${code}" PARENT_SCOPE)
    set(${log} "${out}${err}" PARENT_SCOPE)
endfunction()

set(shared "${WORK}/src/pieces/shared.glsl")
set(nested "${WORK}/src/pieces/nested.glsl")

# No include line (one inside a comment does not count): the text as it stands.
embed(plain.glsl "${shared}" code log)
expect_equal("${code}" 0 "plain source embeds: ${log}")
file(READ "${WORK}/src/plain.glsl" source)
file(READ "${WORK}/out/glsl/plain.glsl" copy)
expect_equal("${copy}" "${source}" "plain source unchanged")
file(READ "${WORK}/out/embedded.h" header)
expect_contains("${header}" "kText[] = R\"fxglsl(${source})fxglsl\";" "the header holds the text")
expect_contains("${header}" "kTextFile[] = \"src/plain.glsl\";" "the header names the file")
expect_contains("${header}" "kTextFiles[] = {\"src/plain.glsl\"};" "the file is piece 0")

# Two includes, the second with spaces around its name and no final line break in the file:
# each piece behind its own marker, and the file's next line numbered as in the file.
embed(two.glsl "${nested};${shared}" code log)
expect_equal("${code}" 0 "two includes embed: ${log}")
file(READ "${WORK}/out/glsl/two.glsl" copy)
set(piece "// shared\nfloat twice(float x) { return 2.0 * x; }\n")
set(expected "#version 410 core\n#line 100001 1\n${piece}#line 3 0\nfloat b;\n")
string(APPEND expected "#line 200001 2\n${piece}#line 5 0\nvoid main() {}")
expect_equal("${copy}" "${expected}" "two includes resolved")
file(READ "${WORK}/out/embedded.h" header)
expect_contains("${header}"
    "kTextFiles[] = {\"src/two.glsl\", \"src/pieces/shared.glsl\", \"src/pieces/shared.glsl\"};"
    "the pieces by number")

# Errors stop the build and name the place.
foreach(row "undeclared.glsl|undeclared.glsl:4: nowhere.glsl is not among the target's PIECES"
            "nesting.glsl|nested.glsl: a piece cannot take in another")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 source)
    list(GET row 1 message)
    embed(${source} "${shared};${nested}" code log)
    if(code EQUAL 0)
        message(SEND_ERROR "FAILED: ${source} does not stop the build")
    endif()
    string(REGEX REPLACE "[ \t\n]+" " " log "${log}")  # CMake wraps its messages
    expect_contains("${log}" "${message}" "${source} names the place")
endforeach()
