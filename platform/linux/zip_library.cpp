#include "platform/zip_library.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace ombrel::platform {

namespace {

constexpr char kZipLibrary[] = "libzip.so.4";

}  // namespace

std::expected<const ZipLibrary*, std::string> zip_library() {
  static std::once_flag once;
  static ZipLibrary zip;
  static std::string failure;
  std::call_once(once, [] {
    void* handle = dlopen(kZipLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = "could not open the archive library: " + std::string(why ? why : kZipLibrary);
      return;
    }
    const char* missing = nullptr;
    auto load = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function && !missing) missing = name;
    };
    load(zip.error_init, "zip_error_init");
    load(zip.error_fini, "zip_error_fini");
    load(zip.error_strerror, "zip_error_strerror");
    load(zip.source_buffer_create, "zip_source_buffer_create");
    load(zip.source_free, "zip_source_free");
    load(zip.open_from_source, "zip_open_from_source");
    load(zip.discard, "zip_discard");
    load(zip.strerror, "zip_strerror");
    load(zip.get_num_entries, "zip_get_num_entries");
    load(zip.get_name, "zip_get_name");
    load(zip.file_get_external_attributes, "zip_file_get_external_attributes");
    load(zip.stat_init, "zip_stat_init");
    load(zip.stat_index, "zip_stat_index");
    load(zip.fopen_index, "zip_fopen_index");
    load(zip.fread, "zip_fread");
    load(zip.fclose, "zip_fclose");
    load(zip.file_strerror, "zip_file_strerror");
    if (missing) {
      failure =
          "could not open the archive library: " + std::string(kZipLibrary) + " has no " + missing;
    }
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &zip;
}

}  // namespace ombrel::platform
