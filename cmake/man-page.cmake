# cmake -P: writes OUT.gz, the manual page of PROGRAM made by help2man from
# its --help, with the sections of INCLUDE. With COMMANDS=ON the page also
# gets a COMMANDS section with the --help of each command that PROGRAM's own
# help lists (lines "  NAME  summary" after "Commands:").
#   -DHELP2MAN= -DPROGRAM= -DNAME= -DVERSION= -DSUMMARY= -DINCLUDE= -DOUT= -DCOMMANDS=
cmake_minimum_required(VERSION 3.20)

# Text as roff input: backslashes escaped, no line taken as a request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${code})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(includes --include=${INCLUDE})
if(COMMANDS)
  help_of(main)
  string(REGEX MATCH "\nCommands:\n(  [^\n]*\n)+" listed "${main}")
  string(REGEX MATCHALL "\n  [a-z]+ " names "${listed}")
  if(NOT names)
    message(FATAL_ERROR "${PROGRAM} --help lists no commands")
  endif()
  set(section "[COMMANDS]\n")
  foreach(name ${names})
    string(STRIP "${name}" name)
    help_of(help ${name})
    # The summary before "Usage:" as a paragraph, the rest as it is laid out.
    string(FIND "${help}" "Usage:" usage_at)
    string(SUBSTRING "${help}" 0 ${usage_at} summary)
    string(SUBSTRING "${help}" ${usage_at} -1 layout)
    roff_text("${summary}" summary)
    roff_text("${layout}" layout)
    string(APPEND section ".SS \"${NAME} ${name}\"\n${summary}\n.PP\n.nf\n${layout}.fi\n")
  endforeach()
  file(WRITE ${OUT}.commands.h2m "${section}")
  list(APPEND includes --include=${OUT}.commands.h2m)
endif()

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 "--version-string=${NAME} ${VERSION}"
          "--name=${SUMMARY}" ${includes} --output=${OUT} ${PROGRAM}
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9nf ${OUT} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUT}")
endif()
