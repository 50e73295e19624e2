#include "platform/fake/desktop.h"

namespace ombrel::platform::fake {

int FakeEventLoop::run(Task on_ready) {
  if (on_ready) on_ready();
  while (!exit_code && !queue.empty()) {
    Task task = std::move(queue.front());
    queue.pop_front();
    task();
  }
  return exit_code.value_or(0);
}

bool FakeEventLoop::post(Task task) {
  queue.push_back(std::move(task));
  return true;
}

bool FakeEventLoop::request_exit(int code) {
  if (!accept_exit) return false;
  exit_code = code;
  return true;
}

std::expected<PhysicalSize, std::string> FakeFrame::inner_size() const {
  if (fail.contains("inner_size")) return std::unexpected(std::string("inner_size failed"));
  return inner;
}

std::expected<PhysicalSize, std::string> FakeFrame::outer_size() const {
  if (fail.contains("outer_size")) return std::unexpected(std::string("outer_size failed"));
  return PhysicalSize{inner.width + 2 * border, inner.height + 2 * border};
}

std::expected<PhysicalPosition, std::string> FakeFrame::inner_position() const {
  if (fail.contains("inner_position")) return std::unexpected(std::string("inner_position failed"));
  const auto b = static_cast<std::int32_t>(border);
  return PhysicalPosition{outer.x + b, outer.y + b};
}

std::expected<PhysicalPosition, std::string> FakeFrame::outer_position() const {
  if (fail.contains("outer_position")) return std::unexpected(std::string("outer_position failed"));
  return outer;
}

std::expected<double, std::string> FakeFrame::scale_factor() const {
  if (fail.contains("scale_factor")) return std::unexpected(std::string("scale_factor failed"));
  return scale;
}

WindowFrame::Flag FakeFrame::query(const char* name, bool value) const {
  if (fail.contains(name)) return std::unexpected(std::string(name) + " failed");
  return value;
}

WindowFrame::Done FakeFrame::op(const std::string& record, const char* name) {
  ops.push_back(record);
  if (fail.contains(name)) return std::unexpected(std::string(name) + " failed");
  return {};
}

WindowFrame::Done FakeFrame::set_outer_position(PhysicalPosition p) {
  auto done = op("move " + std::to_string(p.x) + "," + std::to_string(p.y), "set_outer_position");
  if (done) outer = p;
  return done;
}

WindowFrame::Done FakeFrame::set_inner_size(PhysicalSize s) {
  auto done =
      op("resize " + std::to_string(s.width) + "x" + std::to_string(s.height), "set_inner_size");
  if (done) inner = s;
  return done;
}

WindowFrame::Done FakeFrame::maximize() {
  auto done = op("maximize", "maximize");
  if (done) maximized = true;
  return done;
}

WindowFrame::Done FakeFrame::unmaximize() {
  auto done = op("unmaximize", "unmaximize");
  if (done) maximized = false;
  return done;
}

WindowFrame::Done FakeFrame::set_fullscreen(bool on) {
  auto done = op(on ? "fullscreen on" : "fullscreen off", "set_fullscreen");
  if (done) fullscreen = on;
  return done;
}

WindowFrame::Done FakeFrame::set_decorated(bool on) {
  auto done = op(on ? "decorated on" : "decorated off", "set_decorated");
  if (done) decorated = on;
  return done;
}

std::expected<std::vector<Monitor>, std::string> FakeFrame::monitors() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  return screens;
}

std::expected<std::optional<Monitor>, std::string> FakeFrame::current_monitor() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  for (const auto& m : screens) {
    if (outer.x >= m.position.x &&
        outer.x < m.position.x + static_cast<std::int32_t>(m.size.width) &&
        outer.y >= m.position.y &&
        outer.y < m.position.y + static_cast<std::int32_t>(m.size.height)) {
      return m;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<Monitor>, std::string> FakeFrame::primary_monitor() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

void FakeFrame::fire(const FrameEvent& event) {
  for (auto& h : handlers) h(event);
}

std::expected<void, std::string> FakeWindow::record(const std::string& what) {
  calls.push_back(what);
  if (fail_requests) return std::unexpected(what + " failed");
  if (what == "show") shown = geometry.visible = true;
  if (what == "hide") shown = geometry.visible = false;
  return {};
}

std::expected<void, std::string> FakeWindowSystem::configure(WebContextOptions options) {
  context = std::move(options);
  return {};
}

std::expected<Window*, std::string> FakeWindowSystem::create(WindowOptions window,
                                                             WebViewOptions webview) {
  if (fail_create) return std::unexpected(*fail_create);
  windows.push_back(std::make_unique<FakeWindow>(std::move(window), std::move(webview)));
  return windows.back().get();
}

Window* FakeWindowSystem::find(std::string_view label) {
  for (auto& w : windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> FakeWindowSystem::all() {
  std::vector<Window*> out;
  for (auto& w : windows) out.push_back(w.get());
  return out;
}

void FakeWindowSystem::hide_all() {
  for (auto& w : windows) w->shown = false;
}

bool FakeWindowSystem::request_close(const std::string& label) {
  Window* w = find(label);
  if (!w) return false;
  return !close_hook || close_hook(*w) == CloseDecision::Allow;
}

FakeTrayHost::Icon::~Icon() { host.removed.push_back(index); }

std::expected<std::unique_ptr<TrayIcon>, std::string> FakeTrayHost::create(
    TrayIconOptions options) {
  if (fail_create) return std::unexpected(*fail_create);
  created.push_back(std::move(options));
  return std::make_unique<Icon>(*this, created.size() - 1);
}

std::expected<void, std::string> FakeShell::open_default(std::string_view target) {
  calls.push_back("default " + std::string(target));
  if (fail) return std::unexpected(*fail);
  return {};
}

std::expected<void, std::string> FakeShell::open_folder(std::string_view path) {
  calls.push_back("folder " + std::string(path));
  if (fail) return std::unexpected(*fail);
  return {};
}

std::expected<void, std::string> FakeShell::launch(std::string_view program,
                                                   std::string_view argument) {
  calls.push_back("launch " + std::string(program) + " " + std::string(argument));
  if (fail) return std::unexpected(*fail);
  return {};
}

}  // namespace ombrel::platform::fake
