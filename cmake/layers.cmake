# zem_layer(NAME [USES LAYER...]): the library zem_NAME of the folder
# src/NAME, on top of the layers it uses, which must be made before it. The
# compiler sees only the headers of the layer and of those below it that it
# uses: each layer has an include folder of its own in the build tree,
# holding one link, NAME, to src/NAME, and a layer's include path is its own
# folder and those of the layers it links. An include of a layer above, or
# of one below that it does not use, in any spelling, is "file not found".
# A quoted include is first looked for beside the file that includes it, so
# the check of cmake/check_layer.cmake refuses a path that climbs out of the
# folder ("../") before the build; it also names the layers a file may use.
# src/NAME/CMakeLists.txt adds the sources.
macro(zem_layer name)
  cmake_parse_arguments(zem_layer "" "" "USES" ${ARGN})
  set(zem_layer_target zem_${name})
  set(zem_layer_include ${CMAKE_BINARY_DIR}/layer_include/${name})
  file(MAKE_DIRECTORY ${zem_layer_include})
  if(NOT EXISTS ${zem_layer_include}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${name} ${zem_layer_include}/${name} SYMBOLIC COPY_ON_ERROR)
  endif()
  file(GLOB zem_layer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(REMOVE_ITEM zem_layer_sources ${PROJECT_SOURCE_DIR}/src/control/main.cpp)
  if(zem_layer_sources)
    add_library(${zem_layer_target} STATIC)
    target_link_libraries(${zem_layer_target} PRIVATE zem_flags)
    set(zem_layer_scope PUBLIC)
  else()
    # Headers only.
    add_library(${zem_layer_target} INTERFACE)
    set(zem_layer_scope INTERFACE)
  endif()
  target_include_directories(${zem_layer_target} ${zem_layer_scope} ${zem_layer_include})
  # The layers this one may include: itself, those it uses and those they may.
  set(zem_layer_sees ${name})
  foreach(used IN LISTS zem_layer_USES)
    if(NOT TARGET zem_${used})
      message(FATAL_ERROR "the ${name} layer uses ${used}, which is not made before it")
    endif()
    target_link_libraries(${zem_layer_target} ${zem_layer_scope} zem_${used})
    list(APPEND zem_layer_sees ${zem_layer_sees_${used}})
  endforeach()
  list(REMOVE_DUPLICATES zem_layer_sees)
  set(zem_layer_sees_${name} ${zem_layer_sees})
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/${name} ${CMAKE_BINARY_DIR}/src/${name})

  file(GLOB zem_layer_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(JOIN zem_layer_sees "," zem_layer_allowed)
  set(zem_layer_stamp ${CMAKE_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(
    OUTPUT ${zem_layer_stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DALLOWED=${zem_layer_allowed}
            -DFOLDER=${PROJECT_SOURCE_DIR}/src/${name} -DLAYERS=${PROJECT_SOURCE_DIR}/src -DSTAMP=${zem_layer_stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${zem_layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking the includes of the ${name} layer"
    VERBATIM)
  add_custom_target(${zem_layer_target}_includes DEPENDS ${zem_layer_stamp})
  add_dependencies(${zem_layer_target} ${zem_layer_target}_includes)
endmacro()
