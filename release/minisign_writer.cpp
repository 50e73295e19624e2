/*
 * Creates Ed25519 key pairs and reads and writes them, and signatures, in minisign's text formats.
 * A secret key is stored with its id and a checksum, all XORed with a stream that scrypt derives
 * from the password; reading reverses this and uses the checksum to tell whether the password was
 * right. Signing hashes the data first, signs the hash, then signs that signature together with
 * the trusted comment. The functions that need libsodium's random source, key derivation or
 * signing initialise it first.
 */
#include "release/minisign_writer.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "base/base64.h"
#include "base/lines.h"

namespace ombrel::release {

namespace {

using Fail = std::unexpected<std::string>;

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeynumBytes = 8 + 64 + 32;  // key id, secret key, checksum
// In order: signature, derivation and checksum algorithm, salt, operation limit, memory limit, and
// the encrypted block. That is 54 + 104 = 158 bytes.
constexpr std::size_t kSecretFileBytes = 2 + 2 + 2 + 32 + 8 + 8 + kKeynumBytes;

bool ready() {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure. The static keeps the first outcome for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Least significant byte first on every machine: 0x0102 is stored as 02 01 followed by six zeros.
// get_le64 reads it back from the top byte down.
void put_le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// BLAKE2b-256 over the algorithm, key id and secret key.
std::array<std::uint8_t, 32> checksum(const KeyPair& keys) {
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  const std::uint8_t alg[2] = {'E', 'd'};
  crypto_generichash_update(&state, alg, 2);
  crypto_generichash_update(&state, keys.key_id.data(), keys.key_id.size());
  crypto_generichash_update(&state, keys.secret_key.data(), keys.secret_key.size());
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// Prints the id as a little-endian number, last byte first: the bytes 01 02 03 04 05 06 07 08 give
// 0807060504030201.
std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

}  // namespace

// Each copy of a pair clears its own secret key when it goes away, temporaries included.
KeyPair::~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }

std::expected<KeyPair, std::string> generate_key_pair() {
  if (!ready()) return Fail("libsodium could not be initialised");
  KeyPair keys;
  randombytes_buf(keys.key_id.data(), keys.key_id.size());
  crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
  return keys;
}

std::string public_key_file(const KeyPair& keys) {
  // Two algorithm letters, 8 bytes of key id and 32 of public key, 42 bytes before encoding.
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), keys.key_id.begin(), keys.key_id.end());
  raw.insert(raw.end(), keys.public_key.begin(), keys.public_key.end());
  return std::string(kUntrusted) + "minisign public key " + key_id_hex(keys.key_id) + "\n" +
         base::base64_encode(raw) + "\n";
}

std::expected<std::string, std::string> secret_key_file(const KeyPair& keys,
                                                        std::string_view password, KdfCost cost) {
  if (!ready()) return Fail("libsodium could not be initialised");
  if (password.empty()) return Fail("the secret key needs a password");
  // Both limits are also written into the file, so a reader can repeat the derivation without
  // being told which cost was chosen.
  const std::uint64_t ops = cost == KdfCost::Sensitive
                                ? crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE
                                : crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE;
  const std::uint64_t mem = cost == KdfCost::Sensitive
                                ? crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE
                                : crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE;
  std::array<std::uint8_t, crypto_pwhash_scryptsalsa208sha256_SALTBYTES> salt{};
  // A new salt each time makes the stream differ even for the same key and password.
  randombytes_buf(salt.data(), salt.size());

  std::array<std::uint8_t, kKeynumBytes> keynum{};
  std::copy(keys.key_id.begin(), keys.key_id.end(), keynum.begin());
  std::copy(keys.secret_key.begin(), keys.secret_key.end(), keynum.begin() + 8);
  const auto chk = checksum(keys);
  // The checksum follows 8 bytes of id and 64 of key, hence offset 72. It is encrypted with them.
  std::copy(chk.begin(), chk.end(), keynum.begin() + 72);

  std::array<std::uint8_t, kKeynumBytes> stream{};
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                         password.size(), salt.data(), ops, mem) != 0) {
    return Fail("the key derivation ran out of memory");
  }
  // XOR is its own inverse, so read_secret_key decrypts with the same loop and the same stream.
  for (std::size_t i = 0; i < keynum.size(); ++i) keynum[i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());

  std::vector<std::uint8_t> raw = {'E', 'd', 'S', 'c', 'B', '2'};
  raw.insert(raw.end(), salt.begin(), salt.end());
  put_le64(raw, ops);
  put_le64(raw, mem);
  raw.insert(raw.end(), keynum.begin(), keynum.end());
  return std::string(kUntrusted) + "minisign encrypted secret key\n" + base::base64_encode(raw) +
         "\n";
}

