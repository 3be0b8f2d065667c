# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix). The
# programs run under Wine (Debian's wine64) through CMAKE_CROSSCOMPILING_EMULATOR, so ctest and
# the discovery of the tests work as in a native build:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#   cmake --build build-windows
#   ctest --test-dir build-windows
#
# `make windows` and `make check-windows` do the same. The programs are linked statically, so
# that tarquel.exe is the one file a plain Windows needs: no MinGW runtime DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TARQUEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(NOT TARQUEL_WINE)
  message(FATAL_ERROR "wine not found (Debian: apt-get install wine64)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARQUEL_WINE})
