// ombrel-release: keygen, sign, manifest, verify. See release/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "base/base64.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"
#include "release/minisign_writer.h"
#include "release/package_version.h"
#include "services/updater/environment.h"
#include "services/updater/verify.h"

namespace {

namespace fs = std::filesystem;
using namespace ombrel;

constexpr char kUsage[] =
    "usage:\n"
    "  ombrel-release keygen --public FILE --secret FILE [--force] [--password-file FILE]\n"
    "  ombrel-release sign --secret FILE --version V [--password-file FILE] PACKAGE\n"
    "  ombrel-release manifest --version V [--notes TEXT] [--date RFC3339] [--out FILE]\n"
    "                          --platform KEY URL SIGFILE [--platform ...]\n"
    "  ombrel-release verify --public FILE --version V PACKAGE [SIGFILE]\n";

// The command line, sorted by main and shared by all commands. Option and flag names are stored
// without their leading dashes, so callers ask for "public", not "--public".
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> flags;
  // Each entry holds exactly three strings, key, URL and signature file, which lets manifest index
  // them without checking.
  std::vector<std::vector<std::string>> platforms;
  std::vector<std::string> positional;
  bool has(const std::string& flag) const {
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
  }
  std::optional<std::string> get(const std::string& key) const {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// Returns the exit status 1, so a command can report and stop in one statement.
int fail(const std::string& text) {
  std::cerr << "ombrel-release: " << text << "\n";
  return 1;
}

// Opens at the end so that the position gives the size, then rewinds and reads everything at once.
// An empty file yields an empty string; no value means that it could not be opened or read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
  return data;
}

bool write_file(const fs::path& path, const std::string& text, [[maybe_unused]] bool secret) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
#ifndef _WIN32
    // Restricts the file to its owner while it is still empty, ahead of the key text.
    if (secret) ::chmod(path.c_str(), 0600);
#endif
    out << text;
    if (!out) return false;
  }
  return true;
}

