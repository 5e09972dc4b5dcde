# The detection core's tests and what they share with the benchmarks: the
# scenes and the call-for-call reference. They need only the detection core,
# OpenCV and GoogleTest, so that the package's build and the cross builds for
# other processors (test/arm) include the same file. Include it from test/,
# with OpenCV found with core, imgproc and imgcodecs among its components.
find_package(GTest REQUIRED)

# Scenes and the call-for-call reference, shared by tests and benchmarks.
# catkin_lint takes CMAKE_CURRENT_LIST_DIR of a file included from a
# subfolder for a path below that subfolder (test/test/...), and so finds
# none of the files of this file's folder; CMake finds them all.
#catkin_lint: ignore_once missing_file
add_library(tandrik_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scenes/scenes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference/reference_detection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference/reference_outcomes.cpp
)
#catkin_lint: ignore_once missing_directory
target_include_directories(tandrik_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/scenes ${CMAKE_CURRENT_LIST_DIR}/reference)
target_link_libraries(tandrik_test_support PUBLIC tandrik_detection opencv_imgcodecs)
target_compile_options(tandrik_test_support PRIVATE ${TANDRIK_WARNINGS})

# The detection core's tests.
#catkin_lint: ignore_once missing_file
add_executable(tandrik_detection_tests
  ${CMAKE_CURRENT_LIST_DIR}/unit/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_blob_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_blob_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_class_blobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_class_planes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_differential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_filter_color.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_marker_planes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_select_blob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unit/test_task_threads.cpp
)
target_link_libraries(tandrik_detection_tests PRIVATE tandrik_detection tandrik_test_support GTest::gtest)
target_compile_options(tandrik_detection_tests PRIVATE ${TANDRIK_WARNINGS})
# The reference's outcomes: a release build records them; a sanitizer build
# or a build for another processor, given that recording, compares with it
# instead of running the reference (which takes seconds a frame).
# Compiled in (the variables of the same names override them), since
# gtest_discover_tests passes only the first of several variables on.
set(TANDRIK_RECORDED_REFERENCE "" CACHE FILEPATH
    "Reference outcomes recorded by a release build, for the differential tests of a sanitizer or cross build")
if(TANDRIK_SANITIZE OR CMAKE_CROSSCOMPILING)
  if(TANDRIK_RECORDED_REFERENCE)
    target_compile_definitions(tandrik_test_support PRIVATE
                               TANDRIK_RECORDED_REFERENCE="${TANDRIK_RECORDED_REFERENCE}")
  endif()
else()
  target_compile_definitions(tandrik_test_support PRIVATE
                             TANDRIK_RECORD_REFERENCE="${CMAKE_BINARY_DIR}/reference_outcomes.txt")
endif()

# The memo of outcomes kept across runs and clones, named by what an outcome
# depends on: the reference's sources (a change configures again, and so
# names another memo) and OpenCV's version. The Makefile's builds keep it in
# $XDG_CACHE_HOME/tandrik/reference/ (~/.cache by default), in a folder named by Debian's version of
# OpenCV, which a point release of the same OpenCV changes too.
set(TANDRIK_REFERENCE_MEMO_DIR "" CACHE PATH
    "Where the reference's outcomes are kept across runs and clones; empty for nowhere")
if(TANDRIK_REFERENCE_MEMO_DIR)
  set(memo_sources ${CMAKE_CURRENT_LIST_DIR}/reference/reference_detection.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/reference/reference_detection.h
                   ${CMAKE_CURRENT_LIST_DIR}/reference/reference_outcomes.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${memo_sources})
  set(memo_key "${OpenCV_VERSION}")
  foreach(source ${memo_sources})
    file(SHA256 ${source} source_hash)
    string(APPEND memo_key ${source_hash})
  endforeach()
  string(SHA256 memo_key "${memo_key}")
  string(SUBSTRING ${memo_key} 0 16 memo_key)
  file(MAKE_DIRECTORY ${TANDRIK_REFERENCE_MEMO_DIR})
  target_compile_definitions(tandrik_test_support PRIVATE
                             TANDRIK_REFERENCE_MEMO="${TANDRIK_REFERENCE_MEMO_DIR}/${memo_key}.txt")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/header_check.cmake)
if(NOT TANDRIK_SANITIZE)
  tandrik_check_headers(tandrik_detection_headers ${CMAKE_CURRENT_LIST_DIR}/../src/detection tandrik_detection)
endif()

# Each test binary runs in two processes, GoogleTest dealing its cases out
# between them (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), not in a process a
# case: a process's start costs a third of a second here, about a second
# under the sanitizers and under qemu-user, as much as most cases. Every
# case begins from the generator a fresh process has (unit/main.cpp), so
# that the generated scenes are the same however the cases are dealt out.
# TANDRIK_TEST_ENV: the environment of every test. The command names its
# target, so that a cross build runs it under CMAKE_CROSSCOMPILING_EMULATOR.
function(tandrik_add_test_shards name)
  foreach(index 0 1)
    add_test(NAME ${name}_${index} COMMAND ${ARGN})
    set_tests_properties(${name}_${index} PROPERTIES ENVIRONMENT
                         "GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=${index};DISPLAY=;${TANDRIK_TEST_ENV}")
  endforeach()
endfunction()
