# updz_version: the header that gives --version the project's version and
# the source revision (git describe of the checkout, "unknown" outside one).
# It is rewritten at every configure, and only when the revision changed.
set(UPDZ_REVISION "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --always --dirty --abbrev=12
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE revision_status)
  if(revision_status EQUAL 0 AND revision MATCHES "^[-0-9A-Za-z.]+$")
    set(UPDZ_REVISION "${revision}")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${PROJECT_BINARY_DIR}/generated/updz_version.h)
add_library(updz_version INTERFACE)
target_include_directories(updz_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
