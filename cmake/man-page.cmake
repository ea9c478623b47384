# cmake -P: writes OUT.gz, the manual page of PROGRAM made by help2man from
# its --help, with the sections of INCLUDE. With COMMANDS=ON the page also
# gets a COMMANDS section with the --help of each command that PROGRAM's own
# help lists (lines "  NAME  summary" after "Commands:"), each followed by
# the roff of NAME-COMMAND.roff beside INCLUDE where there is one (its
# examples). With JSON_KEYS=FILE, a Markdown document, the page gets a
# section JSON OUTPUT with that document's tables whose first column is
# headed "key (COMMAND)", so that the page and the document list the same
# keys. The page asks for tbl, which its tables need.
#   -DHELP2MAN= -DPROGRAM= -DNAME= -DVERSION= -DSUMMARY= -DINCLUDE= -DOUT= -DCOMMANDS=
#   [-DJSON_KEYS=]
cmake_minimum_required(VERSION 3.20)

# Text as roff input: backslashes escaped, no line taken as a request.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A Markdown table cell as roff text: `code` in bold and never hyphenated.
function(roff_cell text out)
  roff_text("${text}" text)
  string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\\\%\\1\\\\fR" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Markdown table of DOCUMENT whose header row starts "| HEADING |", as
# a tbl table of two columns, the second wrapped. Semicolons of the text
# travel as a placeholder, since CMake's lists are split at them.
function(json_table document heading out)
  file(READ "${document}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(FIND "${text}" "\n| ${heading} |" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${document} has no table headed \"${heading}\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(REGEX MATCH "\n(\\|[^\n]*\n)+" table "${text}")
  string(REGEX MATCHALL "\\|[^\n]*" rows "${table}")
  set(result ".TS\nl lx.\n")
  list(REMOVE_AT rows 0 1)  # the header and its rule
  foreach(row ${rows})
    string(REGEX MATCH "^\\| (.*) \\| (.*) \\|$" whole "${row}")
    if(NOT whole)
      message(FATAL_ERROR "${document}: a row of \"${heading}\" is not two cells: ${row}")
    endif()
    roff_cell("${CMAKE_MATCH_1}" key)
    roff_cell("${CMAKE_MATCH_2}" value)
    string(APPEND result "T{\n${key}\nT}\tT{\n${value}\nT}\n")
  endforeach()
  string(APPEND result ".TE\n")
  string(REPLACE "<semicolon>" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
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
    get_filename_component(include_dir "${INCLUDE}" DIRECTORY)
    if(EXISTS "${include_dir}/${NAME}-${name}.roff")
      file(READ "${include_dir}/${NAME}-${name}.roff" extra)
      string(APPEND section "${extra}")
    endif()
  endforeach()
  file(WRITE ${OUT}.commands.h2m "${section}")
  list(APPEND includes --include=${OUT}.commands.h2m)
endif()

if(JSON_KEYS)
  set(section "[JSON OUTPUT]\n")
  string(APPEND section "With \\fB\\-\\-json\\fR, \\fBinfo\\fR and \\fBlist\\fR print one JSON object on standard\n"
         "output, with the exit codes of the plain form. These keys are stable; later\n"
         "versions only add keys, and a change of meaning would raise\n"
         "\\fB\\%updpack_json\\fR. Texts read from files are strings whose characters\n"
         "U+0000 to U+00FF are the file's bytes, one for one; every character outside\n"
         "ASCII is written as a \\eu escape, so the output is ASCII.\n")
  foreach(command info list)
    json_table("${JSON_KEYS}" "key (${command})" table)
    string(APPEND section ".SS \"${NAME} ${command} \\-\\-json\"\n${table}")
  endforeach()
  file(WRITE ${OUT}.json.h2m "${section}")
  list(APPEND includes --include=${OUT}.json.h2m)
endif()

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 "--version-string=${NAME} ${VERSION}"
          "--name=${SUMMARY}" ${includes} --output=${OUT} ${PROGRAM}
  RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
# The first line that tells man to run tbl before the page is set.
file(READ ${OUT} page)
file(WRITE ${OUT} "'\\\" t\n${page}")
execute_process(COMMAND gzip -9nf ${OUT} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${OUT}")
endif()
