# Compiles through ccache where it is installed and no other launcher was
# given (CMAKE_CXX_COMPILER_LAUNCHER, or the variable of that name in the
# environment). Its cache stays where ccache keeps it (~/.cache/ccache),
# outside every clone. Paths inside the clone are hashed relative to the
# compiler's folder (base_dir) and that folder itself is left out of the
# hash (hash_dir), so that a clone in another folder, built in the same
# layout, finds the objects of the first. CCACHE_DISABLE=1 turns it off.
# A catkin workspace builds outside the clone (its build/ and devel/ beside
# src/): there the folder that holds both, so that the generated headers'
# paths are relative too and a workspace made again elsewhere finds its
# objects; never /, which would make every system header's path relative.
get_filename_component(TANDRIK_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TANDRIK_CCACHE_BASE ${TANDRIK_SOURCE_ROOT})
string(FIND "${CMAKE_BINARY_DIR}/" "${TANDRIK_CCACHE_BASE}/" binary_at)
while(NOT binary_at EQUAL 0 AND NOT TANDRIK_CCACHE_BASE MATCHES "^/?$")
  get_filename_component(TANDRIK_CCACHE_BASE ${TANDRIK_CCACHE_BASE} DIRECTORY)
  string(FIND "${CMAKE_BINARY_DIR}/" "${TANDRIK_CCACHE_BASE}/" binary_at)
endwhile()
if(TANDRIK_CCACHE_BASE MATCHES "^/?$")
  set(TANDRIK_CCACHE_BASE ${TANDRIK_SOURCE_ROOT})
endif()
# ccache takes every path that begins with base_dir's text for one inside
# it (/a/clone-cache as well as /a/clone/src) and makes it relative: a cross
# build's --sysroot made relative has the compiler report its system folders
# as relative paths, which CMake then no longer leaves out of the include
# flags, and the C++ library's headers break (__GTHREAD_COND_INIT). Where
# the sysroot's path begins so, no base_dir: the objects are then shared
# only with builds in the same folder.
if(CMAKE_SYSROOT)
  string(FIND "${CMAKE_SYSROOT}" "${TANDRIK_CCACHE_BASE}" sysroot_at)
  if(sysroot_at EQUAL 0)
    set(TANDRIK_CCACHE_BASE "")
  endif()
endif()
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TANDRIK_CCACHE ccache)
  if(TANDRIK_CCACHE)
    # ccache 4.7 takes its settings from the environment only: env sets them
    # for each compile.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${TANDRIK_CCACHE_BASE} CCACHE_NOHASHDIR=true
                                    ${TANDRIK_CCACHE})
  endif()
endif()
