# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that std::thread
# and std::mutex work). Only the plain half builds: Debian has no Qt 6 or PortAudio for mingw.
#
#   cmake --preset windows && cmake --build build/windows && ctest --test-dir build/windows
#
# The programs link their runtime statically (libgcc, libstdc++, winpthread, zlib), so wine and a
# Windows machine need no DLL beside them. Tests run under wine through Scripts/wine-run.sh, with
# a private wine prefix in the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KEP_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KEP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KEP_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib's static archive, not its import library: nothing to ship beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

get_filename_component(KEP_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KEP_SOURCE_ROOT}/Scripts/wine-run.sh")
