# Builds tools/ as a separate project with the host compiler (no toolchain file), so the same
# tools run in the native and in the Windows cross build.
#
# To add a tool: add its executable to tools/CMakeLists.txt and its name to
# OMBREL_HOST_TOOL_NAMES below. Use it in a custom command as
#   COMMAND ${OMBREL_HOST_TOOL_<name>} ... DEPENDS ombrel_host_tools ${OMBREL_HOST_TOOL_<name>}
include(ExternalProject)

set(OMBREL_HOST_TOOL_NAMES embed_image compress_asset)

set(_host_tools_bin ${CMAKE_BINARY_DIR}/host-tools/bin)
set(_host_tools_byproducts)
foreach(tool IN LISTS OMBREL_HOST_TOOL_NAMES)
  set(OMBREL_HOST_TOOL_${tool} ${_host_tools_bin}/${tool})
  list(APPEND _host_tools_byproducts ${_host_tools_bin}/${tool})
endforeach()

ExternalProject_Add(ombrel_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
  BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  # The host environment, not the cross toolchain's.
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:STRING= -DCMAKE_CXX_COMPILER:STRING=c++
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_host_tools_byproducts}
  USES_TERMINAL_BUILD OFF)