// The password: from --password-file, else typed at the terminal (twice when `confirm`), else
// the first line of standard input.
std::optional<std::string> password(const Args& args, bool confirm) {
  std::string text;
  if (auto file = args.get("password-file")) {
    auto content = read_file(*file);
    if (!content) return std::nullopt;
    // Only the first line counts, so an editor's final line break does not become part of the
    // password: "abc\r\n" gives "abc". Without a line break the whole file is taken.
    text = content->substr(0, content->find_first_of("\r\n"));
    return text;
  }
#ifndef _WIN32
  if (isatty(STDIN_FILENO)) {
    auto ask = [](const char* prompt) {
      // Prompts go to standard error, leaving standard output to the command's result.
      std::cerr << prompt << std::flush;
      termios old{};
      tcgetattr(STDIN_FILENO, &old);
      // Echo is switched off on a copy of the settings, so the original can be put back once the
      // line has been read.
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
      std::string line;
      std::getline(std::cin, line);
      tcsetattr(STDIN_FILENO, TCSANOW, &old);
      std::cerr << "\n";
      return line;
    };
    text = ask("Password: ");
    if (confirm && ask("Password (again): ") != text) {
      std::cerr << "ombrel-release: the passwords differ\n";
      return std::nullopt;
    }
    return text;
  }
#endif
  (void)confirm;
  if (!std::getline(std::cin, text)) return std::nullopt;
  // Piped text with Windows line ends leaves a carriage return after getline, which would make it
  // a different password.
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

// Everything that can be refused is checked before the password is asked for, and both file texts
// are ready before either file is written.
int keygen(const Args& args) {
  auto pub = args.get("public");
  auto sec = args.get("secret");
  if (!pub || !sec) return fail(std::string("keygen needs --public and --secret\n") + kUsage);
  // One existing file of the two is enough to stop: replacing half a pair would leave keys that do
  // not belong together.
  if (!args.has("force") && (fs::exists(*pub) || fs::exists(*sec))) {
    return fail("a key file exists already (use --force to replace it)");
  }
  auto pw = password(args, true);
  if (!pw) return fail("no password given");
  auto keys = release::generate_key_pair();
  if (!keys) return fail(keys.error());
  // --light-kdf: a cheap key derivation for tests; real keys use minisign's own cost.
  auto secret = release::secret_key_file(
      *keys, *pw,
      args.has("light-kdf") ? release::KdfCost::Interactive : release::KdfCost::Sensitive);
  if (!secret) return fail(secret.error());
  const std::string public_text = release::public_key_file(*keys);
  if (!write_file(*sec, *secret, true)) return fail("could not write " + *sec);
  if (!write_file(*pub, public_text, false)) return fail("could not write " + *pub);
  // The setting is the base64 of the entire public key file, comment line included, not just of
  // the key line. verify encodes the key file in the same way before checking.
  const std::vector<std::uint8_t> bytes(public_text.begin(), public_text.end());
  std::cout << "Public key written to " << *pub << "; the updater's key setting "
            << "(OMBREL_UPDATER_PUBKEY) is:\n"
            << base::base64_encode(bytes) << "\n";
  return 0;
}

// Checks go from cheap to costly: arguments, then the version inside the package, and only then
// the secret key and its password. A package of the wrong version is thus refused before the key
// file is opened.
int sign(const Args& args) {
  auto sec = args.get("secret");
  auto version = args.get("version");
  if (!sec || !version || args.positional.size() != 1) {
    return fail(std::string("sign needs --secret, --version and one package\n") + kUsage);
  }
  if (auto v = base::parse_semver(*version, true); !v) {
    return fail("--version is not a semantic version: " + v.error());
  }
  const fs::path package = args.positional[0];
  auto data = read_file(package);
  if (!data) return fail("could not read " + package.string());
  // The package says which version it is; a signature naming another would have the updater
  // install it over and over (or never).
  auto held = release::read_package_version(
      {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()});
  if (!held) {
    return fail("refusing to sign " + package.string() + ": its version cannot be read (" +
                held.error() + ")");
  }
  if (!release::same_version(*held, *version)) {
    return fail("refusing to sign " + package.string() + ": the package is version " + *held +
                ", not " + *version + " (--version)");
  }
  auto key_text = read_file(*sec);
  if (!key_text) return fail("could not read " + *sec);
  auto pw = password(args, false);
  if (!pw) return fail("no password given");
  auto keys = release::read_secret_key(*key_text, *pw);
  if (!keys) return fail(keys.error());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Fields are separated by tabs, for example "timestamp:1700000000", "file:app.zip" and
  // "version:1.2.0". The signature covers this line, and manifest reads the version back from it.
  const std::string comment = "timestamp:" + std::to_string(now) +
                              "\tfile:" + package.filename().string() + "\tversion:" + *version;
  // Signs the same bytes in memory whose version was checked above, so a change to the file on
  // disk in the meantime does not matter.
  auto signature = release::sign_prehashed(
      {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, *keys, comment);
  if (!signature) return fail(signature.error());
  // The suffix is added to the full name, app.zip becoming app.zip.sig, which is where verify
  // looks by default.
  const fs::path out = package.string() + ".sig";
  if (!write_file(out, *signature, false)) return fail("could not write " + out.string());
  std::cout << "Signature written to " << out.string() << "\n";
  return 0;
}

// Builds the whole document in memory and writes it last, so one bad platform entry means no
// output at all. Signatures are parsed and their versions compared, but no public key is involved;
// checking against the key is the work of verify.
int manifest(const Args& args) {
  auto version = args.get("version");
  if (!version || args.platforms.empty()) {
    return fail(std::string("manifest needs --version and at least one --platform\n") + kUsage);
  }
  auto parsed = base::parse_semver(*version, true);
  if (!parsed) return fail("--version is not a semantic version: " + parsed.error());
  // The ordered variant keeps the keys in the order they are added; the plain json type would sort
  // them.
  nlohmann::ordered_json out;
  out["version"] = *version;
  if (auto notes = args.get("notes")) out["notes"] = *notes;
  std::string date;
  if (auto given = args.get("date")) {
    // A given date is parsed and formatted again, so the manifest holds the formatter's spelling
    // and not necessarily the one typed.
    auto when = base::parse_rfc3339(*given);
    if (!when) return fail("--date: " + when.error());
    date = *base::format_rfc3339(*when);
  } else {
    // Splits the current UTC time into a date and a time of day. At 90061 seconds after the epoch
    // the day is 2 January 1970 and the remaining 3661 seconds are 01:01:01.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(now - day);
    base::DateTime dt{static_cast<int>(ymd.year()),
                      static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                      static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
                      static_cast<std::uint8_t>(hms.hours().count()),
                      static_cast<std::uint8_t>(hms.minutes().count()),
                      static_cast<std::uint8_t>(hms.seconds().count()),
                      0,
                      0};
    date = *base::format_rfc3339(dt);
  }
  out["pub_date"] = date;
  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  const auto known = services::updater::known_platform_keys();
  for (const auto& p : args.platforms) {
    // A mistyped key would otherwise give a manifest entry that no updater looks up, so the error
    // lists the accepted ones.
    if (std::find(known.begin(), known.end(), p[0]) == known.end()) {
      std::string list;
      for (const auto& key : known) list += (list.empty() ? "" : ", ") + key;
      return fail("--platform " + p[0] + ": no program asks for this key; the keys are " + list);
    }
    // Without this check the later entry would silently replace the earlier one.
    if (platforms.contains(p[0])) return fail("--platform " + p[0] + " is given twice");
    auto url = base::parse_url(p[1]);
    if (!url) return fail("--platform " + p[0] + ": " + url.error());
    if (url->scheme != "https") {
      return fail("--platform " + p[0] + ": the URL " + p[1] + " is not https");
    }
    auto sig = read_file(p[2]);
    if (!sig) return fail("could not read " + p[2]);
    auto parsed_sig = services::updater::parse_minisign_signature(*sig);
    if (!parsed_sig) return fail(p[2] + " is not a minisign signature: " + parsed_sig.error());
    // This version comes from the signature's own comment line, written there by sign, and must
    // agree with the one the manifest announces.
    auto signed_for = services::updater::signed_version(parsed_sig->trusted_comment);
    if (!signed_for) {
      return fail(p[2] + ": its trusted comment names no version (sign with ombrel-release sign)");
    }
    if (!release::same_version(*signed_for, *version)) {
      return fail(p[2] + " was made for version " + *signed_for + ", not " + *version +
                  " (--version)");
    }
    // The complete signature file is encoded, comments included, since the trusted comment is
    // needed again for checking.
    const std::vector<std::uint8_t> bytes(sig->begin(), sig->end());
    platforms[p[0]] = {{"url", p[1]}, {"signature", base::base64_encode(bytes)}};
  }
  out["platforms"] = platforms;
  const std::string text = out.dump(2) + "\n";
  if (auto file = args.get("out")) {
    if (!write_file(*file, text, false)) return fail("could not write " + *file);
  } else {
    std::cout << text;
  }
  return 0;
}

// Runs the updater's own verify_package, so a release is tested by the same code that the updater
// uses.
int verify(const Args& args) {
  auto pub = args.get("public");
  auto version = args.get("version");
  if (!pub || !version || args.positional.empty() || args.positional.size() > 2) {
    return fail(std::string("verify needs --public, --version and a package\n") + kUsage);
  }
  const std::string package = args.positional[0];
  // A second positional argument names the signature; otherwise it is expected beside the package,
  // as sign leaves it.
  const std::string sig_path = args.positional.size() == 2 ? args.positional[1] : package + ".sig";
  auto data = read_file(package);
  auto sig = read_file(sig_path);
  auto key = read_file(*pub);
  if (!data || !sig || !key) return fail("could not read the package, signature or key");
  // verify_package takes signature and key as base64 of the whole files, the forms that manifest
  // and keygen put out.
  auto b64 = [](const std::string& s) {
    return base::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end()));
  };
  auto ok = services::updater::verify_package(
      {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, b64(*sig), b64(*key),
      *version, args.has("require-signed-version"));
  if (!ok) return fail(ok.error());
  std::cout << "Signature and version hold\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail(kUsage);
  const std::string command = argv[1];
  Args args;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--platform") {
      // Three more arguments must follow: with the option at index 2, argc has to be at least 6.
      if (i + 3 >= argc) return fail("--platform takes KEY URL SIGFILE");
      args.platforms.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else if (a == "--force" || a == "--light-kdf" || a == "--require-signed-version") {
      args.flags.push_back(a.substr(2));
    } else if (a.starts_with("--")) {
      if (i + 1 >= argc) return fail(a + " needs a value");
      // The next argument is taken as it stands, even if it begins with dashes. An option given
      // twice keeps its last value.
      args.options[a.substr(2)] = argv[++i];
    } else {
      args.positional.push_back(a);
    }
  }
  // The command is looked up only after parsing, so a malformed option is reported first, even for
  // an unknown command.
  if (command == "keygen") return keygen(args);
  if (command == "sign") return sign(args);
  if (command == "manifest") return manifest(args);
  if (command == "verify") return verify(args);
  return fail(kUsage);
}
