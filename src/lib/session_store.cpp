/*
 * Converts the token between the page's UTF-8 and the UTF-16 little endian blob kept in the OS
 * store. Reading, writing and deleting all begin with open_entry, which fills in the fixed fields
 * and checks their lengths, and then make one store call. Reading and deleting find the entry by
 * its target alone. OS error codes become a StoreError through from_code, while bad encodings and
 * excess lengths are found here and carry no OS code.
 */
#include "src/lib/session_store.h"

#include <utility>
#include <vector>

#include "ombrel/version.h"
#include "src/lib/secure_zero.h"

namespace ombrel::app {

namespace {

constexpr std::uint32_t kErrorNotFound = 1168;
// Must stay equal to kStoreUnavailableCode in session_commands.h, or the lane's late reply would
// no longer read as unavailable storage.
constexpr std::uint32_t kErrorNoSuchLogonSession = 1312;
constexpr std::uint32_t kErrorInvalidParameter = 87;

constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxAliasBytes = 256;
constexpr std::size_t kMaxCommentBytes = 256;

// Decodes the scalar value starting at `i` and advances past it; false on invalid UTF-8
// (bad lead or continuation byte, truncation, overlong form, surrogate, beyond U+10FFFF).
bool next_scalar(std::string_view s, std::size_t& i, char32_t& cp) {
  // The caller must ensure i < s.size(). On failure i stays where it was, but cp may hold a partly
  // built value.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    // The lead byte gives the length and top bits, and each later byte adds six. E2 82 AC starts
    // with 2, becomes 0x82, then 0x20AC. min is the smallest value that needs this length.
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Compares with the bytes left, which cannot wrap because i is inside the string.
  if (s.size() - i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit patterns alone let bad values through: C0 80 decodes to 0, below the two-byte minimum
  // of 0x80, and F4 90 80 80 gives 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Does not check cp: the caller must have joined surrogate pairs and refused lone halves, as get
  // does.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The entry's fixed fields, checked before every OS call.
std::expected<platform::CredentialRecord, StoreError> open_entry() {
  platform::CredentialRecord record;
  record.target = SessionStore::target();
  record.user = std::string(SessionStore::kAccount);
  record.comment = SessionStore::comment();
  record.alias = "";
  // The other fields are constants within their limits, so only a long version text can fail here:
  // the comment's fixed part takes 28 of its 256 bytes.
  if (auto ok = check_attributes(record); !ok) return std::unexpected(ok.error());
  return record;
}

}  // namespace

std::string windows_code_text(std::uint32_t code) {
  switch (code) {
    case 1312:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case 2202:
      return "Windows ERROR_BAD_USERNAME";
    case 1004:
      return "Windows ERROR_INVALID_FLAGS";
    case 87:
      return "Windows ERROR_INVALID_PARAMETER";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

std::string StoreError::text() const {
  switch (kind) {
    case StoreErrorKind::NotFound:
      return "No matching entry found in secure storage";
    case StoreErrorKind::StorageUnavailable:
      return "Couldn't access platform secure storage: " + windows_code_text(code);
    case StoreErrorKind::StorageFailure:
      return "Platform secure storage failure: " + windows_code_text(code);
    case StoreErrorKind::UndecodableData:
      return "Data is not UTF-8 encoded";
    case StoreErrorKind::AttributeTooLong:
      return "Attribute '" + attribute + "' is longer than platform limit of " +
             std::to_string(limit) + " chars";
  }
  // Reached only if kind holds a value outside the enumerators; leaving out a default lets the
  // compiler warn about an unhandled new kind.
  return "Platform secure storage failure: " + windows_code_text(code);
}

StoreError StoreError::from_code(std::uint32_t code) {
  StoreError e;
  e.code = code;
  if (code == kErrorNotFound) {
    e.kind = StoreErrorKind::NotFound;
  } else if (code == kErrorNoSuchLogonSession) {
    e.kind = StoreErrorKind::StorageUnavailable;
  } else {
    e.kind = StoreErrorKind::StorageFailure;
  }
  return e;
}

StoreError StoreError::too_long(std::string attribute, std::size_t limit) {
  StoreError e;
  e.kind = StoreErrorKind::AttributeTooLong;
  e.attribute = std::move(attribute);
  e.limit = limit;
  return e;
}

StoreError StoreError::undecodable(std::size_t blob_size) {
  StoreError e;
  e.kind = StoreErrorKind::UndecodableData;
  e.blob_size = blob_size;
  return e;
}

std::expected<void, StoreError> check_attributes(const platform::CredentialRecord& record) {
  // An empty target is what the OS itself refuses as an invalid parameter.
  if (record.target.empty()) return std::unexpected(StoreError::from_code(kErrorInvalidParameter));
  if (record.target.size() > kMaxTargetBytes) {
    return std::unexpected(StoreError::too_long("target", kMaxTargetBytes));
  }
  if (record.user.size() > kMaxUserBytes) {
    return std::unexpected(StoreError::too_long("user", kMaxUserBytes));
  }
  if (record.alias.size() > kMaxAliasBytes) {
    return std::unexpected(StoreError::too_long("target alias", kMaxAliasBytes));
  }
  if (record.comment.size() > kMaxCommentBytes) {
    return std::unexpected(StoreError::too_long("comment", kMaxCommentBytes));
  }
  return {};
}

SessionStore::SessionStore(std::shared_ptr<platform::CredentialStore> os) : os_(std::move(os)) {}

// Changing either constant changes the lookup key, so a token saved under the old target would no
// longer be found or cleared.
std::string SessionStore::target() { return std::string(kAccount) + "." + std::string(kService); }

std::string SessionStore::comment() {
  return std::string("Ombrel desktop SessionStore ") + version::kText;
}

std::expected<std::string, StoreError> SessionStore::get() {
  auto entry = open_entry();
  if (!entry) return std::unexpected(entry.error());
  auto read = os_->read(entry->target);
  if (!read) return std::unexpected(StoreError::from_code(read.error()));
  std::vector<std::uint8_t>& blob = *read;

  // UTF-16 units are two bytes each, so an odd length cannot be valid. An empty blob passes and
  // yields an empty token.
  if (blob.size() % 2 != 0) {
    const auto size = blob.size();
    secure_zero(blob);
    return std::unexpected(StoreError::undecodable(size));
  }
  // Built in place and sized once, so no partial copy of the token is left behind.
  std::expected<std::string, StoreError> result(std::in_place);
  std::string& out = *result;
  // One unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two units. A
  // full blob of 2560 bytes therefore reserves 3840, and the appends never reallocate, which would
  // free a buffer still holding part of the token.
  out.reserve(blob.size() / 2 * 3);
  bool valid = true;
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    char32_t unit = blob[i] | (blob[i + 1] << 8);
    // A low half is only valid right after a high one, and that case consumes it below, so one met
    // here stands alone.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      valid = false;
      break;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= blob.size()) {
        valid = false;
        break;
      }
      const char32_t low = blob[i + 2] | (blob[i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) {
        valid = false;
        break;
      }
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step over the low half follows.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(out, unit);
  }
  const auto size = blob.size();
  // The loop breaks instead of returning on bad data, so both outcomes pass through this wipe.
  secure_zero(blob);
  if (!valid) {
    secure_zero(out);
    return std::unexpected(StoreError::undecodable(size));
  }
  return result;
}

std::expected<void, StoreError> SessionStore::set(std::string_view token) {
  auto entry = open_entry();
  if (!entry) return std::unexpected(entry.error());

  // Count first: a token over the limit is refused before any copy of it is made.
  std::size_t units = 0;
  // This pass also validates the whole token, which is why the second one can ignore next_scalar's
  // result. An empty token is accepted and stored as an empty blob.
  char32_t cp = 0;
  for (std::size_t i = 0; i < token.size();) {
    if (!next_scalar(token, i, cp)) return std::unexpected(StoreError::undecodable(token.size()));
    units += cp >= 0x10000 ? 2 : 1;
  }
  // Exactly 1280 units fit; 1281 would need 2562 bytes.
  if (units * 2 > kMaxBlobBytes) {
    return std::unexpected(StoreError::too_long("password encoded as UTF-16", kMaxBlobBytes));
  }

  // UTF-16 little endian, no byte-order mark, no terminator.
  std::vector<std::uint8_t> blob(units * 2);
  std::size_t at = 0;
  auto put = [&](char32_t u) {
    blob[at++] = static_cast<std::uint8_t>(u & 0xFF);
    blob[at++] = static_cast<std::uint8_t>(u >> 8);
  };
  for (std::size_t i = 0; i < token.size();) {
    next_scalar(token, i, cp);
    if (cp >= 0x10000) {
      // The reverse of the join in get: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower bits 0x200 give DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  cp = 0;
  entry->blob = blob;
  auto written = os_->write(*entry);
  secure_zero(blob);
  if (!written) return std::unexpected(StoreError::from_code(written.error()));
  return {};
}

std::expected<void, StoreError> SessionStore::clear() {
  auto entry = open_entry();
  if (!entry) return std::unexpected(entry.error());
  // A missing entry comes back as NotFound; session_clear is what turns that into success.
  auto removed = os_->remove(entry->target);
  if (!removed) return std::unexpected(StoreError::from_code(removed.error()));
  return {};
}

}  // namespace ombrel::app
