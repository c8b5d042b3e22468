# find_package(zyt) gives zyt::zyt, the shared library, and zyt::zyt_static where what it must be linked with is found.

include("${CMAKE_CURRENT_LIST_DIR}/zyt-targets.cmake")

find_package(Threads QUIET)
find_package(OpenSSL QUIET COMPONENTS Crypto)
if(TARGET Threads::Threads AND TARGET OpenSSL::Crypto)
  include("${CMAKE_CURRENT_LIST_DIR}/zyt_static-targets.cmake")
endif()
