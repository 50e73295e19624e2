# Third-party packages. Native builds use the Debian packages; the mingw build uses
# header-only ones from the host and googletest built from its Debian source.
find_package(PkgConfig)

# nlohmann-json is header-only: expose just its folder, never all of /usr/include.
set(OMBREL_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${OMBREL_HOST_INCLUDE})
if(NOT EXISTS ${OMBREL_HOST_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${OMBREL_HOST_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(ombrel_json INTERFACE)
target_include_directories(ombrel_json SYSTEM INTERFACE ${OMBREL_HOST_INCLUDE})

if(OMBREL_BUILD_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
