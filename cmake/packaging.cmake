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

# The libraries the binaries link (as dpkg-shlibdeps names them; it cannot
# look into a cross build's sysroot) and what the tools and launch files run.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
  libc6 libstdc++6 libgcc-s1 libx11-6
  libopencv-core406 libopencv-imgproc406 libopencv-imgcodecs406 libopencv-highgui406
  libroscpp4d libroscpp-serialization0d librostime1d librosconsole3d libxmlrpcpp3d
  libconsole-bridge1.0 libclass-loader3d libcv-bridge2d libimage-transport0d libnodeletlib1d
  libdynamic-reconfigure-config-init-mutex0d libcpp-httplib0.11
  libnodeletlib-tools python3-roslaunch python3-rospy python3-std-msgs python3-sensor-msgs
  python3-genpy python3-numpy python3-opencv)
include(CPack)
