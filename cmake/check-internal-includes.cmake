# cmake -DROOT=DIR [-DEXCLUDE=DIR;...] -P check-internal-includes.cmake
#
# Fails when a source file includes another part's internal header. A header
# in LIB/internal/ belongs to the library of folder LIB: only files under
# LIB/ and the tests of its top folder (tests/TOP/, where TOP is the first
# component of LIB: tests/tools/ for tools/packer/) may include it. Every
# other file names the library's public headers, LIB/*.h, only.
#
# Every C and C++ file under ROOT is read, except those in the folders of
# EXCLUDE and in any build tree (a folder holding a CMakeCache.txt). An
# include is resolved as the compiler would: a quoted name beside the
# including file first, then from ROOT, the include root of every target.
cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "check-internal-includes: ROOT is not set")
endif()
cmake_path(ABSOLUTE_PATH ROOT NORMALIZE)

# The top folders of the source tree, without build trees and hidden ones.
file(GLOB tops LIST_DIRECTORIES true "${ROOT}/*")
set(sources "")
foreach(top ${tops})
  cmake_path(GET top FILENAME name)
  if(IS_DIRECTORY "${top}" AND NOT name MATCHES "^\\." AND NOT EXISTS "${top}/CMakeCache.txt")
    file(GLOB_RECURSE found "${top}/*.h" "${top}/*.hpp" "${top}/*.c" "${top}/*.cc" "${top}/*.cpp")
    list(APPEND sources ${found})
  endif()
endforeach()
foreach(excluded ${EXCLUDE})
  cmake_path(ABSOLUTE_PATH excluded NORMALIZE)
  foreach(file ${sources})
    cmake_path(IS_PREFIX excluded "${file}" NORMALIZE inside)
    if(inside)
      list(REMOVE_ITEM sources "${file}")
    endif()
  endforeach()
endforeach()

# Where an include of NAME by FILE leads, relative to ROOT ("" when the file
# is not in the tree: a system or generated header).
function(resolve_include file name quoted out)
  set(candidates "${ROOT}/${name}")
  if(quoted)
    cmake_path(GET file PARENT_PATH dir)
    list(PREPEND candidates "${dir}/${name}")
  endif()
  foreach(candidate ${candidates})
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      cmake_path(NORMAL_PATH candidate)
      cmake_path(RELATIVE_PATH candidate BASE_DIRECTORY "${ROOT}" OUTPUT_VARIABLE relative)
      if(NOT relative MATCHES "^\\.\\./")
        set(${out} "${relative}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(wrong "")
foreach(file ${sources})
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
  if(NOT includes)
    continue()
  endif()
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${ROOT}" OUTPUT_VARIABLE includer)
  foreach(line ${includes})
    string(REGEX MATCH "[\"<]([^\">]+)[\">]" spelled "${line}")
    set(name "${CMAKE_MATCH_1}")
    string(SUBSTRING "${spelled}" 0 1 opening)
    if(NOT name MATCHES "internal/")
      continue()  # the spelling of every include that reaches an internal folder
    endif()
    if(opening STREQUAL "\"")
      resolve_include("${file}" "${name}" TRUE header)
    else()
      resolve_include("${file}" "${name}" FALSE header)
    endif()
    if(NOT header MATCHES "^(.+)/internal/")
      continue()
    endif()
    set(owner "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "/.*" "" owner_top "${owner}")
    string(FIND "${includer}" "${owner}/" in_owner)
    string(FIND "${includer}" "tests/${owner_top}/" in_tests)
    if(NOT in_owner EQUAL 0 AND NOT in_tests EQUAL 0)
      string(APPEND wrong "  ${includer} includes ${header}, which only ${owner}/ "
                          "and tests/${owner_top}/ may include\n")
    endif()
  endforeach()
endforeach()

if(wrong)
  message(FATAL_ERROR "Internal headers included from outside their library "
                      "(include the library's public header instead, or move the "
                      "header out of internal/ if it is meant for others):\n${wrong}")
endif()
