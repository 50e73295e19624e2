# The fuzz build (preset fuzz, clang): every library carries libFuzzer's coverage hooks beside
# the sanitizers, and tests/fuzz links its targets against those libraries, so a source that
# moves between files or folders needs no list kept here.
option(OMBREL_FUZZ "Build the libFuzzer targets of tests/fuzz (clang)" OFF)
if(OMBREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OMBREL_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  if(NOT OMBREL_SANITIZE)
    message(FATAL_ERROR "OMBREL_FUZZ goes with OMBREL_SANITIZE (address,undefined)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # clang 16 (the first here to handle std::expected's conditionally trivial members) still
  # advertises an older concepts level, which hides <expected>: state the level it has.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L;-Wno-builtin-macro-redefined>")
  endif()
endif()
