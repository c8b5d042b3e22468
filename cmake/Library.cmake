# libzyt.a and libzyt.so, from the objects of all layers, and their installation.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

add_library(zyt_static STATIC ${ZYT_OBJECTS})
add_library(zyt SHARED ${ZYT_OBJECTS})
foreach(library zyt zyt_static)
  add_library(zyt::${library} ALIAS ${library})
  set_target_properties(${library} PROPERTIES OUTPUT_NAME zyt LINKER_LANGUAGE CXX)
  target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_libraries(${library} PRIVATE OpenSSL::Crypto Threads::Threads)

  install(TARGETS ${library} EXPORT ${library}-targets INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(EXPORT ${library}-targets NAMESPACE zyt:: DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/zyt")
endforeach()

# For a project that is linked as C.
target_link_libraries(zyt_static INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)

set(exports "${CMAKE_CURRENT_LIST_DIR}/exports.map")
target_link_options(zyt PRIVATE "LINKER:--version-script=${exports}")
set_target_properties(zyt PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                     LINK_DEPENDS "${exports}")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/zyt" TYPE INCLUDE)

write_basic_package_version_file(zyt-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/zyt-config.cmake" "${PROJECT_BINARY_DIR}/zyt-config-version.cmake"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/zyt")

# zyt.pc finds the headers from its own place, so the prefix can be chosen at installation, or moved later.
file(RELATIVE_PATH ZYT_LIBDIR_TO_INCLUDEDIR "${CMAKE_INSTALL_FULL_LIBDIR}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/zyt.pc.in" zyt.pc @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zyt.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
