# Every header stands on its own: each is compiled alone, in a unit that
# includes nothing else, against the include paths of the library it belongs
# to. A header that uses what it does not include fails to compile; one that
# tests a macro it neither defines nor includes (CV_SIMD128 without the
# intrinsics, which silently picks a slow branch) fails by -Werror=undef.
# Built with the tests, so that every `make test` checks it.
function(tandrik_check_headers name folder library)
  file(GLOB_RECURSE headers RELATIVE ${folder} CONFIGURE_DEPENDS ${folder}/*.h)
  get_filename_component(folder_name ${folder} NAME)
  set(units)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} unit)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}/${unit}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${folder}/${header}\"\n")
    list(APPEND units ${unit})
  endforeach()
  add_library(${name} OBJECT ${units})
  target_link_libraries(${name} PRIVATE ${library})
  target_compile_options(${name} PRIVATE ${TANDRIK_WARNINGS} -Werror=undef)
endfunction()
