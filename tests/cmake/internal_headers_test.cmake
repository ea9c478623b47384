# The internal-header check on a small source tree of its own: every
# include that reaches LIB/internal/ from outside LIB/ and tests/TOP/ is
# named, whatever its spelling, and nothing else is.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mktemp -d failed")
endif()

# name -> contents; the includers name what they are.
set(files
  "patch/internal/streams.h|#pragma once"
  "patch/public.h|#include \"patch/internal/streams.h\""
  "patch/engine.cpp|#include \"internal/streams.h\""
  "tools/encoder/internal/index.h|#pragma once"
  "tools/encoder/writer.cpp|#include \"tools/encoder/internal/index.h\""
  "tests/patch/engine_test.cpp|#include \"patch/internal/streams.h\""
  "tests/tools/parts_test.cpp|#include <tools/encoder/internal/index.h>"
  "app/by_root.cpp|#include \"patch/internal/streams.h\""
  "app/by_angle.cpp|  #  include <patch/internal/streams.h>"
  "app/by_relative.h|#include \"../patch/internal/streams.h\""
  "app/own_internal.cpp|#include \"internal/streams.h\""
  "app/internal/streams.h|#pragma once"
  "tools/packer/by_sibling.cpp|#include \"tools/encoder/internal/index.h\""
  "tests/app/by_other_tests.cpp|#include \"patch/internal/streams.h\""
  "app/system.cpp|#include <gtest/internal/gtest-port.h>"
  "build/CMakeCache.txt|"
  "build/in_build_tree.cpp|#include \"patch/internal/streams.h\""
  "out/excluded.cpp|#include \"patch/internal/streams.h\"")
foreach(entry ${files})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} name)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 text)
  file(WRITE "${tree}/${name}" "${text}\n")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DEXCLUDE=${tree}/out -P ${CHECK}
                RESULT_VARIABLE code ERROR_VARIABLE said)
set(named app/by_root.cpp app/by_angle.cpp app/by_relative.h tools/packer/by_sibling.cpp
          tests/app/by_other_tests.cpp)
set(allowed patch/public.h patch/engine.cpp tools/encoder/writer.cpp tests/patch/engine_test.cpp
            tests/tools/parts_test.cpp app/own_internal.cpp app/system.cpp
            build/in_build_tree.cpp out/excluded.cpp)
set(faults "")
if(code EQUAL 0)
  string(APPEND faults "the check passed a tree with wrong includes\n")
endif()
foreach(name ${named})
  string(FIND "${said}" "${name} includes" at)
  if(at EQUAL -1)
    string(APPEND faults "${name} is not named\n")
  endif()
endforeach()
foreach(name ${allowed})
  string(FIND "${said}" "${name} includes" at)
  if(NOT at EQUAL -1)
    string(APPEND faults "${name} is named, but may include what it does\n")
  endif()
endforeach()

# Without the wrong includers, the same tree passes.
foreach(name ${named})
  file(REMOVE "${tree}/${name}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DEXCLUDE=${tree}/out -P ${CHECK}
                RESULT_VARIABLE code ERROR_VARIABLE clean)
if(NOT code EQUAL 0)
  string(APPEND faults "the check failed a tree without wrong includes:\n${clean}\n")
endif()

file(REMOVE_RECURSE "${tree}")
if(faults)
  message(FATAL_ERROR "${faults}The check said:\n${said}")
endif()
