/*
 * Hands out the libzip functions as a table of pointers filled from the library linked into the
 * program, so callers use libzip through the same table on this platform too.
 */
#include "platform/zip_library.h"

namespace ombrel::platform {

std::expected<const ZipLibrary*, std::string> zip_library() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid.
  static const ZipLibrary zip{
      .error_init = &::zip_error_init,
      .error_fini = &::zip_error_fini,
      .error_strerror = &::zip_error_strerror,
      .source_buffer_create = &::zip_source_buffer_create,
      .source_free = &::zip_source_free,
      .open_from_source = &::zip_open_from_source,
      .discard = &::zip_discard,
      .strerror = &::zip_strerror,
      .get_num_entries = &::zip_get_num_entries,
      .get_name = &::zip_get_name,
      .file_get_external_attributes = &::zip_file_get_external_attributes,
      .stat_init = &::zip_stat_init,
      .stat_index = &::zip_stat_index,
      .fopen_index = &::zip_fopen_index,
      .fread = &::zip_fread,
      .fclose = &::zip_fclose,
      .file_strerror = &::zip_file_strerror,
  };
  return &zip;
}

}  // namespace ombrel::platform
