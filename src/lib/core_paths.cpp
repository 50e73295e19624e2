/*
 * Takes path texts apart and puts them back together by Posix or Windows rules, looking at
 * characters alone. Each operation rests on split_root, directly or through another one, to
 * separate the root from the remainder. Normalising reduces the remainder to segments and
 * assembles them behind the root. Joining and resolving first build one long text and then
 * normalise it, while dirname and basename work on the text as given. Remainders and segments are
 * views into the text that was split, so it must stay alive and unchanged while they are in use.
 */
#include "src/lib/core_paths.h"

#include <cctype>

namespace ombrel::app {

namespace {

bool is_sep(char c, PathRules rules) {
  return c == '/' || (rules == PathRules::kWindows && c == '\\');
}

char sep(PathRules rules) { return rules == PathRules::kWindows ? '\\' : '/'; }

// `rest` is a suffix of the path that was split, or empty. path_dirname relies on this to recover
// the root as it was typed.
struct Split {
  std::string root;       // as written out: "/", "C:\", "C:", "\\server\share\", "\"
  bool absolute = false;  // the root fixes the location completely
  std::string_view rest;
};

// The Windows forms are tried from the most specific to the least: a share path also begins with a
// separator, so the plain leading-separator case has to come last. Runs of separators after the
// root are skipped, so `rest` never starts with one.
Split split_root(std::string_view path, PathRules rules) {
  Split s;
  if (path.empty()) return s;
  if (rules == PathRules::kPosix) {
    if (path[0] == '/') {
      s.root = "/";
      s.absolute = true;
      std::size_t i = 0;
      while (i < path.size() && path[i] == '/') ++i;
      s.rest = path.substr(i);
    } else {
      s.rest = path;
    }
    return s;
  }
  auto skip_seps = [&](std::size_t i) {
    while (i < path.size() && is_sep(path[i], rules)) ++i;
    return i;
  };
  // \\server\share
  if (path.size() > 2 && is_sep(path[0], rules) && is_sep(path[1], rules) &&
      !is_sep(path[2], rules)) {
    std::size_t server_end = 2;
    while (server_end < path.size() && !is_sep(path[server_end], rules)) ++server_end;
    std::size_t share_start = skip_seps(server_end);
    std::size_t share_end = share_start;
    while (share_end < path.size() && !is_sep(path[share_end], rules)) ++share_end;
    // Both a server and a share are needed. "\\server" alone falls through to the
    // leading-separator case and gets the root "\" with "server" as its remainder.
    if (server_end < path.size() && share_end > share_start) {
      s.root = "\\\\" + std::string(path.substr(2, server_end - 2)) + "\\" +
               std::string(path.substr(share_start, share_end - share_start)) + "\\";
      s.absolute = true;
      s.rest = path.substr(skip_seps(share_end));
      return s;
    }
  }
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    s.root = std::string(path.substr(0, 2));
    if (path.size() > 2 && is_sep(path[2], rules)) {
      s.root += '\\';
      s.absolute = true;
      s.rest = path.substr(skip_seps(2));
    } else {
      // "C:x" means x under the drive's current directory, so `absolute` stays false and ".." is
      // not dropped at this root.
      s.rest = path.substr(2);
    }
    return s;
  }
  if (is_sep(path[0], rules)) {
    s.root = "\\";
    s.absolute = true;
    s.rest = path.substr(skip_seps(0));
    return s;
  }
  s.rest = path;
  return s;
}

// The parts of `rest` with "." dropped and ".." applied; above a root ".." is dropped.
std::vector<std::string_view> segments(std::string_view rest, bool rooted, PathRules rules) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // The bound includes rest.size() so that empty text or a trailing separator ends in one empty
  // part, which is ignored. substr accepts that position; the next `i` lies past it and ends the
  // loop.
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j], rules)) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // A kept ".." must not be cancelled by the next one. Without a root, "a/../../b" pushes a,
      // pops it, keeps the second ".." and gives "../b"; under a root the same text gives just
      // "b".
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back(part);
    } else {
      out.push_back(part);
    }
    i = j + 1;
  }
  return out;
}

std::string assemble(const Split& root, const std::vector<std::string_view>& parts,
                     PathRules rules) {
  std::string out = root.root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // No separator goes between the root and the first part. An absolute root already ends in one,
    // and adding one after "C:" would turn the drive-relative "C:x" into the absolute "C:\x".
    if (i > 0) out += sep(rules);
    out += parts[i];
  }
  return out;
}

}  // namespace

