/*
 * Builds the command tables through which a page queries its windows, monitors and web views. Most
 * entries go through answer(), which reads the label, finds the window and its frame, and then
 * runs a small query whose result or error becomes the reply. Commands that list all windows skip
 * that lookup, and unsupported ones are answered with a fixed error. Frame values are read anew on
 * each call, and the handlers keep a reference to the window system, which must outlive them.
 */
#include "src/lib/window_commands.h"

#include <cmath>

#include "runtime/args.h"

namespace ombrel::app {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using Answer = std::expected<Json, std::string>;
using Query =
    std::function<Answer(platform::Window&, platform::WindowFrame&, const runtime::Args& args)>;

// Every query takes the window's label; monitor_from_point also a point.
constexpr runtime::ArgList kLabelArgs{"label"};
constexpr runtime::ArgList kPointArgs{"label", "x", "y"};

Json size_json(platform::PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
Json position_json(platform::PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
// An empty optional becomes JSON null, so a page can tell "no monitor" from a failed query, which
// is an error.
Json monitor_json(const std::optional<platform::Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", position_json(m->position)},
          {"size", size_json(m->size)},
          {"scaleFactor", m->scale_factor}};
}

// Passes an error through without calling to_json; otherwise converts the value. This lets each
// query below be a single expression.
template <class T, class F>
Answer map(const std::expected<T, std::string>& value, F to_json) {
  if (!value) return std::unexpected(value.error());
  return to_json(*value);
}

// A failed query stays an error and is not reported as false.
Answer flag(const platform::WindowFrame::Flag& value) {
  if (!value) return std::unexpected(value.error());
  return Json(*value);
}

// A query of one window: the one its "label" argument names, else the caller's.
template <std::size_t N = 1>
runtime::CommandHandler answer(platform::WindowSystem& windows, std::string_view command,
                               Query query, const runtime::ArgList<N>& args = kLabelArgs) {
  return runtime::declare(
      command, args,
      [&windows, query = std::move(query)](const runtime::Args& read, const CommandCall& call) {
        // The key is taken from kPointArgs for both argument lists, so "label" must stay the first
        // entry in each.
        auto label = read.get<std::optional<std::string>>(kPointArgs["label"]);
        if (!label) return CommandReply::error(label.error());
        // An absent label means the calling window. A label that is given but matches no window is
        // an error and does not fall back to the caller.
        const std::string name = label->value_or(call.window_label);
        platform::Window* window = windows.find(name);
        if (!window) return CommandReply::error("window not found: " + name);
        platform::WindowFrame* frame = window->frame();
        if (!frame)
          return CommandReply::error("the window " + window->label() + " has no geometry");
        // The arguments are handed on so that a query can read more than the label, as
        // monitor_from_point does.
        return runtime::reply_of(query(*window, *frame, read));
      });
}

// Answers each call with the same error, without reading arguments or looking up a window.
runtime::CommandHandler refuse(std::string text) {
  return [text = std::move(text)](const CommandCall&, runtime::Responder respond) {
    respond(CommandReply::error(text));
  };
}

// In doubles: a page's point may lie beyond any integer type.
bool contains(const platform::Monitor& m, double x, double y) {
  // Truncation goes toward zero: 1919.9 becomes 1919 and lies on a monitor 1920 wide starting at
  // 0, and -0.5 becomes 0 and lies on it too.
  x = std::trunc(x);
  y = std::trunc(y);
  // The left and top edges belong to the monitor, the right and bottom ones do not. With two
  // 1920-wide monitors side by side, x = 1920 is on the second only. The sum is made in double so
  // it cannot overflow an integer.
  return x >= m.position.x && x < double(m.position.x) + m.size.width && y >= m.position.y &&
         y < double(m.position.y) + m.size.height;
}

}  // namespace

runtime::CommandTable window_commands(platform::WindowSystem& windows) {
  using W = platform::Window;
  using F = platform::WindowFrame;
  using A = runtime::Args;
  runtime::CommandTable t;
  // Uses one name for both the table key and the declaration, and gives the command the label
  // argument only.
  auto add = [&](const char* name, Query q) {
    t.emplace(name, answer(windows, name, std::move(q)));
  };
  constexpr runtime::ArgKey kX = kPointArgs["x"], kY = kPointArgs["y"];
  add("title", [](W&, F& f, const A&) { return map(f.title(), [](auto v) { return Json(v); }); });
  add("inner_size", [](W&, F& f, const A&) { return map(f.inner_size(), size_json); });
  add("outer_size", [](W&, F& f, const A&) { return map(f.outer_size(), size_json); });
  add("inner_position", [](W&, F& f, const A&) { return map(f.inner_position(), position_json); });
  add("outer_position", [](W&, F& f, const A&) { return map(f.outer_position(), position_json); });
  add("scale_factor",
      [](W&, F& f, const A&) { return map(f.scale_factor(), [](double v) { return Json(v); }); });
  add("is_maximized", [](W&, F& f, const A&) { return flag(f.is_maximized()); });
  add("is_minimized", [](W&, F& f, const A&) { return flag(f.is_minimized()); });
  add("is_visible", [](W&, F& f, const A&) { return flag(f.is_visible()); });
  add("is_focused", [](W&, F& f, const A&) { return flag(f.is_focused()); });
  add("is_decorated", [](W&, F& f, const A&) { return flag(f.is_decorated()); });
  add("is_fullscreen", [](W&, F& f, const A&) { return flag(f.is_fullscreen()); });
  add("is_resizable", [](W&, F& f, const A&) { return flag(f.is_resizable()); });
  // What the shell never changes: the window can always be maximized (when resizable),
  // minimized and closed, is enabled, and is not kept on top.
  add("is_maximizable", [](W&, F& f, const A&) { return flag(f.is_resizable()); });
  // Fixed answers still go through answer(), so an unknown label or a window without a frame is an
  // error here too.
  add("is_minimizable", [](W&, F&, const A&) -> Answer { return Json(true); });
  add("is_closable", [](W&, F&, const A&) -> Answer { return Json(true); });
  add("is_enabled", [](W&, F&, const A&) -> Answer { return Json(true); });
  add("is_always_on_top", [](W&, F&, const A&) -> Answer { return Json(false); });
  add("available_monitors", [](W&, F& f, const A&) {
    return map(f.monitors(), [](const std::vector<platform::Monitor>& all) {
      // Starts as an array, so an empty list of monitors is sent as [] and not as null.
      Json out = Json::array();
      for (const auto& m : all) out.push_back(monitor_json(m));
      return out;
    });
  });
  add("current_monitor", [](W&, F& f, const A&) { return map(f.current_monitor(), monitor_json); });
  add("primary_monitor", [](W&, F& f, const A&) { return map(f.primary_monitor(), monitor_json); });
  // x is read before y, so if both are bad the page sees the error for x. No monitor is queried
  // until both are read.
  auto at_point = [kX, kY](W&, F& f, const A& args) -> Answer {
    auto x = args.get<double>(kX);
    if (!x) return std::unexpected(x.error());
    auto y = args.get<double>(kY);
    if (!y) return std::unexpected(y.error());
    return map(f.monitors(), [&](const std::vector<platform::Monitor>& all) {
      // The first match wins, so where monitors overlap the order of the list decides.
      for (const auto& m : all) {
        if (contains(m, *x, *y)) return monitor_json(m);
      }
      // A point outside every monitor is a normal null answer. It is spelled as Json so that both
      // returns of the lambda have the same type.
      return Json(nullptr);
    });
  };
  // Added directly because add() would declare only the label, not x and y.
  t.emplace("monitor_from_point", answer(windows, "monitor_from_point", at_point, kPointArgs));
  add("internal_toggle_maximize", [](W&, F& f, const A&) -> Answer {
    auto resizable = f.is_resizable();
    if (!resizable) return std::unexpected(resizable.error());
    // A window that cannot be resized is left as it is, and the page still gets a successful null.
    if (!*resizable) return Json(nullptr);
    auto maximized = f.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    // The current state is read just before, and picks the opposite action; a failure to read it
    // stops here with no change made.
    auto done = *maximized ? f.unmaximize() : f.maximize();
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });
  // Covers all windows, so it takes no label and needs no frame.
  t.emplace("get_all_windows", runtime::answer_now([&windows](const CommandCall&) {
              Json labels = Json::array();
              for (platform::Window* w : windows.all()) labels.push_back(w->label());
              return CommandReply::json(labels);
            }));
  t.emplace("theme", refuse("the desktop's theme is not known to Ombrel desktop"));
  t.emplace("cursor_position", refuse("the cursor position is not available to pages"));
  t.emplace("activity_name", refuse("activity_name applies to Android activities only"));
  t.emplace("scene_identifier", refuse("scene_identifier applies to iOS scenes only"));
  return t;
}

runtime::CommandTable webview_commands(platform::WindowSystem& windows, bool devtools) {
  using W = platform::Window;
  using F = platform::WindowFrame;
  using A = runtime::Args;
  runtime::CommandTable t;
  t.emplace("get_all_webviews", runtime::answer_now([&windows](const CommandCall&) {
              Json views = Json::array();
              for (platform::Window* w : windows.all()) {
                // Pairs each web view's own label with that of the window holding it, since the
                // two are separate values.
                views.push_back({{"label", w->webview().label()}, {"windowLabel", w->label()}});
              }
              return CommandReply::json(views);
            }));
  // The web view fills its window's client area.
  t.emplace("webview_size", answer(windows, "webview_size", [](W&, F& f, const A&) {
              return map(f.inner_size(), size_json);
            }));
  // The position is relative to the window's client area, so it is the origin wherever the window
  // stands on the screen.
  t.emplace("webview_position", answer(windows, "webview_position", [](W&, F&, const A&) -> Answer {
              return position_json({0, 0});
            }));
  // The flag only selects the wording; the command is refused in both cases.
  t.emplace("internal_toggle_devtools",
            refuse(devtools ? "developer tools cannot be toggled from the page"
                            : "developer tools are not available in this build"));
  return t;
}

}  // namespace ombrel::app
