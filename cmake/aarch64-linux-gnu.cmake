# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The programs run
# under qemu-aarch64 (Debian's qemu-user) through CMAKE_CROSSCOMPILING_EMULATOR, so ctest and
# the discovery of the tests work as in a native build:
#
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-aarch64 --target tarquel tarquel_tests
#   ctest --test-dir build-aarch64
#
# The programs are linked statically: qemu then needs neither the target's loader nor its
# shared libraries, and nothing in Tarquel loads code at run time or asks the name service.
# GoogleTest is compiled for the target from the sources in /usr/src/googletest (Debian's
# libgtest-dev and libgmock-dev); see CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers, libraries and CMake packages come from the target's tree only, so that the host's
# GoogleTest and Google Benchmark are not picked up; programs run during the build are the
# host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TARQUEL_QEMU_AARCH64 qemu-aarch64)
if(NOT TARQUEL_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64 not found (Debian: apt-get install qemu-user)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARQUEL_QEMU_AARCH64})
