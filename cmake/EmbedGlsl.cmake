# fx_embed_glsl(<target> NAMESPACE <ns> SOURCES <kName> <file.glsl> [<kName> <file.glsl> ...]
#               [PIECES <piece.glsl> ...])
#
# Turns each GLSL file into a named constant (`inline constexpr const char kName[]`), its path
# inside the repository into `kNameFile` (compile logs name it) and the paths of the text's pieces
# by number (0: the file, then each piece it takes in) into `kNameFiles`, in a generated header
# `<target>.h`, and adds a static library `<target>` whose include directory exposes that header.
# Nothing is read from disk at run time: the plugin ships as one file. Each text as embedded is
# also written, under its file's name, to the folder held by the global property
# FX_GLSL_DIR_<target> (offline checks of the programs read it there).
#
# A source may take in a piece of GLSL that several programs share with a line of its own
# `#include "piece.glsl"` (the name relative to the source's folder); every piece used must be
# listed under PIECES, so that a change to it embeds the sources again. How the piece is put in
# and how compile logs count its lines: EmbedGlslRun.cmake.
function(fx_embed_glsl target)
    cmake_parse_arguments(ARG "" "NAMESPACE" "SOURCES;PIECES" ${ARGN})
    list(LENGTH ARG_SOURCES count)
    math(EXPR odd "${count} % 2")
    if(odd)
        message(FATAL_ERROR "fx_embed_glsl(${target}): SOURCES takes name/file pairs")
    endif()
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}")
    set(header "${out_dir}/${target}.h")
    set(glsl_dir "${out_dir}/glsl")
    set_property(GLOBAL PROPERTY FX_GLSL_DIR_${target} "${glsl_dir}")
    set(outputs "${header}")
    set(inputs "")
    set(pairs "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
        math(EXPR j "${i} + 1")
        list(GET ARG_SOURCES ${i} name)
        list(GET ARG_SOURCES ${j} file)
        get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND inputs "${file}")
        list(APPEND pairs "${name}=${file}")
        get_filename_component(base "${file}" NAME)
        list(APPEND outputs "${glsl_dir}/${base}")
    endforeach()
    set(pieces "")
    foreach(piece IN LISTS ARG_PIECES)
        get_filename_component(piece "${piece}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND inputs "${piece}")
        list(APPEND pieces "${piece}")
    endforeach()
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -D "OUT=${header}" -D "NS=${ARG_NAMESPACE}"
                -D "GLSL_DIR=${glsl_dir}"
                -D "ROOT=${PROJECT_SOURCE_DIR}" -D "PAIRS=${pairs}"
                -D "PIECES=${pieces}"
                -P "${FX_CMAKE_DIR}/EmbedGlslRun.cmake"
        DEPENDS ${inputs} "${FX_CMAKE_DIR}/EmbedGlslRun.cmake"
        COMMENT "Embedding GLSL for ${target}"
        VERBATIM)
    add_custom_target(${target}_gen DEPENDS "${header}")
    add_library(${target} INTERFACE)
    add_dependencies(${target} ${target}_gen)
    target_include_directories(${target} INTERFACE "${out_dir}")
endfunction()
