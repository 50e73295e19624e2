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

# Compression, signatures and archives, as the same targets on both builds:
# ombrel::brotlidec, ombrel::brotlienc, ombrel::sodium, ombrel::zip. Linux links the Debian
# packages; the Windows build links static libraries that scripts/build-mingw-deps.sh
# cross-builds from the Debian sources into OMBREL_MINGW_PREFIX (on the find root path).
if(WIN32)
  function(_ombrel_static_lib target header)
    cmake_parse_arguments(arg "" "" "LIBS;DEPS;DEFINES" ${ARGN})
    string(MAKE_C_IDENTIFIER "${target}" _id)
    find_path(OMBREL_${_id}_INCLUDE ${header})
    set(_paths)
    foreach(lib IN LISTS arg_LIBS)
      find_library(OMBREL_${_id}_${lib} NAMES lib${lib}.a)
      if(NOT OMBREL_${_id}_${lib} OR NOT OMBREL_${_id}_INCLUDE)
        message(FATAL_ERROR "${target}: lib${lib}.a or ${header} not found under "
                            "${OMBREL_MINGW_PREFIX}; run scripts/build-mingw-deps.sh")
      endif()
      list(APPEND _paths ${OMBREL_${_id}_${lib}})
    endforeach()
    list(POP_FRONT _paths _main)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
      IMPORTED_LOCATION ${_main}
      INTERFACE_INCLUDE_DIRECTORIES ${OMBREL_${_id}_INCLUDE}
      INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
      INTERFACE_LINK_LIBRARIES "${_paths};${arg_DEPS}")
  endfunction()
  _ombrel_static_lib(ombrel::brotlidec brotli/decode.h LIBS brotlidec brotlicommon)
  _ombrel_static_lib(ombrel::brotlienc brotli/encode.h LIBS brotlienc brotlicommon)
  # Without the *_STATIC macros the headers declare dllimport functions.
  _ombrel_static_lib(ombrel::sodium sodium.h LIBS sodium DEFINES SODIUM_STATIC)
  find_library(OMBREL_MINGW_ZLIB NAMES libz.a REQUIRED)
  _ombrel_static_lib(ombrel::zip zip.h LIBS zip DEFINES ZIP_STATIC
                     DEPS ${OMBREL_MINGW_ZLIB} bcrypt advapi32)
else()
  foreach(_dep brotlidec:libbrotlidec brotlienc:libbrotlienc sodium:libsodium zip:libzip)
    string(REPLACE ":" ";" _dep ${_dep})
    list(GET _dep 0 _name)
    list(GET _dep 1 _module)
    string(TOUPPER ${_name} _var)
    pkg_check_modules(OMBREL_DEP_${_var} REQUIRED IMPORTED_TARGET GLOBAL ${_module})
    add_library(ombrel::${_name} ALIAS PkgConfig::OMBREL_DEP_${_var})
  endforeach()
endif()
