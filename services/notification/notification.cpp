#include "services/notification/notification.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/os_random.h"
#include "base/utf.h"

#include "platform/thread_check.h"
#include "runtime/args.h"

namespace ombrel::services::notification {

namespace page_js {
// notification.js beside this file, embedded at build time: the page's Notification replacement.
extern const std::string_view kNotification;
}  // namespace page_js

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

// The value types an option can have; check() maps each to the argument reader that tests it.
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

// Why `v` is not a value of kind K, or nothing when it is.
template <runtime::ArgKind K>
std::optional<std::string> mismatch(const Json& v) {
  // The value read is thrown away; only the reader's error text matters here.
  auto read = runtime::read_arg<K>(v);
  if (read) return std::nullopt;
  return read.error();
}

// Why `v` is not a value of `kind`, or nothing when it is.
std::optional<std::string> check(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::kString:
      return mismatch<std::string_view>(v);
    case Kind::kBool:
      return mismatch<bool>(v);
    case Kind::kI32:
      return mismatch<std::int32_t>(v);
    case Kind::kMap:
      return mismatch<runtime::Map>(v);
    case Kind::kStrings:
      return mismatch<std::vector<std::string>>(v);
    case Kind::kAttachments:
      // Stops at the first problem, so [{"id": "a"}] is refused with "missing field `url`". Other
      // fields of an attachment are not looked at.
      if (!v.is_array()) return runtime::type_mismatch_text(v, "a sequence");
      for (const Json& item : v) {
        if (auto why = mismatch<runtime::Map>(item)) return why;
        for (const char* field : {"id", "url"}) {
          auto it = item.find(field);
          if (it == item.end()) return std::string("missing field `") + field + "`";
          if (auto why = mismatch<std::string_view>(*it)) return why;
        }
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// The value must already be known to be a string or null, as get<std::string>() throws on other
// types; read_toast_request checks the option types before it calls this.
std::optional<std::string> text_of(const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// The page's tag: a string, or none (the web's Notification reads anything else as text, and
// our replacement sends it so).
std::optional<std::string> tag_of(const Json& options) {
  auto it = options.find("tag");
  if (it == options.end() || !it->is_string()) return std::nullopt;
  std::string tag = it->get<std::string>();
  if (tag.empty()) return std::nullopt;
  return tag;
}

// Escapes in one pass, so the "&" of an entity just written is not escaped again: a<b becomes
// a&lt;b. Working bytewise is fine for UTF-8, whose multi-byte sequences contain no ASCII bytes.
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

// Names match exactly, including case. "Alarm", "Alarm2" and "Alarm10" loop, while "Alarm1",
// "Alarm11" and "alarm" are silent like a missing sound. toast_document relies on this closed set,
// since it writes event and looping names into the XML unescaped.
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

// Decodes one code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // n is the number of continuation bytes, taken from the lead byte. For C3 A9, n is 1, the lead
  // gives 3, and (3 << 6) | 0x29 is 0xE9.
  const std::size_t n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k <= n && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n + 1;
  return cp;
}

// These characters change the direction of text around them: after U+202E, for example, letters
// are laid out right to left, so a title could read differently from its content.
bool bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string plain_text(std::string_view text, std::size_t max_length, bool multiline) {
  // The repair comes first because next_code_point expects valid UTF-8.
  const std::string valid = base::utf8_lossy(text);
  std::string out;
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < valid.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(valid, i);
    std::string_view piece(valid.data() + start, i - start);
    if (cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029) {
      // The CR is dropped and the LF of the next round writes the break, so "a\r\nb" gives "a\nb",
      // or "a b" on a single line.
      if (cp == '\r' && i < valid.size() && valid[i] == '\n') continue;  // CR LF: one break
      piece = multiline ? "\n" : " ";
    } else if (cp == '\t') {
      piece = " ";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || bidi_control(cp)) {
      continue;
    }
    // Tested only when another kept code point is due: with a limit of 3, "abc" stays whole and
    // "abcd" becomes "abc…". The ellipsis comes on top of the limit, and removed characters don't
    // count towards it.
    if (length == max_length) {
      out += "\u2026";
      break;
    }
    out += piece;
    ++length;
  }
  return out;
}

constexpr runtime::ArgList kNotifyArgs{"options", "onClick"};

std::expected<ToastRequest, std::string> read_toast_request(const runtime::Payload& payload) {
  const runtime::Args args("notify", payload);
  constexpr runtime::ArgKey kOptions = kNotifyArgs["options"];
  auto options = args.get<runtime::Map>(kOptions);
  if (!options) return std::unexpected(options.error());
  for (const OptionKey& key : kOptionKeys) {
    auto it = options->find(key.name);
    if (it == options->end() || it->is_null()) continue;
    if (auto why = check(*it, key.kind)) return std::unexpected(args.error(kOptions, *why));
  }
  return ToastRequest{
      .title = text_of(*options, "title"),
      .body = text_of(*options, "body"),
      .icon = text_of(*options, "icon"),
      .sound = text_of(*options, "sound"),
      .tag = tag_of(*options),
  };
}

std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::string>& sound, ToastTemplate tmpl,
                           std::string_view launch_link) {
  std::string xml = "<toast duration=\"short\" scenario=\"\"";
  if (!launch_link.empty()) {
    // A click starts the link's handler (this program) when no instance is left to tell.
    xml += " launch=\"";
    append_escaped(xml, launch_link);
    xml += "\" activationType=\"protocol\"";
  }
  xml += "><visual><binding template=\"";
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

// An empty result covers both silence and the default sound; the toast's silent flag tells them
// apart.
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

platform::Toast make_toast(const ToastRequest& request, std::string_view product_name,
                           std::string_view launch_link) {
  platform::Toast toast;
  toast.title =
      plain_text(request.title.value_or(std::string(product_name)), kMaxTitleLength, false);
  toast.body = plain_text(request.body.value_or(""), kMaxBodyLength, true);
  toast.launch_link = std::string(launch_link);
  toast.document =
      toast_document(toast.title, toast.body, request.sound, ToastTemplate::kGeneric, launch_link);
  toast.legacy_document =
      toast_document(toast.title, toast.body, request.sound, ToastTemplate::kText04, launch_link);
  toast.sound_name = sound_theme_name(request.sound);
  toast.silent = silent(request.sound);
  return toast;
}

std::optional<std::chrono::milliseconds> ToastFold::add(std::string title,
                                                        std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!last_ || now - *last_ >= kFoldQuiet) {
    ++summary_.episode;
    summary_.count = 0;
    summary_.titles.clear();
  }
  if (!last_ || now > *last_) last_ = now;
  ++summary_.count;
  summary_.titles.insert(summary_.titles.begin(), std::move(title));
  if (summary_.titles.size() > kFoldTitles) summary_.titles.resize(kFoldTitles);
  if (waiting_) return std::nullopt;
  waiting_ = true;
  if (!updated_ || now >= *updated_ + kFoldPace || now < *updated_) {
    return std::chrono::milliseconds(0);
  }
  return std::chrono::ceil<std::chrono::milliseconds>(*updated_ + kFoldPace - now);
}

ToastFold::Summary ToastFold::take(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  waiting_ = false;
  updated_ = now;
  return summary_;
}

void ToastFold::release() {
  std::lock_guard lock(mutex_);
  waiting_ = false;
}

platform::Toast fold_toast(const ToastFold::Summary& summary) {
  platform::Toast toast;
  toast.title = "새 알림 " + std::to_string(summary.count) + "개";
  for (const std::string& title : summary.titles) {
    if (!toast.body.empty()) toast.body += '\n';
    toast.body += title;
  }
  toast.document = toast_document(toast.title, toast.body, std::nullopt, ToastTemplate::kGeneric);
  toast.legacy_document =
      toast_document(toast.title, toast.body, std::nullopt, ToastTemplate::kText04);
  toast.silent = true;  // the burst's first ones have rung already
  // Short: Windows takes tags of at most 16 characters on its older versions.
  toast.replace_key = "fold-" + std::to_string(summary.episode);
  // A click brings the program up; it leads to no one page.
  toast.activation_id = kSummaryActivation;
  return toast;
}

void ClickRoutes::add(std::string id, std::string webview, std::string tag, Deliver deliver) {
  if (!tag.empty()) {
    std::erase_if(routes_, [&](const Route& r) { return r.webview == webview && r.tag == tag; });
  }
  routes_.push_back({std::move(id), std::move(webview), std::move(tag), std::move(deliver)});
  if (routes_.size() > kMaxRoutes) routes_.pop_front();
}

std::optional<ClickRoutes::Deliver> ClickRoutes::take(std::string_view id) {
  auto it =
      std::find_if(routes_.begin(), routes_.end(), [id](const Route& r) { return r.id == id; });
  if (id.empty() || it == routes_.end()) return std::nullopt;
  Deliver deliver = std::move(it->deliver);
  routes_.erase(it);
  return deliver;
}

void ClickRoutes::forget(std::string_view id) {
  std::erase_if(routes_, [id](const Route& r) { return r.id == id; });
}

std::string ClickRoutes::replace_key(std::string_view webview, std::string_view tag) {
  std::size_t i = 0;
  while (i < tags_.size() && (tags_[i].first != webview || tags_[i].second != tag)) ++i;
  if (i == tags_.size()) {
    tags_.emplace_back(std::string(webview), std::string(tag));
    if (tags_.size() > kMaxRoutes) {
      tags_.pop_front();
      ++first_key_;
      --i;
    }
  }
  return "t" + std::to_string(first_key_ + i);
}

runtime::Json click_message() { return Json{{"type", "click"}}; }

namespace {
constexpr std::string_view kClickLinkHost = "://notification/";
constexpr std::size_t kClickIdLength = 32;
}  // namespace

std::string click_link(std::string_view scheme, std::string_view id) {
  return std::string(scheme) + std::string(kClickLinkHost) + std::string(id);
}

std::optional<std::string> click_link_id(const std::vector<std::string>& args,
                                         std::string_view scheme) {
  if (args.size() != 2 || scheme.empty()) return std::nullopt;
  std::string_view link = args[1];
  // Schemes are compared without case, as URL readers lower them; the id is ours: hex only.
  if (link.size() != scheme.size() + kClickLinkHost.size() + kClickIdLength) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(link[i]) != lower(scheme[i])) return std::nullopt;
  }
  link.remove_prefix(scheme.size());
  if (!link.starts_with(kClickLinkHost)) return std::nullopt;
  link.remove_prefix(kClickLinkHost.size());
  const bool hex = std::all_of(link.begin(), link.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!hex) return std::nullopt;
  return std::string(link);
}

