#include "services/login_start/login_record.h"

#include <algorithm>
#include <optional>

namespace ombrel::services::login_start {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

struct EntryLine {
  std::string text;
  std::string group;  // the group it is in; empty before the first
  std::string key;    // empty for a group line, a comment or a blank line
  std::string value;
};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::vector<EntryLine> parse(std::string_view text) {
  std::vector<EntryLine> lines;
  std::string group;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    EntryLine line{std::string(raw), group, {}, {}};
    const std::string_view t = trim(raw);
    if (t.starts_with('[') && t.ends_with(']')) {
      group = std::string(t.substr(1, t.size() - 2));
      line.group = group;
    } else if (!t.empty() && !t.starts_with('#')) {
      if (const auto eq = t.find('='); eq != std::string_view::npos) {
        line.key = std::string(trim(t.substr(0, eq)));
        line.value = std::string(trim(t.substr(eq + 1)));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The last value of `key` in the main group.
std::optional<std::string> main_value(const std::vector<EntryLine>& lines, std::string_view key) {
  std::optional<std::string> value;
  for (const auto& line : lines) {
    if (line.group == kMainGroup && line.key == key) value = line.value;
  }
  return value;
}

bool has_main_group(const std::vector<EntryLine>& lines) {
  return std::ranges::any_of(lines, [](const EntryLine& l) {
    return l.key.empty() && l.group == kMainGroup && trim(l.text).starts_with('[');
  });
}

// The file name of the program an Exec value runs (its first word, quoted or not); empty when
// it names none we could write back unquoted.
std::string exec_program_name(std::string_view exec) {
  std::string word;
  if (exec.starts_with('"')) {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    word = std::string(exec.substr(0, exec.find_first_of(" \t")));
  }
  const auto slash = word.rfind('/');
  std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
  const bool plain = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '+';
  });
  return plain ? name : std::string();
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool started_at_login(const std::vector<std::string>& args) {
  return args.size() > 1 && std::find(args.begin() + 1, args.end(), kAtLoginArgument) != args.end();
}

std::string run_command(std::string_view exe_path) {
  return "\"" + std::string(exe_path) + "\" " + kAtLoginArgument;
}

bool run_command_is_ours(std::string_view command, std::string_view exe_path) {
  command = trim(command);
  std::string_view program;
  if (command.starts_with('"')) {
    const auto close = command.find('"', 1);
    if (close == std::string_view::npos) return false;
    program = command.substr(1, close - 1);
  } else {
    program = command.substr(0, command.find(' '));
  }
  return !exe_path.empty() && std::ranges::equal(program, exe_path, {}, fold, fold);
}

std::expected<std::string, std::string> autostart_entry(std::string_view packaged_entry) {
  const auto lines = parse(packaged_entry);
  if (!has_main_group(lines)) {
    return std::unexpected(std::string("the package's desktop entry has no [Desktop Entry] group"));
  }
  if (main_value(lines, "Type") != "Application") {
    return std::unexpected(std::string("the package's desktop entry is not an application's"));
  }
  const auto exec = main_value(lines, "Exec");
  const std::string program = exec ? exec_program_name(*exec) : std::string();
  if (program.empty()) {
    return std::unexpected(std::string("the package's desktop entry names no program to run"));
  }
  // A handler's, a D-Bus activation's or a hidden entry's keys would make the login start
  // something else than our command; the start-up notification would wait for a window.
  static constexpr std::string_view kDropped[] = {
      "Exec",   "TryExec",       "MimeType",        "Actions",
      "Hidden", "StartupNotify", "DBusActivatable", "X-GNOME-Autostart-enabled"};
  std::string out = "[Desktop Entry]\n";
  for (const auto& line : lines) {
    if (line.group != kMainGroup || trim(line.text).starts_with('[')) continue;
    if (std::ranges::find(kDropped, std::string_view(line.key)) != std::end(kDropped)) continue;
    out += line.text + "\n";
  }
  // Once the package is removed, the session skips the entry rather than fail to start it.
  out += "TryExec=" + program + "\n";
  out += "Exec=" + program + " " + kAtLoginArgument + "\n";
  out += "StartupNotify=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

bool autostart_entry_is_on(std::string_view entry, std::string_view packaged_entry) {
  const auto lines = parse(entry);
  if (!has_main_group(lines)) return false;
  if (main_value(lines, "Hidden") == "true") return false;
  if (main_value(lines, "X-GNOME-Autostart-enabled") == "false") return false;
  const auto exec = main_value(lines, "Exec");
  const auto packaged = main_value(parse(packaged_entry), "Exec");
  if (!exec || !packaged) return false;
  const std::string ours = exec_program_name(*packaged);
  return !ours.empty() && exec_program_name(*exec) == ours;
}

}  // namespace ombrel::services::login_start
