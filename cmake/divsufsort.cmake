# libdivsufsort for a cross build. Debian ships the library for the build
# machine only, so the Windows build compiles Debian's sources of it
# (scripts/fetch-debian-source libdivsufsort DIR puts them in
# UPDZ_DIVSUFSORT_SOURCE) into a static library of the same name, which the
# encoder links as it does the system's one.
set(UPDZ_DIVSUFSORT_SOURCE "" CACHE PATH "The sources of libdivsufsort 2.0.1")
if(NOT EXISTS "${UPDZ_DIVSUFSORT_SOURCE}/lib/divsufsort.c")
  message(FATAL_ERROR "UPDZ_DIVSUFSORT_SOURCE must name the sources of libdivsufsort "
                      "(scripts/fetch-debian-source libdivsufsort DIR lib/divsufsort.c "
                      "fetches them), or build without updpack: -DUPDZ_TOOLS=OFF")
endif()

add_library(divsufsort STATIC
  ${UPDZ_DIVSUFSORT_SOURCE}/lib/divsufsort.c
  ${UPDZ_DIVSUFSORT_SOURCE}/lib/sssort.c
  ${UPDZ_DIVSUFSORT_SOURCE}/lib/trsort.c
  ${UPDZ_DIVSUFSORT_SOURCE}/lib/utils.c)
target_compile_definitions(divsufsort PRIVATE HAVE_CONFIG_H=1)
# The header and configuration that its own build would generate.
target_include_directories(divsufsort
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}/divsufsort
  PRIVATE ${UPDZ_DIVSUFSORT_SOURCE}/include)
# Someone else's code: its warnings are not ours to fix.
target_compile_options(divsufsort PRIVATE -w)
