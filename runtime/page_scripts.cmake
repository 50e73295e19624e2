# Embeds the page-side scripts (runtime/js/*.js) into a generated source of ombrel_runtime.
# Editing a script re-runs the configure step, which rewrites the source only if it changed.
set(_page_js_dir ${CMAKE_CURRENT_LIST_DIR}/js)
set(_page_js_out ${CMAKE_BINARY_DIR}/generated/runtime/page_js.cpp)
set(_page_js_delim "ombrel_js")
set(_page_js_body "// Generated from runtime/js/*.js by runtime/page_scripts.cmake.\n")
string(APPEND _page_js_body "#include \"runtime/page_js.h\"\n\nnamespace ombrel::runtime::page_js {\n")
foreach(_pair flag:kFlag bridge:kBridge meta:kMeta pattern:kPattern transport:kTransport
              core:kCore event:kEvent relay:kRelay notification:kNotification
              opener:kOpener)
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _name)
  set(_path ${_page_js_dir}/${_file}.js)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
  file(READ ${_path} _text)
  string(FIND "${_text}" ")${_page_js_delim}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${_path} contains the raw string delimiter")
  endif()
  string(APPEND _page_js_body
         "extern const std::string_view ${_name} = R\"${_page_js_delim}(${_text})${_page_js_delim}\";\n")
endforeach()
string(APPEND _page_js_body "\n}  // namespace ombrel::runtime::page_js\n")
file(WRITE ${_page_js_out}.tmp "${_page_js_body}")
configure_file(${_page_js_out}.tmp ${_page_js_out} COPYONLY)
target_sources(ombrel_runtime PRIVATE ${_page_js_out})
