# Makes the manual page: cmake -DHELP2MAN=... -DPROGRAM=... -DINCLUDE=... -DOUTPUT=... -P ManPage.cmake
#
# help2man reads `PROGRAM --help` and `--version`: "Usage:" gives the synopsis, "Options:",
# "Environment:", "Files:" and "Examples:" the sections of those names, and any other heading
# of --help (a line ending in ":" followed by indented lines, such as "Exit status:") becomes a
# section of its own here. INCLUDE adds what --help does not say.
foreach(var HELP2MAN PROGRAM INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake needs -D${var}=")
  endif()
endforeach()

execute_process(
  COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --section=1 --manual=User\ Commands
          --include=${INCLUDE} --output=${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()

file(READ ${OUTPUT}.tmp page)
file(REMOVE ${OUTPUT}.tmp)
# help2man makes the other headings of --help subsections (.SS "Exit status:"): sections instead.
while(page MATCHES "\n\\.SS \"([^\"\n]*):\"\n")
  set(heading "${CMAKE_MATCH_1}")
  string(TOUPPER "${heading}" upper)
  string(REPLACE "\n.SS \"${heading}:\"\n" "\n.SH \"${upper}\"\n" page "${page}")
endwhile()
file(WRITE ${OUTPUT} "${page}")
