# zstd, as the static library updz_zstd: the updater decodes compressed rows
# with it and updpack compresses them. Given Debian's sources of it
# (scripts/fetch-debian-source libzstd DIR puts them in UPDZ_ZSTD_SOURCE),
# the build compiles them without the decoders of the legacy formats, which
# no package holds and which would weigh a tenth of the static updater;
# `make build` does so, and a cross build must (Debian ships the library for
# the build machine only). Without them it takes Debian's static library:
# a release build only when asked to with UPDZ_ZSTD_SYSTEM, since that
# updater is larger than its size goal (the other builds are not shipped).
# The assembly Huffman decoder is for ELF systems only.
set(UPDZ_ZSTD_SOURCE "" CACHE PATH "The sources of zstd 1.5")
option(UPDZ_ZSTD_SYSTEM "A release build with the system's libzstd.a (a larger updater)" OFF)
if(UPDZ_ZSTD_SOURCE)
  if(NOT EXISTS "${UPDZ_ZSTD_SOURCE}/lib/zstd.h")
    message(FATAL_ERROR "UPDZ_ZSTD_SOURCE must name the sources of zstd")
  endif()
  file(GLOB UPDZ_ZSTD_FILES
    ${UPDZ_ZSTD_SOURCE}/lib/common/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/compress/*.c
    ${UPDZ_ZSTD_SOURCE}/lib/decompress/*.c)
  # The decoder is the updater's: one Huffman decoder and one sequence
  # decoder instead of two each, and its functions not inlined into each
  # other. That is a third of its size, for a few percent of a decoding
  # speed far above what the patch engine and the disks take; the encoder,
  # which only updpack links, keeps every speed.
  set(UPDZ_ZSTD_DEFINES HUF_FORCE_DECOMPRESS_X1=1 ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT=1)
  file(GLOB UPDZ_ZSTD_DECODER_FILES ${UPDZ_ZSTD_SOURCE}/lib/decompress/*.c)
  set_source_files_properties(${UPDZ_ZSTD_DECODER_FILES} PROPERTIES COMPILE_DEFINITIONS ZSTD_NO_INLINE=1)
  if(WIN32)
    list(APPEND UPDZ_ZSTD_DEFINES ZSTD_DISABLE_ASM=1)
    # Nor a second body of each entropy decoder for processors with BMI2
    # (the decoder's and those of common/ that read its tables): without the
    # assembly decoder, which needs them, they weigh 5 KB of the updater for
    # some decoding speed on those processors.
    file(GLOB UPDZ_ZSTD_COMMON_FILES ${UPDZ_ZSTD_SOURCE}/lib/common/*.c)
    set_property(SOURCE ${UPDZ_ZSTD_DECODER_FILES} ${UPDZ_ZSTD_COMMON_FILES} APPEND PROPERTY
                 COMPILE_DEFINITIONS DYNAMIC_BMI2=0)
    # No unwind tables for its C functions, which no exception passes
    # through: the tables of every function are what keeps the Windows
    # linker from dropping the functions nothing calls (dictionaries,
    # parameters the updater never sets), a fifth of the decoder.
    set(UPDZ_ZSTD_WIN_OPTIONS -fno-asynchronous-unwind-tables -fno-unwind-tables)
  else()
    enable_language(ASM)
    list(APPEND UPDZ_ZSTD_FILES ${UPDZ_ZSTD_SOURCE}/lib/decompress/huf_decompress_amd64.S)
  endif()
  add_library(updz_zstd STATIC ${UPDZ_ZSTD_FILES})
  target_compile_definitions(updz_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0 ${UPDZ_ZSTD_DEFINES})
  target_include_directories(updz_zstd SYSTEM PUBLIC ${UPDZ_ZSTD_SOURCE}/lib)
  # Someone else's code: its warnings are not ours to fix.
  target_compile_options(updz_zstd PRIVATE -w ${UPDZ_ZSTD_WIN_OPTIONS})
else()
  if(UPDZ_RELEASE_BUILD AND NOT UPDZ_ZSTD_SYSTEM)
    message(FATAL_ERROR "A release build compiles zstd from its sources: give them in "
                        "UPDZ_ZSTD_SOURCE (`make build` fetches them), or choose the "
                        "system's libzstd.a and a larger updater with -DUPDZ_ZSTD_SYSTEM=ON")
  endif()
  find_library(UPDZ_ZSTD_LIBRARY NAMES libzstd.a REQUIRED)
  find_path(UPDZ_ZSTD_INCLUDE zstd.h REQUIRED)
  add_library(updz_zstd STATIC IMPORTED GLOBAL)
  set_target_properties(updz_zstd PROPERTIES IMPORTED_LOCATION ${UPDZ_ZSTD_LIBRARY}
                                             INTERFACE_INCLUDE_DIRECTORIES ${UPDZ_ZSTD_INCLUDE})
endif()
