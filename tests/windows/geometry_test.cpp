// Window geometry saved and restored on a real Win32 window, and the state file's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/windows/window_geometry.h"
#include "services/window_state/window_state.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;
using services::window_state::GeometryFlags;
using services::window_state::WindowStateStore;

// A plain top-level window with the geometry seam, standing in for the main window.
class PlainWindow : public Window {
 public:
  // Several of these are built in one process. The class stays registered after the first, so
  // later registrations fail, and that result is ignored because CreateWindowExW finds the class
  // already there.
  PlainWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OmbrelGeometryTest";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"Ombrel", WS_OVERLAPPEDWINDOW, 100, 100, 800, 600,
                           nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    frame_ = make_win32_frame(hwnd);
  }
  // The frame was made on this handle, so it goes first, while the handle is still held.
  ~PlainWindow() override {
    frame_.reset();
    DestroyWindow(hwnd);
  }
  const std::string& do_label() const override { return label_; }
  // There is no web view here: code under test that asks for one ends the whole run.
  WebView& do_webview() override { std::abort(); }
  std::expected<void, std::string> do_show() override {
    ShowWindow(hwnd, SW_SHOW);
    return {};
  }
  std::expected<void, std::string> do_hide() override {
    ShowWindow(hwnd, SW_HIDE);
    return {};
  }
  std::expected<void, std::string> do_focus() override {
    SetForegroundWindow(hwnd);
    return {};
  }
  std::expected<void, std::string> do_unminimize() override {
    ShowWindow(hwnd, SW_RESTORE);
    return {};
  }
  bool do_visible() const override { return IsWindowVisible(hwnd); }
  WindowFrame* do_frame() override { return frame_.get(); }

  // Public so that tests can drive and measure the real window past the frame.
  HWND hwnd = nullptr;

 private:
  std::string label_ = "main";
  std::unique_ptr<WindowFrame> frame_;
};

// Holds its window by reference, so the window must outlive it. Creation always fails, which keeps
// the set at that one window.
class OneWindow : public WindowSystem {
 public:
  explicit OneWindow(Window& w) : w_(w) {}
  std::expected<void, std::string> do_configure(WebContextOptions) override { return {}; }
  std::expected<Window*, std::string> do_create(WindowOptions, WebViewOptions) override {
    return std::unexpected(std::string("no"));
  }
  Window* do_find(std::string_view label) override { return label == w_.label() ? &w_ : nullptr; }
  std::vector<Window*> do_all() override { return {&w_}; }
  void do_set_close_hook(CloseHook) override {}
  void do_hide_all() override {}

 private:
  Window& w_;
};

// Drains what is queued for this thread's windows and returns once the queue is empty; it never
// waits for more.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The folder is removed before as well as after each test, so leftovers of a run that was cut
// short are not read as saved state.
struct GeometryFixture : ::testing::Test {
  fs::path folder = fs::temp_directory_path() / "ombrel-geometry-test";
  void SetUp() override { fs::remove_all(folder); }
  void TearDown() override { fs::remove_all(folder); }
  // Each call makes a new store over the same folder, so a second store knows only what the first
  // wrote to disk. The folder callback captures the fixture, which must outlive the store.
  std::shared_ptr<WindowStateStore> store() {
    return std::make_shared<WindowStateStore>(services::window_state::StoreFiles{
        [this]() -> std::expected<fs::path, std::string> { return folder; },
        [](const fs::path& p, std::string_view c) { return replace_file(p, c); }});
  }
};

TEST_F(GeometryFixture, MovedAndResizedWindowComesBackThere) {
  {
    // The inner scope ends this window and its store before the second pair is made.
    PlainWindow w;
    OneWindow windows(w);
    auto s = store();
    s->load();
    s->window_created(w);
    auto size = w.frame()->inner_size().value();
    RECT client{};
    GetClientRect(w.hwnd, &client);
    // A client rectangle starts at 0,0, so its right edge is its width.
    EXPECT_EQ(size.width, static_cast<std::uint32_t>(client.right));

    // The user moves and resizes it.
    SetWindowPos(w.hwnd, nullptr, 150, 120, 700, 500, SWP_NOZORDER);
    pump();
    ASSERT_TRUE(s->save(windows, {}));
  }
  std::ifstream in(folder / ".window-state.json");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The key is the window's label. A failed parse or a missing entry throws here and fails the
  // test.
  auto saved = services::window_state::read_geometry(text).value().at("main");
  EXPECT_EQ(saved.x, 150);
  EXPECT_EQ(saved.y, 120);

  // Starts at 100,100 with 800 by 600, so 150,120 below can come only from the saved state.
  PlainWindow again;
  auto s = store();
  s->load();
  s->window_created(again);
  RECT r{}, client{};
  GetWindowRect(again.hwnd, &r);
  GetClientRect(again.hwnd, &client);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(static_cast<std::uint32_t>(client.right), saved.width);
  EXPECT_EQ(static_cast<std::uint32_t>(client.bottom), saved.height);
  // The 700 set above was the outer width, while the saved width is the narrower client width.
  // Restoring the client width and adding the same borders gives 700 again; treating one as the
  // other would change it.
  EXPECT_EQ(r.right - r.left, 700);  // the frame around the same client area
}

TEST_F(GeometryFixture, WindowOperationsAndQueries) {
  PlainWindow w;
  WindowFrame& f = *w.frame();
  EXPECT_EQ(f.title().value(), "Ombrel");
  EXPECT_TRUE(f.is_decorated().value());
  EXPECT_TRUE(f.is_resizable().value());
  ASSERT_TRUE(f.set_decorated(false));
  EXPECT_FALSE(f.is_decorated().value());
  ASSERT_TRUE(f.set_decorated(true));
  EXPECT_TRUE(f.is_decorated().value());

  ASSERT_TRUE(f.set_inner_size({640, 480}));
  EXPECT_EQ(f.inner_size().value(), (PhysicalSize{640, 480}));
  // A negative x is a valid screen coordinate, and the sign must survive the round trip.
  ASSERT_TRUE(f.set_outer_position({-20, 30}));
  EXPECT_EQ(f.outer_position().value(), (PhysicalPosition{-20, 30}));
  auto inner = f.inner_position().value();
  // The client area may begin right at the left edge, but the caption, switched back on above,
  // pushes it strictly below the top.
  EXPECT_GE(inner.x, -20);
  EXPECT_GT(inner.y, 30);

  auto monitors = f.monitors().value();
  ASSERT_FALSE(monitors.empty());
  EXPECT_GT(monitors[0].size.width, 0u);
  EXPECT_TRUE(f.primary_monitor().value().has_value());
  EXPECT_GT(f.scale_factor().value(), 0.0);

  std::vector<FrameEvent::Kind> seen;
  f.subscribe([&](const FrameEvent& e) { seen.push_back(e.kind); });
  SendMessageW(w.hwnd, WM_CLOSE, 0, 0);  // DefWindowProc destroys it: last
  // SendMessageW to a window of the same thread runs its procedure before returning, so the events
  // are already recorded without a pump.
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), FrameEvent::Kind::CloseRequested);
}

TEST(WindowsFiles, StateFolderIsTheRoamingApplicationData) {
  auto folder = app_config_dir("app.ombrel.desktop");
  ASSERT_TRUE(folder) << folder.error();
  const std::string text = folder->string();
  // Only the end is compared, since the part before it depends on the user's profile.
  EXPECT_TRUE(text.ends_with("\\AppData\\Roaming\\app.ombrel.desktop")) << text;
}

}  // namespace
}  // namespace ombrel::platform
