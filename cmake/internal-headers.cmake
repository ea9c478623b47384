# Headers in a folder LIB/internal/ are for the library of LIB and its tests
# only (cmake/check-internal-includes.cmake says exactly who may include
# them). The check reads every source at each build, before any of our
# targets is compiled, so a wrong include fails the build, whether or not
# the compiler would find the header.
add_custom_target(updz_internal_headers
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DEXCLUDE=${PROJECT_BINARY_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/check-internal-includes.cmake
  COMMENT "Checking who includes internal headers"
  VERBATIM)

# Called at the end of the top CMakeLists.txt: every target built from our
# folders waits for the check.
function(updz_check_internal_headers_first dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      add_dependencies(${target} updz_internal_headers)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE ours)
    if(ours)
      updz_check_internal_headers_first(${subdir})
    endif()
  endforeach()
endfunction()
