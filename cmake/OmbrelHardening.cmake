# The distribution's hardening for every build that is not sanitized, as Debian's
# dpkg-buildflags gives it with hardening=+all: fortified string and memory functions where the
# code is optimised, stack protector and stack-clash protection, format-string checks, a
# position-independent executable, and on Linux full RELRO with every symbol bound at start
# (-z relro -z now). The Windows cross build takes what mingw-w64 supports: fortify and the
# stack protector (libssp, linked statically like the rest), ASLR and DEP in the image.
# Sanitized builds go without: fortified functions hide accesses from AddressSanitizer.
if(OMBREL_SANITIZE)
  set(_ombrel_harden_default OFF)
else()
  set(_ombrel_harden_default ON)
endif()
option(OMBREL_HARDEN "Build with the distribution's hardening flags" ${_ombrel_harden_default})
if(OMBREL_HARDEN AND OMBREL_SANITIZE)
  message(FATAL_ERROR "OMBREL_HARDEN and OMBREL_SANITIZE do not go together (fortify hides "
                      "accesses from the sanitizers)")
endif()

if(OMBREL_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE needs the optimiser; a Debug build (-O0) would only warn.
  add_compile_options(
    -fstack-protector-strong -Wformat -Werror=format-security
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(WIN32)
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat
                     -Wl,--high-entropy-va)
  else()
    add_compile_options(-fstack-clash-protection)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
      add_compile_options(-fcf-protection)
    endif()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
