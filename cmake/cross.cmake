# What the ARM toolchain files share: Debian's cross compilers for
# TANDRIK_TRIPLET, the sysroot for every library and header, and qemu-user
# to run the results (no binfmt_misc: the emulator is named).
if(NOT TANDRIK_SYSROOT)
  set(TANDRIK_SYSROOT "$ENV{TANDRIK_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${TANDRIK_SYSROOT}")
  message(FATAL_ERROR "TANDRIK_SYSROOT must name a sysroot made by tools/arm/make-sysroot")
endif()
# A sysroot is a link into the cache of sysroots: named by its real path,
# the one the compiler reports for its own folders, so that CMake leaves
# those out of the include flags (an -isystem of the sysroot's usr/include
# ahead of the C++ library's headers breaks their #include_next).
get_filename_component(TANDRIK_SYSROOT "${TANDRIK_SYSROOT}" REALPATH)
# Try-compiles configure projects of their own: pass the sysroot on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TANDRIK_SYSROOT)
set(ENV{TANDRIK_SYSROOT} "${TANDRIK_SYSROOT}")

set(CMAKE_C_COMPILER ${TANDRIK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TANDRIK_TRIPLET}-g++)
set(CMAKE_SYSROOT ${TANDRIK_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${TANDRIK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${TANDRIK_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Files are looked for in the sysroot first, then as named: catkin looks in
# the build's own devel space for what it generated there.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TANDRIK_QEMU} -L ${TANDRIK_SYSROOT})
# pkg-config of the sysroot's libraries.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TANDRIK_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    ${TANDRIK_SYSROOT}/usr/lib/${TANDRIK_TRIPLET}/pkgconfig:${TANDRIK_SYSROOT}/usr/share/pkgconfig)
set(OpenCV_DIR ${CMAKE_CURRENT_LIST_DIR}/sysroot-opencv CACHE PATH "OpenCV of the sysroot")
# Libraries go where Debian puts them for the target (GNUInstallDirs picks
# the multiarch folder only when not cross-compiling).
set(CMAKE_INSTALL_LIBDIR lib/${TANDRIK_TRIPLET} CACHE PATH "Libraries' folder under the prefix")
# The cross compilers through ccache too (the package's own build and
# test/arm, which shares this file but not the package's CMakeLists).
include(${CMAKE_CURRENT_LIST_DIR}/ccache.cmake)
