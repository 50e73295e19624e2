#include "services/notification/notification.h"

#include <array>
#include <utility>

#include "runtime/args.h"
#include "runtime/page_js.h"
#include "src/lib/commands.h"

namespace ombrel::services::notification {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

constexpr char kPrefix[] = "invalid args `options` for command `notify`: ";

enum class Kind { kString, kI32, kBool, kMap, kStrings, kAttachments };

struct OptionKey {
  std::string_view name;
  Kind kind;
};

// The option set's keys with their types; title, body, icon and sound are the ones used.
constexpr std::array<OptionKey, 20> kOptionKeys = {{
    {"title", Kind::kString},
    {"body", Kind::kString},
    {"icon", Kind::kString},
    {"sound", Kind::kString},
    {"id", Kind::kI32},
    {"channelId", Kind::kString},
    {"schedule", Kind::kMap},
    {"largeBody", Kind::kString},
    {"summary", Kind::kString},
    {"actionTypeId", Kind::kString},
    {"group", Kind::kString},
    {"groupSummary", Kind::kBool},
    {"inboxLines", Kind::kStrings},
    {"largeIcon", Kind::kString},
    {"iconColor", Kind::kString},
    {"attachments", Kind::kAttachments},
    {"extra", Kind::kMap},
    {"ongoing", Kind::kBool},
    {"autoCancel", Kind::kBool},
    {"silent", Kind::kBool},
}};

std::optional<std::string> check_string(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return app::type_mismatch_text(v, "a string");
}

std::optional<std::string> check_map(const Json& v) {
  if (v.is_object()) return std::nullopt;
  return app::type_mismatch_text(v, "a map");
}

// Why `v` is not a value of `kind`, or nothing when it is.
std::optional<std::string> check(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return check_string(v);
    case Kind::kBool:
      if (v.is_boolean()) return std::nullopt;
      return app::type_mismatch_text(v, "a boolean");
    case Kind::kI32:
      if (v.is_number_integer()) {
        // Unsigned values above INT64_MAX read as unsigned; compare without conversion.
        const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 2147483647u
                                                     : v.get<std::int64_t>() >= -2147483648LL &&
                                                           v.get<std::int64_t>() <= 2147483647LL;
        if (in_range) return std::nullopt;
        return "invalid value: integer `" + v.dump() + "`, expected i32";
      }
      return app::type_mismatch_text(v, "i32");
    case Kind::kMap:
      return check_map(v);
    case Kind::kStrings:
      if (!v.is_array()) return app::type_mismatch_text(v, "a sequence");
      for (const Json& item : v) {
        if (auto why = check_string(item)) return why;
      }
      return std::nullopt;
    case Kind::kAttachments:
      if (!v.is_array()) return app::type_mismatch_text(v, "a sequence");
      for (const Json& item : v) {
        if (auto why = check_map(item)) return why;
        for (const char* field : {"id", "url"}) {
          auto it = item.find(field);
          if (it == item.end()) return std::string("missing field `") + field + "`";
          if (auto why = check_string(*it)) return why;
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

enum class Sound { kSilent, kDefault, kEvent, kLooping };

Sound classify(const std::optional<std::string>& sound) {
  if (!sound) return Sound::kSilent;
  const std::string& s = *sound;
  if (s == "Default") return Sound::kDefault;
  if (s == "IM" || s == "Mail" || s == "Reminder" || s == "SMS") return Sound::kEvent;
  for (std::string_view base : {"Alarm", "Call"}) {
    if (s == base) return Sound::kLooping;
    for (int n = 2; n <= 10; ++n) {
      if (s == std::string(base) + std::to_string(n)) return Sound::kLooping;
    }
  }
  return Sound::kSilent;
}

}  // namespace

constexpr runtime::ArgList kNotifyArgs{"options"};

std::expected<ToastRequest, std::string> read_toast_request(const runtime::Payload& payload) {
  const Json* object = std::get_if<Json>(&payload);
  if (!object) {
    return std::unexpected(std::string(kPrefix) +
                           "command notify expected a value for key options but the IPC call "
                           "used a bytes payload");
  }
  auto found = object->is_object() ? object->find(kNotifyArgs["options"].name()) : object->end();
  if (!object->is_object() || found == object->end()) {
    return std::unexpected(std::string(kPrefix) + "command notify missing required key options");
  }
  const Json& options = *found;
  if (!options.is_object()) {
    return std::unexpected(std::string(kPrefix) + app::type_mismatch_text(options, "a map"));
  }
  for (const OptionKey& key : kOptionKeys) {
    auto it = options.find(key.name);
    if (it == options.end() || it->is_null()) continue;
    if (auto why = check(*it, key.kind)) return std::unexpected(std::string(kPrefix) + *why);
  }
  return ToastRequest{
      .title = text_of(options, "title"),
      .body = text_of(options, "body"),
      .icon = text_of(options, "icon"),
      .sound = text_of(options, "sound"),
  };
}

std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::string>& sound, ToastTemplate tmpl) {
  std::string xml = "<toast duration=\"short\" scenario=\"\"><visual><binding template=\"";
  xml += tmpl == ToastTemplate::kGeneric ? "ToastGeneric" : "ToastText04";
  xml += "\"><text id=\"1\">";
  append_escaped(xml, title);
  xml += "</text><text id=\"2\"></text><text id=\"3\">";
  append_escaped(xml, body);
  xml += "</text></binding></visual>";
  switch (classify(sound)) {
    case Sound::kSilent:
      xml += "<audio silent=\"true\"/>";
      break;
    case Sound::kDefault:
      break;
    case Sound::kEvent:
      xml += "<audio src=\"ms-winsoundevent:Notification." + *sound + "\"/>";
      break;
    case Sound::kLooping:
      xml += "<audio src=\"ms-winsoundevent:Notification.Looping." + *sound + "\"/>";
      break;
  }
  xml += "</toast>";
  return xml;
}

std::optional<std::string> sound_theme_name(const std::optional<std::string>& sound) {
  switch (classify(sound)) {
    case Sound::kSilent:
    case Sound::kDefault:
      return std::nullopt;
    case Sound::kEvent:
      if (*sound == "Mail") return "message-new-email";
      if (*sound == "Reminder") return "alarm-clock-elapsed";
      return "message-new-instant";
    case Sound::kLooping:
      return sound->starts_with("Call") ? "phone-incoming-call" : "alarm-clock-elapsed";
  }
  return std::nullopt;
}

bool silent(const std::optional<std::string>& sound) { return classify(sound) == Sound::kSilent; }

platform::Toast make_toast(const ToastRequest& request, std::string_view product_name) {
  platform::Toast toast;
  toast.title = request.title.value_or(std::string(product_name));
  toast.body = request.body.value_or("");
  toast.document = toast_document(toast.title, toast.body, request.sound, ToastTemplate::kGeneric);
  toast.legacy_document =
      toast_document(toast.title, toast.body, request.sound, ToastTemplate::kText04);
  toast.sound_name = sound_theme_name(request.sound);
  toast.silent = silent(request.sound);
  return toast;
}

std::string sender_identity(std::string_view exe_dir, std::string_view app_id) {
  if (exe_dir.ends_with("\\target\\debug") || exe_dir.ends_with("\\target\\release")) {
    return kPowerShellIdentity;
  }
  return std::string(app_id);
}

runtime::CommandTable commands(Settings settings) {
  auto shared = std::make_shared<const Settings>(std::move(settings));
  runtime::CommandTable table;
  table["notify"] =
      runtime::declare(kNotifyArgs, [shared](const CommandCall& call, Responder respond) {
        shared->loop->spawn([shared, payload = call.payload, respond = std::move(respond)] {
          auto request = read_toast_request(payload);
          if (!request) return respond(CommandReply::error(request.error()));
          platform::Toast toast = make_toast(*request, shared->product_name);
          std::string sender = sender_identity(shared->exe_dir, shared->app_id);
          respond(CommandReply::null());
          // The page has its answer; whatever the system says about the toast is dropped.
          shared->loop->spawn([shared, toast = std::move(toast), sender = std::move(sender)] {
            if (shared->notifier) (void)shared->notifier->show(toast, sender);
          });
        });
      });
  table["request_permission"] = [](const CommandCall&, Responder respond) {
    respond(CommandReply::json("granted"));
  };
  table["is_permission_granted"] = [](const CommandCall&, Responder respond) {
    respond(CommandReply::json(true));
  };
  return table;
}

app::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    app::Service service;
    service.commands = commands(settings);
    service.page_scripts.emplace_back(runtime::page_js::kNotification);
    return service;
  };
}

}  // namespace ombrel::services::notification
