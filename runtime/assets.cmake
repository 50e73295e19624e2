# The asset table: every file of offline/ (a "*.in" file gets the build settings substituted)
# is compressed by the host tool compress_asset into a generated source of ombrel_runtime.
set(_front_end ${CMAKE_BINARY_DIR}/generated/offline)
file(GLOB_RECURSE _front_end_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/offline
     ${PROJECT_SOURCE_DIR}/offline/*)
set(_front_end_files)
foreach(file IN LISTS _front_end_sources)
  if(file MATCHES "^(.*)\\.in$")
    # Not configure_file: it would add a final line break the page must not have.
    set(_out ${_front_end}/${CMAKE_MATCH_1})
    file(READ ${PROJECT_SOURCE_DIR}/offline/${file} _text)
    string(CONFIGURE "${_text}" _text @ONLY)
    set(_old "")
    if(EXISTS ${_out})
      file(READ ${_out} _old)
    endif()
    if(NOT _old STREQUAL _text)
      file(WRITE ${_out} "${_text}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/offline/${file})
    list(APPEND _front_end_files ${_out})
  else()
    configure_file(${PROJECT_SOURCE_DIR}/offline/${file} ${_front_end}/${file} COPYONLY)
    list(APPEND _front_end_files ${_front_end}/${file})
  endif()
endforeach()

set(_assets_source ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${_assets_source}
  COMMAND ${OMBREL_HOST_TOOL_compress_asset} ${_front_end} ${_assets_source}
  DEPENDS ombrel_host_tools ${OMBREL_HOST_TOOL_compress_asset} ${_front_end_files}
  COMMENT "Compressing the front end into the asset table"
  VERBATIM)
target_sources(ombrel_runtime PRIVATE ${_assets_source})

target_link_libraries(ombrel_runtime PUBLIC ombrel::brotlidec)
