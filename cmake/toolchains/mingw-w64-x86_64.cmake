# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DFX_BUILD_TOOLS=OFF
#
# The posix thread flavour of the compiler is used because the win32 flavour of GCC 12 has no
# std::mutex; its thread library (winpthread) is linked statically together with libgcc and
# libstdc++, so the plugin DLL depends on system DLLs only and a host needs nothing else.
#
# FX_MINGW_PREFIX_PATH: extra prefixes holding Windows builds of dependencies (GoogleTest for
# the unit tests), searched like the MinGW sysroot.
# FX_WINE: the Wine launcher used to run Windows test programs on the build machine (found
# automatically; set it to an empty value to build the tests without running them).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FX_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${FX_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FX_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FX_MINGW_TRIPLET}-windres)
find_program(CMAKE_AR NAMES ${FX_MINGW_TRIPLET}-gcc-ar-posix ${FX_MINGW_TRIPLET}-ar)
find_program(CMAKE_RANLIB NAMES ${FX_MINGW_TRIPLET}-gcc-ranlib-posix ${FX_MINGW_TRIPLET}-ranlib)
find_program(CMAKE_NM NAMES ${FX_MINGW_TRIPLET}-nm)
find_program(CMAKE_OBJDUMP NAMES ${FX_MINGW_TRIPLET}-objdump)

set(FX_MINGW_PREFIX_PATH "" CACHE STRING "Extra prefixes with Windows builds of dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${FX_MINGW_TRIPLET} ${FX_MINGW_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs next to the plugin: everything from the compiler is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows test programs run under Wine with a throwaway prefix inside the build folder; console
# programs need no display. WINEDLLOVERRIDES keeps Wine from offering to install Mono and Gecko.
if(NOT DEFINED FX_WINE)
    find_program(FX_WINE_FOUND NAMES wine64 wine)
    set(FX_WINE "${FX_WINE_FOUND}" CACHE FILEPATH "Wine launcher for Windows test programs")
endif()
if(FX_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix ${FX_WINE})
endif()
