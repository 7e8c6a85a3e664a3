# zem_layer(NAME): the library zem_NAME of the folder src/NAME, on top of the
# layers made before it. It links the layer below it (and so all of them);
# src/NAME/CMakeLists.txt adds its sources. Before it is built, every file
# of the folder is checked (cmake/check_layer.cmake): an include of a header
# of its own layer or one below is fine, one of a layer above fails the build.
set(zem_layers_below "")

macro(zem_layer name)
  set(zem_layer_target zem_${name})
  file(GLOB zem_layer_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(REMOVE_ITEM zem_layer_sources ${PROJECT_SOURCE_DIR}/src/control/main.cpp)
  if(zem_layer_sources)
    add_library(${zem_layer_target} STATIC)
    target_include_directories(${zem_layer_target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${zem_layer_target} PRIVATE zem_flags)
    set(zem_layer_scope PUBLIC)
  else()
    # Headers only.
    add_library(${zem_layer_target} INTERFACE)
    target_include_directories(${zem_layer_target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    set(zem_layer_scope INTERFACE)
  endif()
  if(zem_layers_below)
    list(GET zem_layers_below -1 zem_layer_below)
    target_link_libraries(${zem_layer_target} ${zem_layer_scope} zem_${zem_layer_below})
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/src/${name} ${CMAKE_BINARY_DIR}/src/${name})

  file(GLOB zem_layer_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h
       ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  set(zem_layer_allowed ${zem_layers_below} ${name})
  list(JOIN zem_layer_allowed "," zem_layer_allowed)
  set(zem_layer_stamp ${CMAKE_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(
    OUTPUT ${zem_layer_stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DALLOWED=${zem_layer_allowed}
            -DFOLDER=${PROJECT_SOURCE_DIR}/src/${name} -DSTAMP=${zem_layer_stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${zem_layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking the includes of the ${name} layer"
    VERBATIM)
  add_custom_target(${zem_layer_target}_includes DEPENDS ${zem_layer_stamp})
  add_dependencies(${zem_layer_target} ${zem_layer_target}_includes)
  list(APPEND zem_layers_below ${name})
endmacro()
