# What a cross build for Windows takes from the build machine's Debian
# packages: the sources of libdivsufsort (for updpack's encoder) and the
# header-only CLI11 and nlohmann/json. GoogleTest is built from its sources by tests/.
if(UPDZ_TOOLS)
  include(${CMAKE_CURRENT_LIST_DIR}/divsufsort.cmake)
  # CLI11 is headers only: its folder alone, not the rest of /usr/include,
  # which holds the build machine's C library.
  find_path(UPDZ_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/cross-include)
  file(CREATE_LINK ${UPDZ_CLI11_DIR}/CLI ${PROJECT_BINARY_DIR}/cross-include/CLI SYMBOLIC)
  find_path(UPDZ_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(CREATE_LINK ${UPDZ_JSON_DIR}/nlohmann ${PROJECT_BINARY_DIR}/cross-include/nlohmann SYMBOLIC)
  include_directories(SYSTEM ${PROJECT_BINARY_DIR}/cross-include)
endif()