std::expected<KeyPair, std::string> read_secret_key(std::string_view text,
                                                    std::string_view password) {
  if (!ready()) return Fail("libsodium could not be initialised");
  const auto lines = base::lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return Fail("not a minisign secret key file");
  }
  auto raw = base::base64_decode(lines[1]);
  // The exact size is checked before the letters, and it also keeps the fixed offsets used further
  // down within the buffer.
  if (!raw || raw->size() != kSecretFileBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd' ||
      (*raw)[4] != 'B' || (*raw)[5] != '2') {
    return Fail("not a minisign secret key file");
  }
  // Points into raw, so decryption happens in place and the wipe of raw below clears the decrypted
  // key as well.
  std::uint8_t* keynum = raw->data() + 54;
  if ((*raw)[2] == 'S' && (*raw)[3] == 'c') {
    const std::uint64_t ops = get_le64(raw->data() + 38);
    const std::uint64_t mem = get_le64(raw->data() + 46);
    std::array<std::uint8_t, kKeynumBytes> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(),
                                           password.size(), raw->data() + 6, ops, mem) != 0) {
      return Fail("the key derivation ran out of memory");
    }
    for (std::size_t i = 0; i < kKeynumBytes; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if ((*raw)[2] != 0 || (*raw)[3] != 0) {
    return Fail("unsupported key derivation in the secret key file");
  }
  KeyPair keys;
  std::copy_n(keynum, 8, keys.key_id.begin());
  std::copy_n(keynum + 8, 64, keys.secret_key.begin());
  const auto chk = checksum(keys);
  // A wrong password still decrypts to something, and only this comparison reveals it. It must
  // come before raw is wiped, since the stored checksum lives there.
  const bool ok = sodium_memcmp(chk.data(), keynum + 72, chk.size()) == 0;
  sodium_memzero(raw->data(), raw->size());
  if (!ok) return Fail("wrong password for the secret key");
  // The file holds no separate public key; libsodium's 64-byte secret key carries it in its second
  // half.
  crypto_sign_ed25519_sk_to_pk(keys.public_key.data(), keys.secret_key.data());
  return keys;
}

std::expected<std::string, std::string> sign_prehashed(std::span<const std::uint8_t> data,
                                                       const KeyPair& keys,
                                                       std::string_view trusted_comment) {
  if (!ready()) return Fail("libsodium could not be initialised");
  // The signature file is read line by line, so a line break here would push the final signature
  // out of its place.
  if (trusted_comment.find('\n') != std::string_view::npos ||
      trusted_comment.find('\r') != std::string_view::npos) {
    return Fail("the trusted comment must be one line");
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), keys.secret_key.data());

  // The second signature covers the 64 bytes of the first one followed by the comment text,
  // without the "trusted comment: " prefix. It ties the comment to this very package.
  std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(),
                       keys.secret_key.data());

  // Capital "ED" marks a signature over the BLAKE2b-512 hash, unlike the "Ed" in key files. With
  // id and signature the line has 74 bytes before encoding.
  std::vector<std::uint8_t> line = {'E', 'D'};
  line.insert(line.end(), keys.key_id.begin(), keys.key_id.end());
  line.insert(line.end(), sig.begin(), sig.end());
  return std::string(kUntrusted) + "signature from ombrel-release secret key\n" +
         base::base64_encode(line) + "\n" + std::string(kTrusted) + std::string(trusted_comment) +
         "\n" + base::base64_encode(global) + "\n";
}

}  // namespace ombrel::release
