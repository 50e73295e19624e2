#include "runtime/wire.h"

#include <charconv>

#include "base/http_syntax.h"
#include "base/url.h"

namespace ombrel::runtime {

namespace {

// Writing JSON back recurses once per level; keep pages from nesting deeper than this.
constexpr int kMaxJsonDepth = 256;
constexpr std::size_t kJsonParseThreshold = 10240;

// The deepest nesting of arrays and objects in JSON text (strings skipped).
int json_depth(std::string_view text) {
  // Scans the text without recursion or building a value, so it can run before the parser.
  // `[{"a":"["}]` gives 2, because the bracket inside the string is not counted; a bare number or
  // string gives 0.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, else `\"` would seem to end the string and brackets after it
      // would be counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// A header the bridge requires: present and visible ASCII.
std::expected<std::string_view, std::string> required_header(const platform::Headers& headers,
                                                             std::string_view name) {
  auto value = headers.get(name);
  if (!value) return std::unexpected("missing " + std::string(name) + " header");
  if (!base::is_field_value(*value))
    return std::unexpected(std::string(name) + " header value must be a string");
  return *value;
}

std::expected<std::uint32_t, std::string> id_header(const platform::Headers& headers,
                                                    std::string_view name) {
  auto value = required_header(headers, name);
  if (!value) return std::unexpected(value.error());
  // No sign is admitted here: "7" passes, "+7" is an error.
  auto id = parse_u32(*value, false);
  if (!id)
    return std::unexpected(std::string(name) + " header value must be a 32-bit unsigned integer");
  return *id;
}

// The path of the request URL, without query or fragment.
std::string_view url_path(std::string_view url) {
  std::size_t start = 0;
  if (auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    start = url.find('/', scheme_end + 3);
    if (start == std::string_view::npos) return {};
  }
  std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

// Page script may read a custom header of a cross-origin response only if it is exposed, and the
// outcome header is what tells a result from an error in `ipc_answer`.
void cors(platform::Headers& headers) {
  headers.set("Access-Control-Allow-Origin", "*");
  headers.set("Access-Control-Expose-Headers", std::string(kOutcomeHeader));
}

std::string byte_array(const Bytes& bytes) {
  std::string out = "[";
  // A byte takes at most three digits and a comma, and the brackets add two, so the text never
  // outgrows the reservation.
  out.reserve(bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

// Through the bridge's own helper: the page may have replaced Uint8Array and the array
// iterator by the time a script of ours runs.
std::string array_buffer(const Bytes& bytes) {
  return "window.__OMBREL__.bytes(" + byte_array(bytes) + ")";
}

// `text` as the inside of a single-quoted script string.
std::string single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Doubling backslashes keeps JSON's own escapes intact: the two characters `\n` in the JSON
    // become `\\n`, which the script string turns back into `\n` for JSON.parse to read.
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // U+2028 and U+2029 end a line inside a script string.
        if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

// The whole text must be the number: "12a" leaves a rest, "4294967296" overflows, and both give
// nothing, as do an empty text and a lone "+". Leading zeros are accepted, so "007" is 7.
std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<Json, std::string> parse_json_text(std::string_view text) {
  // Checked before parsing, so a text that is too deep never becomes a value. A depth of 256 still
  // passes, 257 does not.
  if (json_depth(text) > kMaxJsonDepth) return std::unexpected("JSON nested too deeply");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<IpcCall, std::string> parse_ipc_post(const platform::SchemeRequest& request) {
  const auto& headers = request.headers;
  IpcCall call;

  std::optional<std::string> essence;  // none: raw bytes
  std::string_view content_type;
  if (auto value = headers.get("Content-Type"); value && base::is_field_value(*value)) {
    content_type = *value;
    essence = base::media_essence(content_type);
    if (!essence) return std::unexpected("unknown content type");
  }

  auto key = required_header(headers, kKeyHeader);
  if (!key) return std::unexpected(key.error());
  call.key = *key;

  auto origin = headers.get("Origin");
  if (!origin) return std::unexpected("missing Origin header");
  if (!base::is_field_value(*origin))
    return std::unexpected("Origin header value must be a string");
  if (!base::parse_url(*origin)) return std::unexpected("Origin header is not a valid URL");
  call.origin = *origin;

  auto callback = id_header(headers, kResolveHeader);
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = id_header(headers, kRejectHeader);
  if (!error) return std::unexpected(error.error());
  call.error = *error;

  if (!essence || *essence == "application/octet-stream") {
    call.payload = request.body;
  } else if (*essence == "application/json") {
    if (request.body.empty()) {
      call.payload = Json::object();
    } else {
      auto json = parse_json_text(std::string_view(
          reinterpret_cast<const char*>(request.body.data()), request.body.size()));
      if (!json) return std::unexpected(json.error());
      call.payload = std::move(*json);
    }
  } else {
    return std::unexpected("content type " + std::string(content_type) + " is not implemented");
  }

  std::string_view path = url_path(request.url);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  call.command = base::percent_decode_lossy(path);
  return call;
}

// The bridge's own header names make the browser ask with a preflight before a cross-origin POST;
// the "*" for allowed headers lets them through.
platform::SchemeResponse ipc_preflight() {
  platform::SchemeResponse r;
  r.status = 200;
  cors(r.headers);
  r.headers.set("Access-Control-Allow-Headers", "*");
  return r;
}

platform::SchemeResponse ipc_text(int status, std::string_view text) {
  platform::SchemeResponse r;
  r.status = status;
  cors(r.headers);
  r.headers.set("Content-Type", "text/plain");
  r.body.assign(text.begin(), text.end());
  return r;
}

// The status is 200 even for a failed command: the outcome header carries success or error, and
// the content type tells the page whether to read JSON or bytes.
platform::SchemeResponse ipc_answer(const CommandReply& reply) {
  platform::SchemeResponse r;
  r.status = 200;
  cors(r.headers);
  r.headers.set(std::string(kOutcomeHeader), reply.ok ? "ok" : "error");
  if (const auto* bytes = std::get_if<Bytes>(&reply.body); bytes && reply.ok) {
    r.headers.set("Content-Type", "application/octet-stream");
    r.body = *bytes;
  } else if (bytes) {
    // An error always carries JSON; bytes make no sense there.
    r.headers.set("Content-Type", "application/json");
    std::string text = byte_array(*bytes);
    r.body.assign(text.begin(), text.end());
  } else {
    r.headers.set("Content-Type", "application/json");
    const auto& text = std::get<std::string>(reply.body);
    r.body.assign(text.begin(), text.end());
  }
  return r;
}

std::expected<PostedCall, std::string> parse_posted_message(std::string_view text) {
  auto parsed = parse_json_text(text);
  // The parser's own message can quote its input, so it is replaced by a fixed text.
  if (!parsed) return std::unexpected("message is not JSON");
  const Json& m = *parsed;
  if (!m.is_object()) return std::unexpected("message is not an object");
  PostedCall call;

  // Gives null for an absent field as well as for a wrong type. The pointer refers into `parsed`,
  // so it is valid only while that lives.
  auto string_field = [&](const char* name) -> const std::string* {
    auto it = m.find(name);
    return it != m.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto id_field = [&](const char* name) -> std::optional<std::uint32_t> {
    auto it = m.find(name);
    // Parsed JSON integers count as unsigned only when they are not negative, so -1, 1.0 and "7"
    // all fail here. 4294967296 passes this test and is caught by the range check below.
    if (it == m.end() || !it->is_number_unsigned()) return std::nullopt;
    auto v = it->get<std::uint64_t>();
    if (v > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };

  const std::string* cmd = string_field("cmd");
  if (!cmd) return std::unexpected("field cmd is missing or not a string");
  call.command = *cmd;
  const std::string* key = string_field("key");
  if (!key) return std::unexpected("field key is missing or not a string");
  call.key = *key;
  auto callback = id_field("callback");
  if (!callback) return std::unexpected("field callback is not a 32-bit unsigned integer");
  call.callback = *callback;
  auto error = id_field("error");
  if (!error) return std::unexpected("field error is not a 32-bit unsigned integer");
  call.error = *error;

  // Only an absent payload becomes an empty object; an explicit null stays null.
  if (auto it = m.find("payload"); it != m.end())
    call.payload = *it;
  else
    call.payload = Json::object();

  // Absent or null options leave the headers empty and `ipc_blocked` false.
  if (auto options = m.find("options"); options != m.end() && !options->is_null()) {
    if (!options->is_object()) return std::unexpected("field options is not an object");
    if (auto h = options->find("headers"); h != options->end() && !h->is_null()) {
      if (!h->is_object()) return std::unexpected("field options.headers is not an object");
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string())
          return std::unexpected("field options.headers holds a value that is not a string");
        call.headers.items.emplace_back(name, value.get<std::string>());
      }
    }
    // Unlike `options` and `headers`, a null here is an error, since it is not a boolean.
    if (auto b = options->find("customProtocolIpcBlocked"); b != options->end()) {
      if (!b->is_boolean())
        return std::unexpected("field options.customProtocolIpcBlocked is not a boolean");
      call.ipc_blocked = b->get<bool>();
    }
  }
  return call;
}

std::string settle_script(std::uint32_t id, std::string_view value_json) {
  // A large object or array is parsed by the bridge's own JSON.parse, taken before the page's
  // scripts ran.
  if (value_json.size() > kJsonParseThreshold &&
      (value_json.front() == '[' || value_json.front() == '{')) {
    return "window.__OMBREL__.settleText(" + std::to_string(id) + ", '" +
           single_quoted(value_json) + "')";
  }
  std::string out = "window.__OMBREL__.settle(" + std::to_string(id) + ", ";
  out += value_json;
  out += ')';
  return out;
}

std::string settle_body_script(std::uint32_t id, const std::variant<std::string, Bytes>& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body))
    return "window.__OMBREL__.settle(" + std::to_string(id) + ", " + array_buffer(*bytes) + ")";
  return settle_script(id, std::get<std::string>(body));
}

std::string page_address(std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return {};
  std::string out = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

std::string for_page(std::string_view address, std::string_view script) {
  // `location` is unforgeable: a page can neither replace it nor shadow it.
  std::string out = "if (window.location.protocol + \"//\" + window.location.host === ";
  // Written as an ASCII-only JSON string, so quotes and other special characters cannot end the
  // literal. An empty address never equals what the page computes, so its script does not run.
  out += Json(std::string(address)).dump(-1, ' ', true);
  out += ") { ";
  // The script may lack its last semicolon, but it must not end in a line comment, which would
  // swallow the closing brace.
  out += script;
  out += "; }";
  return out;
}

// Both limits are inclusive. Bytes grow when written as decimal numbers: 1023 of them can take
// 4093 characters between the brackets inclusive.
bool channel_inline(const std::variant<std::string, Bytes>& body) {
  if (const auto* bytes = std::get_if<Bytes>(&body)) return bytes->size() <= kChannelInlineBytesMax;
  return std::get<std::string>(body).size() <= kChannelInlineJsonMax;
}

std::string channel_inline_script(std::uint32_t channel, std::uint32_t index,
                                  const std::variant<std::string, Bytes>& body) {
  const auto* bytes = std::get_if<Bytes>(&body);
  return "window.__OMBREL__.settle(" + std::to_string(channel) +
         ", { message: " + (bytes ? array_buffer(*bytes) : std::get<std::string>(body)) +
         ", index: " + std::to_string(index) + " })";
}

std::string channel_inline_run_script(
    std::uint32_t channel, std::uint32_t first,
    std::span<const std::variant<std::string, Bytes>* const> bodies) {
  // One call for the run and one array literal of messages: far less for the page to parse
  // and run than a statement each, and every message still reaches `settle` on its own.
  // The bridge walks the array itself: nothing the page may have replaced is on the way.
  std::string out = "window.__OMBREL__.settleRun(" + std::to_string(channel) + ", " +
                    std::to_string(first) + ", [";
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    if (k) out += ',';
    const auto* bytes = std::get_if<Bytes>(bodies[k]);
    out += bytes ? array_buffer(*bytes) : std::get<std::string>(*bodies[k]);
  }
  out += "])";
  return out;
}

std::string channel_fetch_script(std::uint32_t channel, std::uint32_t index,
                                 std::uint32_t data_id) {
  // The bridge takes it and settles it with its own promise methods.
  return "window.__OMBREL__.settleTaken(" + std::to_string(channel) + ", " + std::to_string(index) +
         ", " + std::to_string(data_id) + ")";
}

}  // namespace ombrel::runtime
