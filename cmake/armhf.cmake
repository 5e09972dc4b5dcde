# Cross-compiling for Debian's armhf (arm-linux-gnueabihf, 32-bit ARMv7 with
# its hard-float ABI) against a sysroot unpacked from Debian's armhf
# packages (tools/arm/make-sysroot), given as -DTANDRIK_SYSROOT=DIR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TANDRIK_TRIPLET arm-linux-gnueabihf)
set(TANDRIK_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
