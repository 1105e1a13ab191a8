# Cross-compiling for the camera: 32-bit ARM Linux, hard-float ABI, with
# Debian's arm-linux-gnueabihf toolchain (package g++-arm-linux-gnueabihf).
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Programs built for the host's tests run under qemu-arm-static (package
# qemu-user-static); ctest uses it through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TRIPLE}-g++)
set(CMAKE_AR ${ARMHF_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_STRIP ${ARMHF_TRIPLE}-strip CACHE FILEPATH "")

# Libraries come from the toolchain and from Debian's armhf multiarch packages
# (PKG:armhf, under /usr/lib/arm-linux-gnueabihf and /usr/include).
set(CMAKE_FIND_ROOT_PATH /usr/${ARMHF_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulated programs take the C and C++ runtime from the toolchain's
# sysroot, the loader's own: its /lib comes before the multiarch directories,
# where an installed libc6:armhf of another build would otherwise be found
# (and crash fork() against the sysroot's loader). Libraries that only
# multiarch packages provide (zlib) are still found there.
find_program(QEMU_ARM qemu-arm-static)
if(QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L /usr/${ARMHF_TRIPLE}
      -E LD_LIBRARY_PATH=/lib)
endif()
