# Packaging and install rules for FFGL plugin libraries.
#
# fx_install_ffgl_plugin(<target> BUNDLE_ID <reverse-dns id>)
#
# `cmake --install` puts the plugin where a user would copy it by hand:
#   Linux    ${CMAKE_INSTALL_PREFIX}/lib/ffgl           (no host convention exists: a folder
#                                                        to point the host at, or to copy from)
#   Windows  ${CMAKE_INSTALL_PREFIX}/plugins            (hosts scan a per-user folder the user
#                                                        picks, e.g. in Documents: copy from here)
#   macOS    ${CMAKE_INSTALL_PREFIX}/Library/Graphics/FreeFrame Plug-Ins, or with
#            FX_INSTALL_USER_PLUGINS=ON the user's ~/Library/Graphics/FreeFrame Plug-Ins, which
#            hosts scan.
# FX_PLUGIN_INSTALL_DIR, when set, replaces the folder (relative to the prefix, or absolute).
#
# On macOS the plugin is a loadable bundle (<name>.bundle) with an Info.plist made from
# cmake/PluginInfo.plist.in; universal (arm64 and x86_64) unless CMAKE_OSX_ARCHITECTURES says
# otherwise.

option(FX_INSTALL_USER_PLUGINS
       "macOS: install into ~/Library/Graphics/FreeFrame Plug-Ins of the configuring user" OFF)
set(FX_PLUGIN_INSTALL_DIR "" CACHE STRING
    "Folder for the installed plugin (empty: the usual folder of the system)")

function(fx_plugin_install_dir out)
    if(FX_PLUGIN_INSTALL_DIR)
        set(dir "${FX_PLUGIN_INSTALL_DIR}")
    elseif(WIN32)
        set(dir "plugins")
    elseif(APPLE)
        if(FX_INSTALL_USER_PLUGINS)
            if(NOT DEFINED ENV{HOME} OR "$ENV{HOME}" STREQUAL "")
                message(FATAL_ERROR "FX_INSTALL_USER_PLUGINS needs HOME to name the user's folder")
            endif()
            set(dir "$ENV{HOME}/Library/Graphics/FreeFrame Plug-Ins")
        else()
            set(dir "Library/Graphics/FreeFrame Plug-Ins")
        endif()
    else()
        set(dir "lib/ffgl")
    endif()
    set(${out} "${dir}" PARENT_SCOPE)
endfunction()

function(fx_install_ffgl_plugin target)
    cmake_parse_arguments(ARG "" "BUNDLE_ID" "" ${ARGN})
    if(APPLE)
        get_target_property(output_name ${target} OUTPUT_NAME)
        if(NOT output_name)
            set(output_name ${target})
        endif()
        if(NOT ARG_BUNDLE_ID)
            set(ARG_BUNDLE_ID "com.qorfx.${output_name}")
        endif()
        set_target_properties(${target} PROPERTIES
            BUNDLE TRUE
            BUNDLE_EXTENSION bundle
            MACOSX_BUNDLE_INFO_PLIST "${FX_CMAKE_DIR}/PluginInfo.plist.in"
            MACOSX_BUNDLE_GUI_IDENTIFIER "${ARG_BUNDLE_ID}"
            MACOSX_BUNDLE_BUNDLE_NAME "${output_name}"
            MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
            MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
        # Only the two FFGL entry points leave the bundle, as on the other systems.
        target_link_options(${target} PRIVATE
            "LINKER:-exported_symbol,_plugMain" "LINKER:-exported_symbol,_SetLogCallback")
    endif()
    fx_plugin_install_dir(dir)
    install(TARGETS ${target}
            LIBRARY DESTINATION "${dir}" COMPONENT plugin
            RUNTIME DESTINATION "${dir}" COMPONENT plugin)
endfunction()

# fx_add_plugin_install_test(<target>): a test that installs the plugin component into a
# scratch prefix and checks that exactly the plugin file arrived in the plugin folder. Skipped
# (not registered) when the folder is absolute, i.e. outside any prefix.
macro(fx_add_plugin_install_test target)
    # A macro, so that testing is enabled for the calling folder itself (it may come before the
    # tests folder); enable_testing() inside a function would only set a function variable.
    enable_testing()
    _fx_add_plugin_install_test(${target})
endmacro()

function(_fx_add_plugin_install_test target)
    # The documented folders, written out again so that a change of the rules shows up here.
    if(FX_PLUGIN_INSTALL_DIR)
        set(dir "${FX_PLUGIN_INSTALL_DIR}")
    elseif(WIN32)
        set(dir "plugins")
    else()
        set(dir "lib/ffgl")
    endif()
    if(IS_ABSOLUTE "${dir}" OR APPLE)
        return()  # a bundle is a folder tree, and an absolute folder is outside the prefix
    endif()
    add_test(NAME ${target}_install
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                     -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-check
                     "-DEXPECTED=${dir}/$<TARGET_FILE_NAME:${target}>"
                     -P ${FX_CMAKE_DIR}/CheckInstall.cmake)
    set_tests_properties(${target}_install PROPERTIES LABELS unit)
endfunction()
