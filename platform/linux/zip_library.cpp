/*
 * Loads libzip at run time and hands out one table of its functions, shared by all callers. The
 * first call does the loading; later ones get the same table or the same error text.
 */
#include "platform/zip_library.h"

#include <mutex>

#include "platform/linux/shared_library.h"

namespace ombrel::platform {

std::expected<const ZipLibrary*, std::string> zip_library() {
  static std::once_flag once;
  static ZipLibrary zip;
  static std::string failure;
  // Threads that arrive during the load wait here, so both statics are complete before they are
  // read. A failed load is not tried again.
  std::call_once(once, [] {
    SharedLibrary library("libzip.so.4", "could not open the archive library");
    library.load(zip.error_init, "zip_error_init");
    library.load(zip.error_fini, "zip_error_fini");
    library.load(zip.error_strerror, "zip_error_strerror");
    library.load(zip.source_buffer_create, "zip_source_buffer_create");
    library.load(zip.source_free, "zip_source_free");
    library.load(zip.open_from_source, "zip_open_from_source");
    library.load(zip.discard, "zip_discard");
    library.load(zip.strerror, "zip_strerror");
    library.load(zip.get_num_entries, "zip_get_num_entries");
    library.load(zip.get_name, "zip_get_name");
    library.load(zip.file_get_external_attributes, "zip_file_get_external_attributes");
    library.load(zip.stat_init, "zip_stat_init");
    library.load(zip.stat_index, "zip_stat_index");
    library.load(zip.fopen_index, "zip_fopen_index");
    library.load(zip.fread, "zip_fread");
    library.load(zip.fclose, "zip_fclose");
    library.load(zip.file_strerror, "zip_file_strerror");
    failure = library.failure();
  });
  // One failure withholds the whole table, even if some functions were found.
  if (!failure.empty()) return std::unexpected(failure);
  // Points to a static, so callers must not free it.
  return &zip;
}

}  // namespace ombrel::platform
