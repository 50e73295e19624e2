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

std::expected<void, std::string> FakeWindow::record(const std::string& what) {
  calls.push_back(what);
  if (fail_requests) return std::unexpected(what + " failed");
  if (what == "show") shown = true;
  if (what == "hide") shown = false;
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
