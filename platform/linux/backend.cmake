# Linux backend: GTK 3, WebKitGTK 4.1, AppIndicator, libsecret, GIO, libcurl.
file(GLOB _linux_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(REMOVE_ITEM _linux_sources ${CMAKE_CURRENT_LIST_DIR}/files.cpp
     ${CMAKE_CURRENT_LIST_DIR}/page_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/zip_library.cpp
     ${CMAKE_CURRENT_LIST_DIR}/shared_library.cpp ${CMAKE_CURRENT_LIST_DIR}/sodium_library.cpp)
if(_linux_sources)
  pkg_check_modules(OMBREL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1
                    ayatana-appindicator3-0.1 gio-2.0 gio-unix-2.0)
  pkg_check_modules(OMBREL_CURL REQUIRED libcurl)
  pkg_check_modules(OMBREL_SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
  add_library(ombrel_platform STATIC ${_linux_sources})
  # libcurl: its header only; the HTTP client loads the library at its first request.
  target_include_directories(ombrel_platform PRIVATE ${OMBREL_CURL_INCLUDE_DIRS})
  # libsecret likewise: the credential store loads it at its first call.
  target_include_directories(ombrel_platform PUBLIC ${OMBREL_SECRET_INCLUDE_DIRS})
  target_link_libraries(ombrel_platform PUBLIC ombrel_platform_core PkgConfig::OMBREL_GTK
                                               ${CMAKE_DL_LIBS})
endif()
