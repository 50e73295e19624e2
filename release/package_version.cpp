#include "release/package_version.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libmsi.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "base/semver.h"
#include "base/utf.h"
#include "services/updater/install.h"

namespace ombrel::release {

namespace {

namespace fs = std::filesystem;
using Bytes = std::span<const std::uint8_t>;
using Fail = std::unexpected<std::string>;

constexpr std::uint8_t kCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool starts_with(Bytes bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ---- Debian packages: an ar archive whose control.tar.* holds ./control ----

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The whole data of the current entry, refused past `limit` bytes.
std::expected<std::string, std::string> entry_data(archive* a, std::uint64_t limit,
                                                   std::string_view what) {
  std::string out;
  std::array<char, 16384> chunk{};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
    if (n < 0) return Fail(std::string(what) + " is damaged: " + archive_error_string(a));
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return Fail(std::string(what) + " is larger than " + std::to_string(limit) + " bytes");
    }
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable";
}

std::expected<std::string, std::string> control_from_tar(const std::string& tar,
                                                         std::string_view member,
                                                         const ReadLimits& limits) {
  ArchivePtr a(archive_read_new());
  if (!a) return Fail("out of memory");
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_zstd(a.get());
  if (archive_read_open_memory(a.get(), tar.data(), tar.size()) != ARCHIVE_OK) {
    return Fail("the Debian package's " + std::string(member) +
                " is not readable: " + archive_text(a.get()));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return Fail("the Debian package's " + std::string(member) +
                  " is damaged: " + archive_text(a.get()));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) continue;
    const std::string_view path(name);
    if ((path == "./control" || path == "control") && archive_entry_filetype(entry) == AE_IFREG) {
      return entry_data(a.get(), limits.max_member_bytes, "the Debian package's control file");
    }
  }
  return Fail("the Debian package's " + std::string(member) + " holds no control file");
}

// ---- Executables: the version record among the PE resources ----

class Reader {
 public:
  explicit Reader(Bytes bytes) : bytes_(bytes) {}
  bool has(std::uint64_t at, std::uint64_t n) const {
    return at <= bytes_.size() && n <= bytes_.size() - at;
  }
  std::optional<std::uint16_t> u16(std::uint64_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  std::optional<std::uint32_t> u32(std::uint64_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(bytes_[at]) |
           (static_cast<std::uint32_t>(bytes_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[at + 3]) << 24);
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct Section {
  std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

constexpr char kNoRecord[] = "the executable has no version record";
constexpr char kBadPe[] = "the executable's headers are damaged";
constexpr char kBadRecord[] = "the executable's version record is damaged";

// File offset of `size` bytes at `rva`, inside one section's raw data.
std::optional<std::uint64_t> rva_to_offset(const std::vector<Section>& sections, std::uint32_t rva,
                                           std::uint32_t size) {
  for (const auto& s : sections) {
    const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
    if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
    const std::uint64_t delta = rva - s.virtual_address;
    if (delta + size > s.raw_size) return std::nullopt;
    return static_cast<std::uint64_t>(s.raw_offset) + delta;
  }
  return std::nullopt;
}

// One node of the version record: wLength, wValueLength, wType, a UTF-16 key, then its value
// and children, each on a 4-byte boundary from the record's start.
struct Block {
  std::uint64_t end = 0;
  std::uint16_t value_length = 0;
  std::u16string key;
  std::uint64_t value = 0;  // offset of the value
};

std::uint64_t align4(std::uint64_t at) { return (at + 3) & ~std::uint64_t{3}; }

std::optional<Block> read_block(const Reader& r, std::uint64_t at, std::uint64_t limit) {
  auto length = r.u16(at);
  auto value_length = r.u16(at + 2);
  if (!length || !value_length || *length < 6 || at + *length > limit) return std::nullopt;
  Block b;
  b.end = at + *length;
  b.value_length = *value_length;
  std::uint64_t p = at + 6;
  for (;;) {
    auto c = r.u16(p);
    if (!c || p + 2 > b.end) return std::nullopt;
    p += 2;
    if (*c == 0) break;
    b.key.push_back(static_cast<char16_t>(*c));
  }
  b.value = align4(p);
  return b;
}

// The children of `parent`, from `first` (aligned) to its end.
template <typename Visit>
bool each_child(const Reader& r, std::uint64_t first, std::uint64_t end, Visit visit) {
  for (std::uint64_t at = align4(first); at < end;) {
    auto child = read_block(r, at, end);
    if (!child) return false;
    if (visit(*child)) return true;
    at = align4(child->end);
  }
  return false;
}

struct VersionRecord {
  std::optional<std::string> product_version;  // the StringFileInfo text
  std::optional<std::array<std::uint16_t, 4>> fixed;
};

std::expected<VersionRecord, std::string> parse_version_record(Bytes data) {
  const Reader r(data);
  auto root = read_block(r, 0, data.size());
  if (!root || root->key != u"VS_VERSION_INFO") return Fail(kBadRecord);
  VersionRecord record;
  std::uint64_t children = root->value;
  if (root->value_length != 0) {
    if (root->value_length < 52 || root->value + root->value_length > root->end) {
      return Fail(kBadRecord);
    }
    if (r.u32(root->value) == 0xFEEF04BDu) {
      const auto ms = *r.u32(root->value + 16);
      const auto ls = *r.u32(root->value + 20);
      record.fixed = std::array<std::uint16_t, 4>{
          static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
          static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
    }
    children = root->value + root->value_length;
  }
  each_child(r, children, root->end, [&](const Block& info) {
    if (info.key != u"StringFileInfo") return false;
    return each_child(r, info.value, info.end, [&](const Block& table) {
      return each_child(r, table.value, table.end, [&](const Block& entry) {
        if (entry.key != u"ProductVersion") return false;
        std::u16string text;
        for (std::uint64_t p = entry.value; p + 2 <= entry.end; p += 2) {
          const auto c = *r.u16(p);
          if (c == 0) break;
          text.push_back(static_cast<char16_t>(c));
        }
        auto utf8 = base::utf16_to_utf8(text);
        if (!utf8) return false;
        record.product_version = std::string(trim(*utf8));
        return true;
      });
    });
  });
  return record;
}

// The RT_VERSION resource's bytes: type 16, then its first name, then its first language.
std::expected<Bytes, std::string> version_resource(Bytes bytes) {
  const Reader r(bytes);
  if (!starts_with(bytes, "MZ")) return Fail(kBadPe);
  auto pe = r.u32(0x3C);
  if (!pe || !r.has(*pe, 24) || !starts_with(bytes.subspan(*pe), std::string_view("PE\0\0", 4))) {
    return Fail(kBadPe);
  }
  const std::uint64_t coff = *pe + 4;
  const auto section_count = *r.u16(coff + 2);
  const auto optional_size = *r.u16(coff + 16);
  const std::uint64_t opt = coff + 20;
  auto magic = r.u16(opt);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return Fail(kBadPe);
  const bool plus = *magic == 0x20B;
  auto dir_count = r.u32(opt + (plus ? 108 : 92));
  const std::uint64_t dirs = opt + (plus ? 112 : 96);
  if (!dir_count || *dir_count < 3 || dirs + 24 > opt + optional_size) return Fail(kNoRecord);
  auto resource_rva = r.u32(dirs + 16);
  auto resource_size = r.u32(dirs + 20);
  if (!resource_rva || !resource_size) return Fail(kBadPe);
  if (*resource_rva == 0 || *resource_size == 0) return Fail(kNoRecord);

  std::vector<Section> sections;
  const std::uint64_t table = opt + optional_size;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint64_t s = table + 40ull * i;
    if (!r.has(s, 40)) return Fail(kBadPe);
    sections.push_back({*r.u32(s + 12), *r.u32(s + 8), *r.u32(s + 16), *r.u32(s + 20)});
  }
  auto base = rva_to_offset(sections, *resource_rva, 16);
  if (!base) return Fail(kBadPe);
  const std::uint64_t limit = *base + *resource_size;

  // The directory entry at `dir` whose id is `id` (or the first one, for nullopt).
  auto find = [&](std::uint64_t dir, std::optional<std::uint32_t> id,
                  bool want_dir) -> std::optional<std::uint64_t> {
    if (!r.has(dir, 16) || dir + 16 > limit) return std::nullopt;
    const std::uint32_t named = *r.u16(dir + 12);
    const std::uint32_t ids = *r.u16(dir + 14);
    for (std::uint32_t i = 0; i < named + ids; ++i) {
      const std::uint64_t e = dir + 16 + 8ull * i;
      if (e + 8 > limit) return std::nullopt;
      const auto name = *r.u32(e);
      const auto target = *r.u32(e + 4);
      if (id && ((name & 0x80000000u) != 0 || name != *id)) continue;
      if (((target & 0x80000000u) != 0) != want_dir) return std::nullopt;
      const std::uint64_t at = *base + (target & 0x7FFFFFFFu);
      if (at >= limit) return std::nullopt;
      return at;
    }
    return std::nullopt;
  };
  auto names = find(*base, 16u, true);
  if (!names) return Fail(kNoRecord);
  auto languages = find(*names, std::nullopt, true);
  if (!languages) return Fail(kBadRecord);
  auto leaf = find(*languages, std::nullopt, false);
  if (!leaf || !r.has(*leaf, 16)) return Fail(kBadRecord);
  const auto data_rva = *r.u32(*leaf);
  const auto data_size = *r.u32(*leaf + 4);
  auto data = rva_to_offset(sections, data_rva, data_size);
  if (!data || data_size == 0) return Fail(kBadRecord);
  return bytes.subspan(*data, data_size);
}

// ---- Windows Installer packages, through libmsi (which reads files only) ----

struct GObjectUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

class TempFile {
 public:
  static std::expected<TempFile, std::string> write(Bytes bytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombrel-release-XXXXXX.msi";
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0)
      return Fail("could not make a temporary file: " + std::string(std::strerror(errno)));
    TempFile file(path);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return Fail("could not write a temporary file: " + std::string(std::strerror(errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return file;
  }
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

std::string gerror_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unreadable";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::string_view package_form_name(Bytes bytes) {
  if (starts_with(bytes, "!<arch>\n")) return "deb";
  if (starts_with(bytes, std::string_view(reinterpret_cast<const char*>(kCompoundFile), 8))) {
    return "msi";
  }
  auto form = services::updater::detect_package_form(bytes);
  if (!form) return "";
  switch (*form) {
    case services::updater::PackageForm::Zip:
      return "zip";
    case services::updater::PackageForm::Executable:
      return "exe";
    case services::updater::PackageForm::WindowsInstaller:
      return "msi";
  }
  return "";
}

std::expected<std::string, std::string> control_field_version(std::string_view control) {
  std::size_t at = 0;
  while (at <= control.size()) {
    const std::size_t eol = std::min(control.find('\n', at), control.size());
    const std::string_view line = control.substr(at, eol - at);
    if (trim(line).empty()) break;  // the end of the first paragraph
    const auto colon = line.find(':');
    if (line[0] != ' ' && line[0] != '\t' && colon != std::string_view::npos &&
        iequals(line.substr(0, colon), "Version")) {
      const std::string_view value = trim(line.substr(colon + 1));
      if (value.empty()) return Fail("the Debian package's control file has an empty Version");
      return std::string(value);
    }
    at = eol + 1;
  }
  return Fail("the Debian package's control file has no Version field");
}

std::expected<std::string, std::string> deb_version(Bytes bytes, const ReadLimits& limits) {
  ArchivePtr a(archive_read_new());
  if (!a) return Fail("out of memory");
  archive_read_support_format_ar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Fail("the Debian package is not a readable ar archive: " + archive_text(a.get()));
  }
  archive_entry* entry = nullptr;
  bool first = true;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return Fail("the Debian package is damaged: " + archive_text(a.get()));
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    if (first) {
      // dpkg's own rule: the format member comes first and is 2.x.
      auto format = entry_data(a.get(), 64, "the Debian package's debian-binary");
      if (name != "debian-binary" || !format || !format->starts_with("2.")) {
        return Fail("the archive is not a Debian package (no debian-binary 2.x first)");
      }
      first = false;
      continue;
    }
    if (name == "control.tar" || name == "control.tar.gz" || name == "control.tar.xz" ||
        name == "control.tar.zst") {
      auto tar = entry_data(a.get(), limits.max_member_bytes, "the Debian package's " + name);
      if (!tar) return Fail(tar.error());
      auto control = control_from_tar(*tar, name, limits);
      if (!control) return Fail(control.error());
      return control_field_version(*control);
    }
  }
  return Fail("the Debian package has no control archive");
}

std::expected<std::string, std::string> pe_version(Bytes bytes) {
  auto resource = version_resource(bytes);
  if (!resource) return Fail(resource.error());
  auto record = parse_version_record(*resource);
  if (!record) return Fail(record.error());
  std::optional<std::string> fixed;
  if (record->fixed) {
    const auto& f = *record->fixed;
    fixed = std::to_string(f[0]) + "." + std::to_string(f[1]) + "." + std::to_string(f[2]);
    if (f[3] != 0) *fixed += "." + std::to_string(f[3]);
  }
  if (record->product_version && !record->product_version->empty()) {
    // The two halves of the record must agree on major.minor.patch.
    if (record->fixed) {
      auto text = base::parse_semver(*record->product_version, true);
      const auto& f = *record->fixed;
      if (text && (text->major != f[0] || text->minor != f[1] || text->patch != f[2])) {
        return Fail("the executable's version record disagrees with itself: ProductVersion " +
                    *record->product_version + ", fixed product version " + std::to_string(f[0]) +
                    "." + std::to_string(f[1]) + "." + std::to_string(f[2]) + "." +
                    std::to_string(f[3]));
      }
    }
    return *record->product_version;
  }
  if (fixed) return *fixed;
  return Fail("the executable's version record names no product version");
}

namespace {

// libmsi on the file, in this process.
std::expected<std::string, std::string> msi_version_here(const std::string& path) {
  GError* error = nullptr;
  std::unique_ptr<LibmsiDatabase, GObjectUnref> db(
      libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &error));
  if (!db) return Fail("the Windows Installer package is not readable: " + gerror_text(error));
  std::unique_ptr<LibmsiQuery, GObjectUnref> query(libmsi_query_new(
      db.get(), "SELECT `Value` FROM `Property` WHERE `Property` = 'ProductVersion'", &error));
  if (!query) {
    return Fail("the Windows Installer package has no readable Property table: " +
                gerror_text(error));
  }
  if (!libmsi_query_execute(query.get(), nullptr, &error)) {
    return Fail("the Windows Installer package's Property table is not readable: " +
                gerror_text(error));
  }
  std::unique_ptr<LibmsiRecord, GObjectUnref> row(libmsi_query_fetch(query.get(), &error));
  if (error != nullptr) g_clear_error(&error);
  libmsi_query_close(query.get(), nullptr);
  if (!row) return Fail("the Windows Installer package has no ProductVersion property");
  gchar* value = libmsi_record_get_string(row.get(), 1);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  text = std::string(trim(text));
  if (text.empty()) return Fail("the Windows Installer package's ProductVersion is empty");
  return text;
}

}  // namespace

// libmsi does not survive every damaged package: it reads in a child process whose crash or
// hang (cut off after 30 s) is one more refusal.
std::expected<std::string, std::string> msi_version(Bytes bytes) {
  auto file = TempFile::write(bytes);
  if (!file) return Fail(file.error());
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + std::string(std::strerror(errno)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail("fork: " + std::string(std::strerror(errno)));
  }
  if (pid == 0) {
    ::close(fds[0]);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
    ::alarm(30);
    // glib's warnings about a damaged file would only repeat the refusal below.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
    auto version = msi_version_here(file->path());
    const std::string out = (version ? "+" : "-") + (version ? *version : version.error());
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < 65536) out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
    return Fail("the Windows Installer package is damaged: its reader " +
                std::string(WIFSIGNALED(status) ? "crashed on it" : "gave no answer"));
  }
  if (out[0] == '+') return out.substr(1);
  return Fail(out.substr(1));
}

std::expected<std::string, std::string> zip_version(Bytes bytes, const ReadLimits& limits) {
  // The updater's own extraction and choice, so that the version read is the one it installs.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombrel-release-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    return Fail("could not make a temporary folder: " + std::string(std::strerror(errno)));
  }
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{dir};
  const services::updater::ArchiveLimits archive_limits{.max_entries = limits.max_archive_entries,
                                                        .max_bytes = limits.max_archive_bytes};
  if (auto ok = services::updater::extract_zip(bytes, dir, archive_limits); !ok) {
    return Fail("the zip archive: " + ok.error());
  }
  auto installer = services::updater::find_installer(dir);
  if (!installer) {
    return Fail("the zip archive holds no installer (.exe or .msi) the updater would run");
  }
  std::ifstream in(installer->first, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return Fail("could not read the installer in the zip archive");
  const std::string name = installer->first.filename().string();
  std::expected<std::string, std::string> version = Fail("it is not an executable");
  if (installer->second == services::updater::InstallerType::Msi) {
    version = msi_version(data);
  } else if (package_form_name(data) == "exe") {
    version = pe_version(data);
  }
  if (!version) return Fail("the zip archive's " + name + ": " + version.error());
  return version;
}

std::expected<std::string, std::string> read_package_version(Bytes bytes,
                                                             const ReadLimits& limits) {
  const std::string_view form = package_form_name(bytes);
  if (form == "deb") return deb_version(bytes, limits);
  if (form == "exe") return pe_version(bytes);
  if (form == "msi") return msi_version(bytes);
  if (form == "zip") return zip_version(bytes, limits);
  return Fail(
      "the package is none of the forms whose version can be read (Debian package, NSIS "
      "installer, Windows Installer package, zip archive of an installer)");
}

bool same_version(std::string_view package_version, std::string_view wanted) {
  auto a = base::parse_semver(package_version, true);
  auto b = base::parse_semver(wanted, true);
  if (a && b) return *a == *b;
  return package_version == wanted;
}

}  // namespace ombrel::release
