# Cross build for 64-bit Windows with MinGW-w64 (the POSIX-threads flavour, so std::thread
# and std::mutex work), run under Wine. Programs are linked statically: the .exe files need
# no MinGW DLLs next to them, neither under Wine nor on a Windows machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QH_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${QH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_C_COMPILER ${QH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${QH_MINGW_TRIPLE}-windres)

# libgcc, libstdc++ and winpthread go into every executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Libraries and headers come from the MinGW-w64 sysroot only; programs (Wine, code
# generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann json is header-only and the same on every platform, so the host's copy serves.
# Its own package would add the host's /usr/include, whose C headers would shadow MinGW's;
# the stand-in package beside this file exposes the json headers alone.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-json CACHE PATH
    "nlohmann json package for the MinGW-w64 build")

# ctest, and anything else that runs a built program, goes through Wine. Debian's wine64
# package has no launcher on PATH; the `wine` package adds one.
find_program(QH_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# Wine keeps its state in a prefix of this build's own, so the build neither needs nor
# touches ~/.wine; scripts/windows_test.sh creates it. Quiet, and without the prompts to
# install Mono and Gecko, which nothing here uses.
set(QH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix for running tests")
if(QH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${QH_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${QH_WINE})
endif()
