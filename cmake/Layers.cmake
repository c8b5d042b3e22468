# zyt_folder_library(<target> <folder> <dependency>...): a static library of the sources in one folder.
function(zyt_folder_library target folder)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(${target} PUBLIC ${ARGN})
  set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/layers")
endfunction()

# zyt_layer(<name> <folder> <dependency>...): the target zyt_<name>, whose objects also go into libzyt.
macro(zyt_layer name folder)
  zyt_folder_library(zyt_${name} ${folder} ${ARGN})
  list(APPEND ZYT_OBJECTS $<TARGET_OBJECTS:zyt_${name}>)
endmacro()
