// The libzip functions the update installer uses. Windows links the library; Linux loads it at
// the first archive, since the program there never opens one and the library brings OpenSSL's
// libcrypto along (about 1.5 MiB resident, and start-up time, for nothing).
#pragma once

#include <zip.h>

#include <expected>
#include <string>

namespace ombrel::platform {

struct ZipLibrary {
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_discard) discard;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_strerror) file_strerror;
};

// The library, or why it could not be loaded. Loaded once, never unloaded.
std::expected<const ZipLibrary*, std::string> zip_library();

}  // namespace ombrel::platform
