# zstd, as the static library updz_zstd: the updater decodes compressed rows
# with it and updpack compresses them. Given Debian's sources of it
# (scripts/fetch-debian-source libzstd DIR puts them in UPDZ_ZSTD_SOURCE),
# the build compiles them without the decoders of the legacy formats, which
# no package holds and which would weigh a tenth of the static updater;
# `make build` does so, and a cross build must (Debian ships the library for
# the build machine only). Without them it takes Debian's static library.
# The assembly Huffman decoder is for ELF systems only.
set(UPDZ_ZSTD_SOURCE "" CACHE PATH "The sources of zstd 1.5")
if(UPDZ_ZSTD_SOURCE)
  if(NOT EXISTS "${UPDZ_ZSTD_SOURCE}/lib/zstd.h")
    message(FATAL_ERROR "UPDZ_ZSTD_SOURCE must name the sources of zstd")
  endif()
  file(GLOB UPDZ_ZSTD_FILES
    ${UPDZ_ZSTD_SOURCE}/lib/common/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/compress/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/decompress/*.c)
  if(WIN32)
    # Without the assembly decoder, and with one Huffman decoder and one
    # sequence decoder instead of two each (the Windows updater's size goal
    # needs the 60 KB): every frame still decodes, some a little slower.
    # Windows keeps the code of every function of an object it links, so
    # what the updater does not call costs as much as what it does.
    set(UPDZ_ZSTD_ASM ZSTD_DISABLE_ASM=1 HUF_FORCE_DECOMPRESS_X1=1
                      ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT=1)
  else()
    enable_language(ASM)
    list(APPEND UPDZ_ZSTD_FILES ${UPDZ_ZSTD_SOURCE}/lib/decompress/huf_decompress_amd64.S)
    set(UPDZ_ZSTD_ASM "")
  endif()
  add_library(updz_zstd STATIC ${UPDZ_ZSTD_FILES})
  target_compile_definitions(updz_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ${UPDZ_ZSTD_ASM})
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
