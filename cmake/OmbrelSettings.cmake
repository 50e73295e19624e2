# Build settings: host constants and the updater key, each held once.
set(OMBREL_WEBAPP_HOST "ombrel.app" CACHE STRING "Host serving the web application")
set(OMBREL_BACKEND_DOMAIN "supabase.co" CACHE STRING "Back-end domain (subdomains admitted)")
set(OMBREL_BACKEND_PROJECT_HOST "" CACHE STRING
    "The deployment's own back-end host (empty: any subdomain of the back-end domain)")
set(OMBREL_CHALLENGE_HOST "challenges.cloudflare.com" CACHE STRING "Bot-challenge host")
set(OMBREL_MEDIA_DOMAIN "livekit.cloud" CACHE STRING "Real-time media domain")
set(OMBREL_GEOCODER_HOST "nominatim.openstreetmap.org" CACHE STRING "Geocoder host")
set(OMBREL_PHOTON_HOST "photon.komoot.io" CACHE STRING "Photon geocoder host")
set(OMBREL_OVERPASS_HOST "overpass-api.de" CACHE STRING "Overpass API host")
set(OMBREL_OVERPASS2_HOST "overpass.kumi.systems" CACHE STRING "Second Overpass API host")
set(OMBREL_MAPS_HOST "api.maptiler.com" CACHE STRING "Maps service host")
set(OMBREL_TILE_HOST "tile.openstreetmap.org" CACHE STRING "Map tile host")
set(OMBREL_UPDATER_PUBKEY "UPDATER_PUBLIC_KEY_IS_A_PLACEHOLDER_" CACHE STRING
    "Base64 minisign public key for update signatures")
set(OMBREL_UPDATE_MAX_BYTES 1073741824 CACHE STRING
    "Largest update package a download holds in memory, in bytes")
set(OMBREL_DOWNLOAD_MAX_BYTES 4294967296 CACHE STRING
    "Largest file a page may save into the downloads folder, in bytes")
# The installer the program ships with, as the last three letters of its packaging marker
# ("NSS" for the NSIS installer of packaging/windows); empty when not packaged.
set(OMBREL_PACKAGE_KIND "" CACHE STRING "Installer kind the program is packaged with")
set(OMBREL_TEST_BUILD OFF CACHE BOOL "Test build: trusts the local test server's certificate")

if(OMBREL_TEST_BUILD)
  set(OMBREL_TEST_BUILD_VALUE true)
else()
  set(OMBREL_TEST_BUILD_VALUE false)
endif()
# The packaging marker: a 24-character prefix shared by the five kinds, then three letters.
set(OMBREL_PACKAGING_MARKER "OMBREL_PACKAGE_KIND_IS__UNK")
if(OMBREL_PACKAGE_KIND MATCHES "^(DEB|RPM|APP|MSI|NSS)$")
  set(OMBREL_PACKAGING_MARKER "OMBREL_PACKAGE_KIND_IS__${OMBREL_PACKAGE_KIND}")
endif()
if(NOT OMBREL_UPDATE_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "OMBREL_UPDATE_MAX_BYTES must be a positive whole number")
endif()
if(NOT OMBREL_DOWNLOAD_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "OMBREL_DOWNLOAD_MAX_BYTES must be a positive whole number")
endif()
string(REPLACE "." "\\." _ombrel_backend_pattern "${OMBREL_BACKEND_DOMAIN}")
if(NOT OMBREL_BACKEND_PROJECT_HOST STREQUAL ""
   AND NOT OMBREL_BACKEND_PROJECT_HOST MATCHES "^[a-z0-9-]+\\.${_ombrel_backend_pattern}$")
  message(FATAL_ERROR
          "OMBREL_BACKEND_PROJECT_HOST must be one label under OMBREL_BACKEND_DOMAIN")
endif()

# The program's version: project(VERSION) is the only place it is written. Three numbers, so
# that the Windows version record and the installers can carry it.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project(VERSION) must be MAJOR.MINOR.PATCH, not '${PROJECT_VERSION}'")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/ombrel/version.h
               @ONLY)
# What includes "ombrel/version.h" links this; only those files rebuild at a version bump.
add_library(ombrel_version INTERFACE)
target_include_directories(ombrel_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/ombrel/build_settings.h @ONLY)
