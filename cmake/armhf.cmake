# Cross build for the console: 32-bit ARM, hard-float (arm-linux-gnueabihf).
#
# The compiler is Debian's cross toolchain (crossbuild-essential-armhf); every
# library comes from Debian's multiarch armhf packages (libdrm-dev:armhf,
# libpng-dev:armhf, ... in setup.sh), which install into the host's own tree
# under */arm-linux-gnueabihf/. So the target root is "/" and there is no
# separate sysroot.
#
# Programs built here run on the PC under qemu's user-mode emulation with "/"
# as the library root: the armhf dynamic loader and C library are then the
# multiarch libc6:armhf, the same copy the -dev libraries were built against.
# Never point the emulator at the cross toolchain's own C library
# (/usr/arm-linux-gnueabihf): loading it next to the multiarch libraries mixes
# two C libraries in one process, which crashes threaded programs.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(LAUNCHER_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${LAUNCHER_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LAUNCHER_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LAUNCHER_TRIPLET})

# 64-bit file offsets and time are the project's own flags for every 32-bit
# target (cmake/build_flags.cmake), not this file's.

# Find the armhf libraries and headers of the multiarch packages, never the
# host's; programs (pkg-config, the shell) stay the host's.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH /usr/lib/${LAUNCHER_TRIPLET}/cmake)

# Debian ships no cross pkg-config wrapper for armhf in this set-up: the host
# pkg-config reads only the armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${LAUNCHER_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest runs every test program through the emulator. It is also handed to the
# tests as LAUNCHER_EMULATOR (see tests/CMakeLists.txt), for the programs that
# a test starts itself.
find_program(LAUNCHER_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(LAUNCHER_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LAUNCHER_QEMU_ARM} -L /)
else()
  message(WARNING "qemu-arm-static not found (package qemu-user-static): "
    "the console binary builds, but the tests cannot run on this machine")
endif()
