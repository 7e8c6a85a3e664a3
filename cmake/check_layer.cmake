# cmake -DLAYER=NAME -DALLOWED=a,b,NAME -DFOLDER=DIR -DLAYERS=DIR -DSTAMP=FILE -P check_layer.cmake
# Fails when a file of FOLDER includes a path that climbs out of its folder
# ("../"), which the include folders of the layers cannot stop, or "X/..."
# for a folder X that is not in ALLOWED (the layer itself and those it may
# use), which the compiler would not find; the layers are the folders of
# LAYERS (src/). Touches STAMP when no file does either.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(faults "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
      string(APPEND faults "\n  ${file}: ${line} (a path out of its folder)")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([A-Za-z0-9_]+)/")
      set(folder "${CMAKE_MATCH_1}")
      # An angle include of a folder that is no layer is a system header (sys/stat.h).
      if(IS_DIRECTORY "${LAYERS}/${folder}" AND NOT folder IN_LIST allowed)
        string(APPEND faults "\n  ${file}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "The ${LAYER} layer includes headers it may not use (it may use ${ALLOWED}):${faults}")
endif()
file(WRITE "${STAMP}" "")
