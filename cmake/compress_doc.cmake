# Build-time step: writes SOURCE gzip-compressed to OUTPUT (a name ending in
# .gz), reproducibly (no name or time stamp in the header, maximum
# compression, as Debian wants for manual pages and changelogs). With VERSION
# set, the version in a manual page's title line is replaced by it, so the
# installed page always names the version it came with.
foreach(var SOURCE OUTPUT GZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compress_doc.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${SOURCE}" text)
if(DEFINED VERSION)
  string(REGEX REPLACE "\"ZEM Finder [^\"]*\"" "\"ZEM Finder ${VERSION}\"" text "${text}")
endif()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${text}")
execute_process(COMMAND "${GZIP}" -9 -n -f "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${plain}")
endif()
