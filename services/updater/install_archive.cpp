#include "services/updater/install_archive.h"

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/zip_library.h"
#include "services/updater/update_folder.h"

namespace ombrel::services::updater {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. Windows turns every
// name into UTF-16 and cannot take anything else.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The parts of an archive entry's name, or nothing when it could leave the directory or name
// something else than a plain file on either system: a root, a ".." part, a drive letter or
// stream name (a ':' anywhere), or a part that Windows would trim into another name (trailing
// dots and spaces, so ".. " or "...").
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (!valid_utf8(name)) return std::nullopt;
  if (name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") return true;
    if (part.back() == '.' || part.back() == ' ') return false;  // "..", "a.", "b "
    parts.push_back(std::move(part));
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!flush()) return std::nullopt;
  return parts;
}

// Two names that one of the systems would take for the same file.
std::string folded(const std::vector<std::string>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    key += '/';
    for (char c : parts[i]) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return key;
}

bool is_symlink_entry(const platform::ZipLibrary& zip, zip_t* archive, zip_uint64_t index) {
  zip_uint8_t os = 0;
  zip_uint32_t attributes = 0;
  if (zip.file_get_external_attributes(archive, index, 0, &os, &attributes) != 0) return true;
  if (os != ZIP_OPSYS_UNIX) return false;
  const zip_uint32_t mode = attributes >> 16;
  return (mode & 0170000) == 0120000;
}

}  // namespace

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                             const fs::path& directory,
                                             const ArchiveLimits& limits) {
  auto library = platform::zip_library();
  if (!library) return Fail(library.error());
  const platform::ZipLibrary& zip = **library;
  zip_error_t error;
  zip.error_init(&error);
  zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    return Fail(text);
  }
  zip_t* opened = zip.open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    zip.source_free(source);
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    return Fail(text);
  }
  zip.error_fini(&error);
  std::unique_ptr<zip_t, decltype(zip.discard)> archive(opened, zip.discard);

  const zip_int64_t count = zip.get_num_entries(archive.get(), 0);
  if (count < 0) return Fail(kInvalidArchive);
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return Fail(std::string(kArchiveTooLarge) + ": more than " +
                std::to_string(limits.max_entries) + " entries");
  }
  // Check every entry, and the whole by the sizes the entries declare, before writing anything.
  struct Planned {
    std::vector<std::string> parts;
    bool is_dir;
    std::uint64_t size;
  };
  std::vector<Planned> entries;
  std::set<std::string> files, folders;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip.get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (name == nullptr) return Fail(kInvalidArchive);
    const std::string_view text(name);
    auto parts = safe_parts(text);
    if (!parts || is_symlink_entry(zip, archive.get(), i)) return Fail(kInvalidArchive);
    const bool is_dir = text.ends_with('/') || text.ends_with('\\');
    if (parts->empty() && !is_dir) return Fail(kInvalidArchive);
    zip_stat_t stat;
    zip.stat_init(&stat);
    if (zip.stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      return Fail(kInvalidArchive);
    }
    const std::uint64_t size = is_dir ? 0 : stat.size;
    if (size > limits.max_bytes - declared) {
      return Fail(std::string(kArchiveTooLarge) + ": more than " +
                  std::to_string(limits.max_bytes) + " bytes expanded");
    }
    declared += size;
    // One name for one thing: no file twice, no file where a folder goes or the reverse.
    for (std::size_t n = 1; n < parts->size() + (is_dir ? 1 : 0); ++n) {
      const std::string folder = folded(*parts, n);
      if (files.contains(folder)) return Fail(kInvalidArchive);
      folders.insert(folder);
    }
    if (!is_dir) {
      const std::string file = folded(*parts, parts->size());
      if (folders.contains(file) || !files.insert(file).second) return Fail(kInvalidArchive);
    }
    entries.push_back({std::move(*parts), is_dir, size});
  }

  // Whatever fails from here removes what was written.
  auto failed = [&](std::string text) {
    empty_directory(directory);
    return Fail(std::move(text));
  };
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto& [parts, is_dir, size] = entries[static_cast<std::size_t>(i)];
    fs::path target = directory;
    for (const auto& part : parts) target /= path_from_utf8(part);
    std::error_code ec;
    if (is_dir) {
      fs::create_directories(target, ec);
      if (ec) return failed(ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failed(ec.message());
    // Nothing in a fresh directory may be written twice (or through what is already there).
    if (fs::exists(fs::symlink_status(target, ec))) return failed(kInvalidArchive);
    std::unique_ptr<zip_file_t, decltype(zip.fclose)> file(zip.fopen_index(archive.get(), i, 0),
                                                           zip.fclose);
    if (!file) return failed(zip.strerror(archive.get()));
    std::string error;
    {
      std::ofstream out(target, std::ios::binary);
      if (!out) return failed("could not create " + path_utf8(target));
      // The declared size is a promise the data has to keep, whatever the archive says elsewhere.
      std::uint64_t written = 0;
      for (;;) {
        const zip_int64_t n = zip.fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
          error = zip.file_strerror(file.get());
          break;
        }
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        if (written > size) {
          error = kInvalidArchive;
          break;
        }
        out.write(buffer.data(), n);
        if (!out) break;
      }
      if (error.empty()) out.close();
      if (error.empty() && !out) error = "could not write " + path_utf8(target);
    }
    // Closed first: an open file cannot be removed on Windows.
    if (!error.empty()) return failed(std::move(error));
  }
  return {};
}

}  // namespace ombrel::services::updater
