# OpenCV of a sysroot made by tools/arm/make-sysroot. Debian ships its CMake
# files in libopencv-dev, which depends on every module of OpenCV (and so on
# GDAL, Qt and VTK): the sysroot holds only the modules used here, found by
# their files.
set(OpenCV_INCLUDE_DIRS ${CMAKE_SYSROOT}/usr/include/opencv4
                        ${CMAKE_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/opencv4)
set(OpenCV_LIBS)
foreach(module core imgproc imgcodecs highgui)
  set(library ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libopencv_${module}.so)
  if(EXISTS ${library} AND NOT TARGET opencv_${module})
    add_library(opencv_${module} SHARED IMPORTED)
    set_target_properties(opencv_${module} PROPERTIES IMPORTED_LOCATION ${library}
                          INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
  endif()
  if(TARGET opencv_${module})
    list(APPEND OpenCV_LIBS opencv_${module})
  endif()
endforeach()
set(OpenCV_FOUND TRUE)
