# Cross-compiling for arm64 (Debian's aarch64-linux-gnu) against a sysroot
# unpacked from Debian's arm64 packages (tools/arm/make-sysroot), given as
# -DTANDRIK_SYSROOT=DIR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TANDRIK_TRIPLET aarch64-linux-gnu)
set(TANDRIK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
