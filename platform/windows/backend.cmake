# Windows backend: Win32 windows and message loop, WebView2, Shell_NotifyIconW, Credential
# Manager. WebView2's SDK comes from its NuGet package, restored by scripts/restore-webview2.sh.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/restore-webview2.sh _wv2_line REGEX "^version=")
string(REGEX REPLACE "^version=" "" OMBREL_WEBVIEW2_VERSION "${_wv2_line}")
set(OMBREL_WEBVIEW2_PREFIX "/opt/ombrel-webview2" CACHE PATH "Where the WebView2 SDK is restored")
set(OMBREL_WEBVIEW2_DIR
    ${OMBREL_WEBVIEW2_PREFIX}/microsoft.web.webview2/${OMBREL_WEBVIEW2_VERSION}/build/native)
if(NOT EXISTS ${OMBREL_WEBVIEW2_DIR}/include/WebView2.h)
  message(FATAL_ERROR "WebView2 SDK ${OMBREL_WEBVIEW2_VERSION} not found under "
                      "${OMBREL_WEBVIEW2_PREFIX}: run scripts/restore-webview2.sh")
endif()
set(OMBREL_WEBVIEW2_LOADER ${OMBREL_WEBVIEW2_DIR}/x64/WebView2Loader.dll CACHE INTERNAL
    "WebView2Loader.dll, shipped beside the program")

file(GLOB _windows_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM _windows_sources ${CMAKE_CURRENT_LIST_DIR}/files.cpp
     ${CMAKE_CURRENT_LIST_DIR}/page_memory.cpp
     ${CMAKE_CURRENT_LIST_DIR}/scripted_webview.cpp ${CMAKE_CURRENT_LIST_DIR}/wide.cpp
     ${CMAKE_CURRENT_LIST_DIR}/zip_library.cpp ${CMAKE_CURRENT_LIST_DIR}/sodium_library.cpp)
add_library(ombrel_platform STATIC ${_windows_sources})
# The SDK's header as a system header (its MSVC pragmas are not ours to fix); compat/ holds
# the one spelling it needs that mingw-w64 writes differently.
target_include_directories(ombrel_platform SYSTEM PRIVATE ${OMBREL_WEBVIEW2_DIR}/include
                                                          ${CMAKE_CURRENT_LIST_DIR}/compat)
target_compile_definitions(ombrel_platform PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(ombrel_platform PUBLIC ombrel_platform_core advapi32 user32 gdi32 shell32
                                             shlwapi shcore ole32 uuid comctl32 winhttp)

# The scripted stand-in for the web view, for the test executable only.
add_library(ombrel_platform_scripted STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_webview.cpp)
target_link_libraries(ombrel_platform_scripted PUBLIC ombrel_platform)
