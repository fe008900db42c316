# Script mode helper of fx_embed_glsl: writes OUT from the name=file pairs in PAIRS; the file
# names are given relative to ROOT. PIECES lists the pieces (absolute paths) the files may take
# in with `#include "piece.glsl"`. Each text as embedded is written to GLSL_DIR as well, under
# its file's name, for tools that check the programs as the plugin compiles them.
#
# Such a line is replaced by the piece, between two line markers: "#line <K * 100000 + 1> K"
# ahead of it, so compile logs count its lines as piece K (the K-th piece the file takes in,
# from 1; ffglex/piece_lines.h), and "#line <n> 0" after it, which gives the file's next line
# its own number n again. A piece takes in nothing itself.

cmake_minimum_required(VERSION 3.25)  # script mode: today's policies

# Sets `out_var` to `text` with its include lines resolved (`file` names it in errors), and
# `pieces_var` to the pieces taken in, in order (absolute paths).
function(fx_resolve_glsl_includes file text out_var pieces_var)
    get_filename_component(dir "${file}" DIRECTORY)
    set(out "")
    set(rest "${text}")
    set(line 1)  # the file's number of the first line of `rest`
    set(count 0)
    set(taken "")
    while(TRUE)
        string(REGEX MATCH "(^|\n)#include[ \t]+\"([^\"\n]*)\"[ \t]*(\n|$)" found "${rest}")
        if(found STREQUAL "")
            break()
        endif()
        set(name "${CMAKE_MATCH_2}")
        string(FIND "${rest}" "${found}" at)
        string(SUBSTRING "${found}" 0 1 first)
        if(first STREQUAL "\n")
            math(EXPR at "${at} + 1")
        endif()
        # The text ahead of the directive, whole lines.
        string(SUBSTRING "${rest}" 0 ${at} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks skipped)
        math(EXPR directive "${line} + ${skipped}")
        # The text after the directive's line.
        string(SUBSTRING "${rest}" ${at} -1 tail)
        string(FIND "${tail}" "\n" end)
        if(end EQUAL -1)
            set(rest "")
        else()
            math(EXPR end "${end} + 1")
            string(SUBSTRING "${tail}" ${end} -1 rest)
        endif()

        get_filename_component(piece "${name}" ABSOLUTE BASE_DIR "${dir}")
        list(FIND PIECES "${piece}" listed)
        if(listed EQUAL -1)
            message(FATAL_ERROR "${file}:${directive}: ${name} is not among the target's PIECES")
        endif()
        file(READ "${piece}" body)
        if(body MATCHES "(^|\n)#include[ \t]")
            message(FATAL_ERROR "${piece}: a piece cannot take in another")
        endif()
        if(NOT body MATCHES "\n$")
            string(APPEND body "\n")
        endif()
        math(EXPR count "${count} + 1")
        list(APPEND taken "${piece}")
        math(EXPR first_line "${count} * 100000 + 1")
        math(EXPR line "${directive} + 1")
        string(APPEND out "${before}#line ${first_line} ${count}\n${body}#line ${line} 0\n")
    endwhile()
    string(APPEND out "${rest}")
    set(${out_var} "${out}" PARENT_SCOPE)
    set(${pieces_var} "${taken}" PARENT_SCOPE)
endfunction()

# Writes `text` to `path` unless it holds that already (what depends on it is not rebuilt).
function(fx_write_if_changed path text)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${text}")
endfunction()

set(text "// Generated from GLSL sources at build time. Do not edit.\n#pragma once\n\n")
string(APPEND text "#include <string_view>\n\nnamespace ${NS} {\n\n")
foreach(pair IN LISTS PAIRS)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 file)
    file(READ "${file}" source)
    fx_resolve_glsl_includes("${file}" "${source}" body pieces)
    string(FIND "${body}" ")fxglsl\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${file} contains the raw-string delimiter")
    endif()
    get_filename_component(base "${file}" NAME)
    fx_write_if_changed("${GLSL_DIR}/${base}" "${body}")
    file(RELATIVE_PATH path "${ROOT}" "${file}")
    string(APPEND text "// ${base}\ninline constexpr const char ${name}[] = R\"fxglsl(${body})fxglsl\";\n")
    string(APPEND text "inline constexpr const char ${name}File[] = \"${path}\";\n")
    # The file of each piece of the text by its number (0: the file itself), for compile logs.
    set(files "\"${path}\"")
    foreach(piece IN LISTS pieces)
        file(RELATIVE_PATH piece_path "${ROOT}" "${piece}")
        string(APPEND files ", \"${piece_path}\"")
    endforeach()
    string(APPEND text "inline constexpr std::string_view ${name}Files[] = {${files}};\n\n")
endforeach()
string(APPEND text "}  // namespace ${NS}\n")
fx_write_if_changed("${OUT}" "${text}")
