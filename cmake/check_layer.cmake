# cmake -DLAYER=NAME -DALLOWED=a,b,NAME -DFOLDER=DIR -DSTAMP=FILE -P check_layer.cmake
# Fails when a file of FOLDER includes "X/..." for a folder X that is not in
# ALLOWED (the layer itself and those below it); touches STAMP when none does.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(faults "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" folder "${line}")
    if(NOT folder IN_LIST allowed)
      string(APPEND faults "\n  ${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The ${LAYER} layer includes headers of a layer above it (it may use ${ALLOWED}):${faults}")
endif()
file(WRITE "${STAMP}" "")
