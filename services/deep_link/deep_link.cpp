#include "services/deep_link/deep_link.h"

#include "base/url.h"
#include "config/app_config.h"
#include "runtime/args.h"

namespace ombrel::services::deep_link {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

// Walks nested lists by recursion and appends in document order: [{"schemes": ["a", 1]},
// {"schemes": ["b"]}] gives a, b. Values of the wrong type are skipped without an error, and
// duplicates stay.
void add_group(const Json& group, std::vector<std::string>& out) {
  if (group.is_array()) {
    for (const auto& g : group) add_group(g, out);
    return;
  }
  if (!group.is_object()) return;
  auto schemes = group.find("schemes");
  if (schemes == group.end() || !schemes->is_array()) return;
  for (const auto& s : *schemes) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
}

// Desktop entry Exec quoting: inside double quotes, " ` $ \ take a backslash; then the
// key file's own escapes; "%" doubles, as field codes start with it.
std::string quote_exec_arg(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // A backslash added here is doubled by the second loop: a$b becomes a\$b in this pass and
    // a\\$b in the file. The order matters because a reader undoes the layers in reverse, key file
    // escapes first and Exec quoting after.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr runtime::ArgList kProtocolArgs{"protocol"};

// The scheme a registration command is about.
std::expected<std::string, std::string> protocol_arg(const runtime::Args& args) {
  auto scheme = args.get<std::string>(kProtocolArgs["protocol"]);
  if (!scheme) return scheme;
  // The scheme becomes part of a registry key or a desktop file name, so it is checked before
  // anything is built from it; neither "\" nor "/" gets through.
  if (auto ok = check_scheme(*scheme); !ok) return std::unexpected(ok.error());
  return scheme;
}

}  // namespace

std::vector<std::string> configured_schemes(const std::optional<nlohmann::json>& settings) {
  std::vector<std::string> out;
  if (!settings || !settings->is_object()) return out;
  auto desktop = settings->find("desktop");
  if (desktop != settings->end()) add_group(*desktop, out);
  return out;
}

DeepLinkReceiver::DeepLinkReceiver(std::vector<std::string> schemes)
    : schemes_(std::move(schemes)) {}

// announce_ is not covered by lock_, so it has to be set before another thread can be inside
// handle_arguments.
void DeepLinkReceiver::set_announce(Announce announce) { announce_ = std::move(announce); }

bool DeepLinkReceiver::handle_arguments(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  auto url = base::parse_url(args[1]);
  if (!url) return false;
  bool ours = false;
  for (const auto& s : schemes_) ours = ours || s == url->scheme;
  if (!ours) return false;
  const std::string href = url->href();
  current_ = std::vector<std::string>{href};
  if (announce_) announce_(Json::array({href}));
  return true;
}

std::optional<std::vector<std::string>> DeepLinkReceiver::current() const { return current_; }

std::expected<void, std::string> check_scheme(std::string_view scheme) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The emptiness test comes first because scheme[0] needs a character. "web+x" passes, "1web"
  // fails here and "a_b" fails in the loop.
  bool ok = !scheme.empty() && alpha(scheme[0]);
  for (char c : scheme) {
    ok = ok && (alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
  }
  if (!ok) return std::unexpected("invalid URL scheme: \"" + std::string(scheme) + "\"");
  return {};
}

std::string registry_command(std::string_view exe_path) {
  return "\"" + std::string(exe_path) + "\" \"%1\"";
}

std::string desktop_exec(std::string_view exe_path) { return quote_exec_arg(exe_path) + " %u"; }

platform::SchemeRegistration registration(std::string_view scheme, std::string_view exe_path,
                                          platform::SchemeRegistrar::Form form) {
  platform::SchemeRegistration r;
  r.scheme = std::string(scheme);
  const std::string exe(exe_path);
  if (form == platform::SchemeRegistrar::Form::Registry) {
    // For the scheme "demo" the launch command ends up under
    // Software\Classes\demo\shell\open\command. Windows takes the key for a URL scheme because it
    // has a value named "URL Protocol".
    const std::string key = "Software\\Classes\\" + r.scheme;
    r.registry = {
        {key, "", std::string("URL:") + config::kIdentifier + " protocol"},
        {key, "URL Protocol", ""},
        {key + "\\DefaultIcon", "", exe + ",0"},
        {key + "\\shell\\open\\command", "", registry_command(exe)},
    };
    // The same text as in the open\command entry above. is_registered compares it with what the
    // registrar reads back, so the two must change together.
    r.command = registry_command(exe);
  } else {
    r.mime_type = "x-scheme-handler/" + r.scheme;
    r.desktop_file_name = std::string(config::kIdentifier) + "." + r.scheme + ".desktop";
    r.desktop_file =
        "[Desktop Entry]\nType=Application\nName=" + std::string(config::kProductName) +
        "\nExec=" + desktop_exec(exe) +
        "\nTerminal=false\nNoDisplay=true\nMimeType=" + r.mime_type + ";\n";
    r.command = desktop_exec(exe);
  }
  return r;
}

runtime::ServiceFactory deep_link_service(DeepLinkDeps deps) {
  return [deps] {
    runtime::Service service;
    auto receiver = std::make_shared<DeepLinkReceiver>(deps.schemes);
    auto registrar = deps.registrar;
    auto executable = deps.executable;
    auto made =
        [registrar, executable](
            const std::string& scheme) -> std::expected<platform::SchemeRegistration, std::string> {
      if (!registrar) return std::unexpected("scheme registration is not available");
      if (!executable) return std::unexpected("the program's path is unknown");
      auto exe = executable();
      if (!exe) return std::unexpected(exe.error());
      return registration(scheme, *exe, registrar->form());
    };
    service.commands.emplace("get_current", runtime::answer_now([receiver](const CommandCall&) {
                               auto links = receiver->current();
                               if (!links) return CommandReply::null();
                               return CommandReply::json(*links);
                             }));
    // The commands about one scheme: read it, make its registration, then act on that.
    auto about_scheme = [&service, made](const char* name, auto act) {
      service.commands.emplace(
          name, runtime::declare(name, kProtocolArgs,
                                 [made, act](const runtime::Args& args, const CommandCall&) {
                                   auto scheme = protocol_arg(args);
                                   if (!scheme) return CommandReply::error(scheme.error());
                                   auto r = made(*scheme);
                                   if (!r) return CommandReply::error(r.error());
                                   return act(*r);
                                 }));
    };
    about_scheme("register", [registrar](const platform::SchemeRegistration& r) {
      auto done = registrar->write(r);
      return done ? CommandReply::null() : CommandReply::error(done.error());
    });
    about_scheme("unregister", [registrar](const platform::SchemeRegistration& r) {
      auto done = registrar->remove(r);
      return done ? CommandReply::null() : CommandReply::error(done.error());
    });
    about_scheme("is_registered", [registrar](const platform::SchemeRegistration& r) {
      auto command = registrar->command(r);
      if (!command) return CommandReply::error(command.error());
      return CommandReply::json(command->has_value() && **command == r.command);
    });
    auto arguments = deps.arguments;
    auto handle = [receiver, claimed = deps.claimed](const std::vector<std::string>& args) {
      if (!claimed || !claimed(args)) receiver->handle_arguments(args);
    };
    service.setup = [receiver, arguments,
                     handle](runtime::ServiceHost& host) -> std::expected<void, std::string> {
      receiver->set_announce([&host](const Json& urls) { host.emit(kNewUrlEvent, urls); });
      if (arguments) handle(arguments());
      return {};
    };
    service.second_start = [handle](runtime::ServiceHost&, const runtime::SecondStart& start) {
      handle(start.args);
    };
    return service;
  };
}

}  // namespace ombrel::services::deep_link
