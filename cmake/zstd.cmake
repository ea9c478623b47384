# zstd, as the static library updz_zstd: the updater decodes compressed rows
# with it and updpack compresses them. A native build takes Debian's static
# library, so the static updater holds only the parts it calls. Debian ships
# the library for the build machine only, so a cross build compiles Debian's
# sources of it (scripts/fetch-debian-source libzstd DIR puts them in
# UPDZ_ZSTD_SOURCE), without the legacy formats and the assembly decoder.
set(UPDZ_ZSTD_SOURCE "" CACHE PATH "The sources of zstd 1.5")
if(UPDZ_ZSTD_SOURCE)
  if(NOT EXISTS "${UPDZ_ZSTD_SOURCE}/lib/zstd.h")
    message(FATAL_ERROR "UPDZ_ZSTD_SOURCE must name the sources of zstd")
  endif()
  file(GLOB UPDZ_ZSTD_FILES
    ${UPDZ_ZSTD_SOURCE}/lib/common/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/compress/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/decompress/*.c)
  add_library(updz_zstd STATIC ${UPDZ_ZSTD_FILES})
  target_compile_definitions(updz_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1)
  target_include_directories(updz_zstd SYSTEM PUBLIC ${UPDZ_ZSTD_SOURCE}/lib)
  # Someone else's code: its warnings are not ours to fix.
  target_compile_options(updz_zstd PRIVATE -w)
else()
  find_library(UPDZ_ZSTD_LIBRARY NAMES libzstd.a REQUIRED)
  find_path(UPDZ_ZSTD_INCLUDE zstd.h REQUIRED)
  add_library(updz_zstd STATIC IMPORTED GLOBAL)
  set_target_properties(updz_zstd PROPERTIES IMPORTED_LOCATION ${UPDZ_ZSTD_LIBRARY}
                                             INTERFACE_INCLUDE_DIRECTORIES ${UPDZ_ZSTD_INCLUDE})
endif()
