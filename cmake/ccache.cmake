# Compiles through ccache where it is installed and no other launcher was
# given (CMAKE_CXX_COMPILER_LAUNCHER, or the variable of that name in the
# environment). Its cache stays where ccache keeps it (~/.cache/ccache),
# outside every clone. Paths inside the clone are hashed relative to the
# compiler's folder (base_dir) and that folder itself is left out of the
# hash (hash_dir), so that a clone in another folder, built in the same
# layout, finds the objects of the first. CCACHE_DISABLE=1 turns it off.
get_filename_component(TANDRIK_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(TANDRIK_CCACHE ccache)
  if(TANDRIK_CCACHE)
    # ccache 4.7 takes its settings from the environment only: env sets them
    # for each compile.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${TANDRIK_SOURCE_ROOT} CCACHE_NOHASHDIR=true
                                    ${TANDRIK_CCACHE})
  endif()
endif()