std::expected<std::string, std::string> random_click_id() {
  std::array<std::uint8_t, kClickIdLength / 2> bytes{};
  if (auto drawn = base::os_random(bytes); !drawn) return std::unexpected(drawn.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string launch_records_text(const std::vector<LaunchRecord>& records) {
  Json list = Json::array();
  for (const LaunchRecord& r : records) {
    list.push_back({{"id", r.id}, {"tag", r.tag}, {"title", r.title}});
  }
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<LaunchRecord> read_launch_records(std::string_view text) {
  const Json list = Json::parse(text, nullptr, false);
  std::vector<LaunchRecord> records;
  if (!list.is_array()) return records;
  for (const Json& item : list) {
    auto text_at = [&item](const char* key) -> const Json* {
      auto it = item.is_object() ? item.find(key) : item.end();
      return it != item.end() && it->is_string() ? &*it : nullptr;
    };
    const Json *id = text_at("id"), *tag = text_at("tag"), *title = text_at("title");
    if (!id || !tag || !title) return {};
    records.push_back({id->get<std::string>(), tag->get<std::string>(), title->get<std::string>()});
  }
  if (records.size() > kMaxLaunchRecords)
    records.erase(records.begin(), records.end() - kMaxLaunchRecords);
  return records;
}

// The records as they stand go to the file on a worker; a write asked for while one waits is
// carried by that one.
struct LaunchWrite {
  std::mutex mutex;
  std::optional<std::string> text;
};

namespace {

void save_launch_records(Clicks& clicks) {
  if (!clicks.files.folder || !clicks.files.write || !clicks.writes) return;
  if (!clicks.pending_write) clicks.pending_write = std::make_shared<LaunchWrite>();
  const auto& pending = clicks.pending_write;
  bool queue = false;
  {
    std::lock_guard lock(pending->mutex);
    queue = !pending->text;
    pending->text = launch_records_text(clicks.launch_records);
  }
  if (!queue) return;
  auto files = clicks.files;
  const bool pushed = clicks.writes->push([files, p = pending] {
    std::string text;
    {
      std::lock_guard lock(p->mutex);
      text = std::move(*p->text);
      p->text.reset();
    }
    // A record that could not be kept only means a later click cannot name it.
    if (auto folder = files.folder()) (void)files.write(*folder / kLaunchRecordsFile, text);
  });
  if (!pushed) {
    std::lock_guard lock(pending->mutex);
    pending->text.reset();
  }
}

void forget_launch_record(Clicks& clicks, std::string_view id) {
  if (std::erase_if(clicks.launch_records, [id](const LaunchRecord& r) { return r.id == id; }))
    save_launch_records(clicks);
}

}  // namespace

void on_activation(Clicks& clicks, const platform::ToastActivation& activation) {
  platform::main_thread_only("notification: a toast's activation");
  forget_launch_record(clicks, activation.activation_id);
  if (activation.kind == platform::ToastActivation::Kind::kClosed) {
    clicks.routes.forget(activation.activation_id);
    return;
  }
  if (!clicks.host) return;
  // The user asked for the program: it comes up even when the page that made the
  // notification is gone (or the toast was a summary, which leads to no page).
  if (platform::Window* w = clicks.host->windows().find("main")) {
    if (!activation.activation_token.empty()) w->set_activation_token(activation.activation_token);
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
  }
  if (auto deliver = clicks.routes.take(activation.activation_id)) (*deliver)(click_message());
}

std::string sender_identity(std::string_view exe_dir, std::string_view app_id) {
  // Compares the end of the path exactly: C:\app\target\debug matches, but the same path with a
  // trailing backslash or other casing gives app_id.
  if (exe_dir.ends_with("\\target\\debug") || exe_dir.ends_with("\\target\\release")) {
    return kPowerShellIdentity;
  }
  return std::string(app_id);
}

namespace {

// What a notification needs for a click to lead back to its page: its id and replace key
// (both empty when it cannot), or the page's error for a bad `onClick`. Main thread.
struct ClickTarget {
  std::string id;
  std::string replace_key;
};
std::expected<ClickTarget, std::string> click_target(const Settings& settings, Clicks* clicks,
                                                     const CommandCall& call) {
  ClickTarget target;
  const Json* json = std::get_if<Json>(&call.payload);
  if (!clicks || !clicks->host || !json || !json->is_object()) return target;
  const runtime::Args args("notify", call.payload);
  constexpr runtime::ArgKey kOnClick = kNotifyArgs["onClick"];
  auto on_click = args.get<std::optional<std::string>>(kOnClick);
  if (!on_click) return std::unexpected(on_click.error());
  std::optional<std::string> tag;
  if (auto options = json->find("options"); options != json->end() && options->is_object()) {
    tag = tag_of(*options);
  }
  if (tag) target.replace_key = clicks->routes.replace_key(call.webview_label, *tag);
  if (!*on_click) return target;
  auto channel = clicks->host->channel(call, **on_click);
  if (!channel) return std::unexpected(args.error(kOnClick, channel.error()));
  auto id = settings.make_id ? settings.make_id() : random_click_id();
  // Without an id the notification still shows; only its click leads nowhere.
  if (!id) return target;
  target.id = *id;
  clicks->routes.add(*id, call.webview_label, tag.value_or(""),
                     [channel = *channel](const Json& message) { channel.send(message); });
  if (clicks->files.folder) {
    std::string title = settings.product_name;
    if (auto options = json->find("options"); options != json->end() && options->is_object()) {
      if (auto t = options->find("title"); t != options->end() && t->is_string()) {
        title = t->get<std::string>();
      }
    }
    clicks->launch_records.push_back(
        {*id, tag.value_or(""), plain_text(title, kMaxTitleLength, false)});
    if (clicks->launch_records.size() > kMaxLaunchRecords) {
      clicks->launch_records.erase(clicks->launch_records.begin());
    }
    save_launch_records(*clicks);
  }
  return target;
}

}  // namespace

runtime::CommandTable commands(Settings settings, std::shared_ptr<Clicks> clicks) {
  auto shared = std::make_shared<const Settings>(std::move(settings));
  // Two stages, each one task at a time, so toasts leave in the page's order: reading and
  // answering, then showing (which waits for the system). The gate sits between them; what it
  // refuses goes to the fold, whose summary has a stage of its own so that it never waits
  // behind a full one.
  constexpr std::size_t kMaxWaiting = 64;
  auto answers = runtime::SerialQueue::create(shared->loop, 4 * kMaxWaiting);
  auto shows = runtime::SerialQueue::create(shared->loop, kMaxWaiting);
  auto summaries = runtime::SerialQueue::create(shared->loop, 1);
  auto gate = std::make_shared<ToastGate>();  // used from the answering stage only
  auto fold = std::make_shared<ToastFold>();
  runtime::CommandTable table;
  // Read in the answering stage, so that a refusal keeps its place among the answers.
  table["notify"] = runtime::declare(
      kNotifyArgs, runtime::guarded([shared, clicks, answers, shows, summaries, gate, fold](
                                        const CommandCall& call, Responder respond) {
        auto target = click_target(*shared, clicks.get(), call);
        if (!target) return respond(CommandReply::error(target.error()));
        // A notification that is not shown on its own (refused, folded) leads nowhere.
        auto forget = [shared, clicks, id = target->id] {
          if (!id.empty()) {
            (void)shared->loop->post([clicks, id] { clicks->routes.forget(id); });
          }
        };
        auto answer = [shared, shows, summaries, gate, fold, payload = call.payload, respond,
                       target = *target, forget]() {
          auto request = read_toast_request(payload);
          if (!request) {
            forget();
            return respond(CommandReply::error(request.error()));
          }
          const std::string link = target.id.empty() || shared->link_scheme.empty()
                                       ? std::string()
                                       : click_link(shared->link_scheme, target.id);
          platform::Toast toast = make_toast(*request, shared->product_name, link);
          toast.activation_id = target.id;
          toast.replace_key = target.replace_key;
          std::string sender = sender_identity(shared->exe_dir, shared->app_id);
          respond(CommandReply::null());
          // The page has its answer; whatever the system says about a toast is dropped.
          const auto now = shared->clock ? shared->clock() : std::chrono::steady_clock::now();
          std::string title = toast.title;
          if (gate->admit(now) && shows->push([shared, toast = std::move(toast), sender] {
                if (shared->notifier) (void)shared->notifier->show(toast, sender);
              })) {
            return;
          }
          forget();
          const auto delay = fold->add(std::move(title), now);
          if (!delay) return;
          auto update = [shared, summaries, fold, sender = std::move(sender)] {
            const bool queued = summaries->push([shared, fold, sender] {
              const auto at = shared->clock ? shared->clock() : std::chrono::steady_clock::now();
              const platform::Toast summary = fold_toast(fold->take(at));
              if (shared->notifier) (void)shared->notifier->show(summary, sender);
            });
            if (!queued) fold->release();
          };
          // A later update waits on the loop's timer, which only queues it for a worker.
          if (delay->count() == 0) {
            update();
          } else if (!shared->loop->post_after(*delay, update)) {
            fold->release();
          }
        };
        if (!answers->push(std::move(answer))) {
          forget();
          respond(CommandReply::error("too many notifications at once"));
        }
      }));
  // The click on a toast of an earlier run that started this one: its tag and title, for the
  // first page that asks; null after that, and when the start was no such click.
  table["launch_click"] = [clicks](const CommandCall&, Responder respond) {
    if (!clicks || !clicks->launch_click) return respond(CommandReply::null());
    const LaunchRecord record = std::move(*clicks->launch_click);
    clicks->launch_click.reset();
    respond(CommandReply::json(Json{{"tag", record.tag}, {"title", record.title}}));
  };
  table["request_permission"] = [](const CommandCall&, Responder respond) {
    respond(CommandReply::json("granted"));
  };
  table["is_permission_granted"] = [](const CommandCall&, Responder respond) {
    respond(CommandReply::json(true));
  };
  return table;
}

runtime::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    auto clicks = std::make_shared<Clicks>();
    runtime::Service service;
    service.commands = commands(settings, clicks);
    service.page_scripts.emplace_back(page_js::kNotification);
    clicks->files = settings.launch_files;
    if (clicks->files.folder) clicks->writes = runtime::SerialQueue::create(settings.loop, 1);
    service.setup = [settings, clicks](runtime::ServiceHost& host) {
      clicks->host = &host;
      // One small file, read once at the start, as the window's state is.
      if (clicks->files.folder && clicks->files.read) {
        if (auto folder = clicks->files.folder()) {
          if (auto text = clicks->files.read(*folder / kLaunchRecordsFile)) {
            clicks->launch_records = read_launch_records(*text);
          }
        }
      }
      // Started by a click on a toast of an earlier run: a link naming a notification we never
      // kept does nothing.
      if (settings.arguments) {
        if (auto id = click_link_id(settings.arguments(), settings.link_scheme)) {
          auto& records = clicks->launch_records;
          auto it = std::find_if(records.begin(), records.end(),
                                 [&](const LaunchRecord& r) { return r.id == *id; });
          if (it != records.end()) {
            clicks->launch_click = *it;
            forget_launch_record(*clicks, *id);
          }
        }
      }
      if (settings.notifier) {
        // The system reports clicks on a thread of its own; they are handled on the main one.
        platform::EventLoop* loop = &host.loop();
        settings.notifier->set_activation_handler(
            [loop, clicks](const platform::ToastActivation& activation) {
              (void)loop->post([clicks, activation] { on_activation(*clicks, activation); });
            });
      }
      return std::expected<void, std::string>();
    };
    // A click on a Windows toast while the program runs may come as a second start with its
    // link. A link naming a notification we do not know does nothing.
    service.second_start = [scheme = settings.link_scheme, clicks](
                               runtime::ServiceHost&, const runtime::SecondStart& start) {
      auto id = click_link_id(start.args, scheme);
      if (!id) return;
      forget_launch_record(*clicks, *id);
      if (auto deliver = clicks->routes.take(*id)) (*deliver)(click_message());
    };
    service.exit = [notifier = settings.notifier, clicks](runtime::ServiceHost&) {
      if (notifier) notifier->set_activation_handler({});
      clicks->host = nullptr;
    };
    return service;
  };
}

}  // namespace ombrel::services::notification
