# Debian packages of the node (make deb): what `install` puts under /usr,
# with the Debian packages it runs on declared. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr -DCATKIN_BUILD_BINARY_PACKAGE=ON, so that
# catkin leaves its workspace setup files out of the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandrik)
set(CPACK_PACKAGE_VERSION ${tandrik_VERSION})
set(CPACK_PACKAGE_CONTACT "tandrik developers <dev@tandrik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "ROS node that finds a green and a red marker in a camera stream")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Finds a green and a red marker by HSV colour segmentation and contour analysis,\nand publishes both positions on pos_points; with a nodelet, a window helper\nand a browser tuner.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# What the installed package runs on, as package.xml declares it, in Debian's
# names (dpkg-shlibdeps cannot look into a cross build's sysroot): the
# libraries the binaries link, and what the tools, the launch files and the
# README's commands run.
execute_process(COMMAND ${PYTHON_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/packaging/package_deps.py run
                OUTPUT_VARIABLE TANDRIK_RUN_DEPENDS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE TANDRIK_RUN_DEPENDS_STATUS)
if(NOT TANDRIK_RUN_DEPENDS_STATUS EQUAL 0)
  message(FATAL_ERROR "tools/packaging/package_deps.py could not read package.xml")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/package.xml ${PROJECT_SOURCE_DIR}/tools/packaging/package_deps.py)
string(REPLACE "\n" ";" TANDRIK_RUN_DEPENDS "${TANDRIK_RUN_DEPENDS}")
list(PREPEND TANDRIK_RUN_DEPENDS libc6 libstdc++6 libgcc-s1)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${TANDRIK_RUN_DEPENDS})
include(CPack)
