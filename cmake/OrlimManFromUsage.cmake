# cmake -DPROGRAM=<exe> -DTEMPLATE=<page.1.in> -DOUTPUT=<page.1> -DVERSION=<v> -P OrlimManFromUsage.cmake
#
# A manual page whose synopsis is the program's own usage text, kept line for line (for programs
# whose usage is a list of commands that help2man would reflow), and whose prose is the template's.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE usage RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR usage STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
string(STRIP "${usage}" usage)
# Roff: backslashes escaped, minus signs as such, no line taken for a request.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REPLACE "-" "\\-" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
set(ORLIM_MAN_USAGE "${usage}")
set(ORLIM_MAN_VERSION "${VERSION}")
string(TIMESTAMP ORLIM_MAN_DATE "%Y-%m-%d" UTC)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
