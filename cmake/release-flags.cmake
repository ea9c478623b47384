# Hardening and size of the optimized builds.
#
# Every program of an optimized build that is not sanitized is hardened:
# position-independent, stack protector, checked libc calls, stack-clash
# probes, CET marking, full RELRO with immediate binding on Linux; ASLR with
# high entropy and DEP on Windows. Code and data go in one section per
# function and object, and the linker drops what nothing uses.
#
# The sanitizers bring their own run time and checks (and _FORTIFY_SOURCE
# needs optimization), so a sanitized or unoptimized build gets none of this.
option(UPDZ_HARDEN "Harden and trim the optimized builds" ON)

set(UPDZ_RELEASE_BUILD OFF)
if(UPDZ_HARDEN AND NOT UPDZ_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(UPDZ_RELEASE_BUILD ON)
endif()

if(UPDZ_RELEASE_BUILD)
  # -g1: line tables and functions, enough for a backtrace with file and
  # line, at a tenth more compile time (full -g costs more than half). It
  # goes to the .debug file beside each shipped program, not into it.
  add_compile_options(-g1 -ffunction-sections -fdata-sections -fstack-protector-strong)
  # The toolchain's default may already define it: say it once, our way.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  # The compiler driver adds the stack protector's library (mingw-w64's
  # libssp) only when it links with the option.
  add_link_options(-Wl,--gc-sections -fstack-protector-strong)
  if(WIN32)
    # Windows probes every page of a large stack frame itself (___chkstk_ms),
    # and mingw-w64's compiler fails on -fstack-clash-protection.
    add_link_options(-Wl,--dynamicbase,--high-entropy-va,--nxcompat)
  else()
    # -frecord-gcc-switches: each object says how it was compiled, which
    # scripts/check-hardening reads from the debug file of a program.
    add_compile_options(-fstack-clash-protection -fcf-protection -frecord-gcc-switches)
    add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)
    # Position-independent programs; a static one (updz_static_program)
    # as -static-pie, which the plain -pie would turn back into dynamic.
    add_compile_options(-fPIE)
    add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<IF:$<BOOL:$<TARGET_PROPERTY:UPDZ_STATIC>>,-static-pie,-pie>>")
  endif()
endif()

# updz_static_program(TARGET): links TARGET with everything in the file, so
# it runs on a machine with no libraries at all (position-independent where
# the build is).
function(updz_static_program target)
  if(UPDZ_SANITIZE)
    return()  # the sanitizers need the dynamic run time
  endif()
  if(UPDZ_RELEASE_BUILD AND NOT WIN32)
    set_target_properties(${target} PROPERTIES UPDZ_STATIC ON)
    # The relocations that move it to where it is loaded, packed: 8 bytes a
    # run of pointers instead of 24 a pointer. The program relocates itself,
    # so no system's loader has to know the packed form.
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# updz_shipped_program(TARGET): in a release build, TARGET's file is
# stripped after linking and its debug information kept beside it in
# TARGET's file name + .debug, which the debuggers find through the link
# the stripped file carries. The linker's map of what went into the program
# goes beside it too, in + .map (bench/shipped-size reads it).
function(updz_shipped_program target)
  if(NOT UPDZ_RELEASE_BUILD)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "release build of ${target}: no objcopy found")
  endif()
  target_link_options(${target} PRIVATE
    "-Wl,-Map=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_NAME:${target}>.map")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.GCC.command.line
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# updz_size_optimized(TARGET...): in a release build, TARGETs are compiled for
# size: code that draws screens and composes messages spends its time waiting
# for the user and the disks, not in its own instructions.
function(updz_size_optimized)
  if(UPDZ_RELEASE_BUILD)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE -Os)
    endforeach()
  endif()
endfunction()
