# SPDX-License-Identifier: MIT
# The router's processor: 32-bit big-endian MIPS, with Debian's cross
# compiler (g++-mips-linux-gnu and libc6-dev-mips-cross).
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake \
#         -DCMAKE_PREFIX_PATH=/where/the/target/cjson/and/gtest/are/installed
#
# The project reads nothing from this file but what CMake itself defines, so
# a firmware SDK's own toolchain file can take its place unchanged. What the
# project needs from one:
#   - CMAKE_SYSTEM_NAME and the C and C++ compilers of the target;
#   - the target's libraries and headers as find roots (CMAKE_SYSROOT or
#     CMAKE_FIND_ROOT_PATH), searched ONLY, so that nothing of the build
#     machine is linked by mistake;
#   - pkg-config pointed at the target's files, where cJSON's libcjson.pc
#     lies (or cJSON under a prefix given in CMAKE_PREFIX_PATH); GoogleTest,
#     for the tests only, is found through its CMake package;
#   - to run the tests on the build machine, CMAKE_CROSSCOMPILING_EMULATOR.
# Binutils (nm, readelf, strip) are found beside the compiler by CMake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CGI_TARGET_TRIPLE mips-linux-gnu)
set(CMAKE_C_COMPILER ${CGI_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CGI_TARGET_TRIPLE}-g++)

# Debian installs the target's C library under /usr/<triple>. Prefixes given
# on the command line (CMAKE_PREFIX_PATH) are searched as roots as well, so
# that libraries built for the target into a prefix of their own are found.
set(CGI_TARGET_ROOT /usr/${CGI_TARGET_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${CGI_TARGET_ROOT} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's files only (FindPkgConfig adds the prefixes
# of CMAKE_PREFIX_PATH in front of these), never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${CGI_TARGET_ROOT}/lib/pkgconfig:${CGI_TARGET_ROOT}/share/pkgconfig)

# Target programs run on the build machine under Debian's qemu-user, with
# the target's loader and C library taken from the target root.
find_program(CGI_QEMU qemu-mips)
if(CGI_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CGI_QEMU} -L ${CGI_TARGET_ROOT})
endif()