bool path_is_absolute(std::string_view path, PathRules rules) {
  return split_root(path, rules).absolute;
}

std::string path_normalize(std::string_view path, PathRules rules) {
  if (path.empty()) return ".";
  const Split root = split_root(path, rules);
  const bool rooted = !root.root.empty() && root.absolute;
  const auto parts = segments(root.rest, rooted, rules);
  std::string out = assemble(root, parts, rules);
  if (parts.empty()) {
    // Everything cancelled out: "a/.." becomes "." and "a/../" becomes "./".
    if (root.root.empty()) return is_sep(path.back(), rules) ? std::string(".") + sep(rules) : ".";
    if (!root.absolute) out += '.';  // "C:" alone stays relative to the drive
    return out;
  }
  // A relative result must not start like a drive ("a\..\C:x" is not "C:x").
  if (rules == PathRules::kWindows && root.root.empty() && parts[0].size() >= 2 &&
      parts[0][1] == ':' && std::isalpha(static_cast<unsigned char>(parts[0][0]))) {
    out = ".\\" + out;
  }
  if (is_sep(path.back(), rules)) out += sep(rules);
  return out;
}

std::string path_join(const std::vector<std::string>& parts, PathRules rules) {
  std::string joined;
  for (const std::string& part : parts) {
    // Skipping empty parts keeps an empty first part from adding a leading separator, which would
    // make a relative result absolute. A later part with a leading separator does not restart the
    // path: "a" and "/b" give "a/b".
    if (part.empty()) continue;
    if (!joined.empty()) joined += sep(rules);
    joined += part;
  }
  return path_normalize(joined, rules);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd,
                         PathRules rules) {
  std::string resolved;
  bool absolute = false;
  // Parts are prepended from the back until one is absolute, so earlier ones no longer count: "a",
  // "/b", "c" builds "c", then "/b/c", and stops. `cwd` is used only when no part was absolute.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + sep(rules) + resolved;
    absolute = path_is_absolute(*it, rules);
  }
  if (!absolute)
    resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + sep(rules) + resolved;
  std::string out = path_normalize(resolved, rules);
  // The root is split again from the normalised text so that its length bounds the trimming: "/a/"
  // loses its last separator, "/" keeps it.
  const Split root = split_root(out, rules);
  while (out.size() > root.root.size() && is_sep(out.back(), rules)) out.pop_back();
  return out;
}

std::string path_dirname(std::string_view path, PathRules rules) {
  const Split root = split_root(path, rules);
  // The root as written: dirname keeps the path's own separators.
  const std::string written(path.substr(0, path.size() - root.rest.size()));
  std::string_view rest = root.rest;
  while (!rest.empty() && is_sep(rest.back(), rules)) rest.remove_suffix(1);
  // `last` ends up as the start of the final name. For "/a/b/" the remainder is trimmed to "a/b",
  // `last` is 2, and the result is "/a".
  std::size_t last = rest.size();
  while (last > 0 && !is_sep(rest[last - 1], rules)) --last;
  if (last == 0) return written.empty() ? "." : written;
  std::string_view dir = rest.substr(0, last);
  while (!dir.empty() && is_sep(dir.back(), rules)) dir.remove_suffix(1);
  return written + std::string(dir);
}

std::string path_basename(std::string_view path, std::optional<std::string_view> ext,
                          PathRules rules) {
  std::string_view rest = split_root(path, rules).rest;
  while (!rest.empty() && is_sep(rest.back(), rules)) rest.remove_suffix(1);
  std::size_t last = rest.size();
  while (last > 0 && !is_sep(rest[last - 1], rules)) --last;
  std::string_view base = rest.substr(last);
  // The strict size test keeps a name that equals the extension: ".txt" without ".txt" stays
  // ".txt".
  if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
    base.remove_suffix(ext->size());
  }
  return std::string(base);
}

std::string path_extname(std::string_view path, PathRules rules) {
  const std::string base = path_basename(path, std::nullopt, rules);
  const std::size_t dot = base.rfind('.');
  // "a.tar.gz" gives ".gz". The test for ".." is needed because its last dot is at index 1, not 0.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace ombrel::app
