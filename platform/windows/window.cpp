#include <windows.h>
// windows.h first: the headers below build on it.
#include <shellscalingapi.h>

#include <array>
#include <cmath>

#include "base/os_random.h"
#include "platform/centring.h"
#include "platform/thread_check.h"
#include "platform/windows/desktop.h"
#include "platform/windows/quit_key.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_geometry.h"

namespace ombrel::platform {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

// Frame of a standard overlapping window at `dpi`: the difference between outer and inner size.
SIZE frame_size(UINT dpi) {
  // An empty rectangle is grown outwards, so left and top turn negative and the differences are
  // the full thickness of borders and caption.
  RECT r{0, 0, 0, 0};
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Looked up at run time because older systems do not export it, and a direct import would keep
  // the program from starting there. The fallback takes no DPI argument.
  static const auto adjust = reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (!adjust || !adjust(&r, kStyle, FALSE, kExStyle, dpi))
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  return {r.right - r.left, r.bottom - r.top};
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = kDefaultDpi;
  UINT y = kDefaultDpi;
  // The result is used as a scale, so a failed query or a zero becomes the default DPI.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return kDefaultDpi;
  return x;
}

UINT window_dpi(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<ForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  // Zero stands for both a missing function and a failed call; either way the monitor the window
  // is on supplies the value.
  const UINT dpi = get ? get(hwnd) : 0;
  return dpi ? dpi : monitor_dpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY));
}

// Logical to physical pixels, rounded to nearest: 400 at 144 DPI is 400 * 144 / 96 = 600.
int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / kDefaultDpi));
}

bool register_class() {
  // The lambda runs once per process, and later windows reuse its result, a failure included. A
  // class that already exists counts as success.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window before its first message matters
    wc.hInstance = GetModuleHandleW(nullptr);
    // The executable's own icon group.
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(32512));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Windows takes a system colour index plus one in place of a brush handle, so that index 0 is
    // not mistaken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// This install's quit key, drawn on the first start. None when the registry refuses it: the
// quit message is then ignored, and an installer stops rather than replace a running program.
std::optional<quit_key::Key> own_quit_key() {
  if (auto key = quit_key::read()) return key;
  std::array<std::uint8_t, 8> random{};
  quit_key::Key key;
  while (key.first == 0 || key.second == 0) {
    if (!base::os_random(random)) return std::nullopt;
    key.first = (random[0] | random[1] << 8 | random[2] << 16 | DWORD{random[3]} << 24) &
                quit_key::kHalfMask;
    key.second = (random[4] | random[5] << 8 | random[6] << 16 | DWORD{random[7]} << 24) &
                 quit_key::kHalfMask;
  }
  if (!quit_key::write(key)) return std::nullopt;
  return quit_key::read();
}

}  // namespace

class Win32Window : public Window {
 public:
  Win32Window(WindowOptions options, CloseHook* hook, std::function<void()>* end_hook,
              std::function<void(HWND)>* button_hook,
              std::function<void(std::string_view)>* attention_record)
      : options_(std::move(options)),
        hook_(hook),
        end_hook_(end_hook),
        button_hook_(button_hook),
        attention_record_(attention_record) {}
  ~Win32Window() override {
    view_.reset();
    frame_.reset();  // it unhooks itself from the window first
    if (hwnd_) DestroyWindow(hwnd_);
  }

  std::expected<void, std::string> open(WebViewBackend& backend, WebViewOptions webview) {
    quit_key_ = own_quit_key();
    if (!register_class()) {
      return std::unexpected("cannot register the window class: " +
                             win::error_text(GetLastError()));
    }
    // Centred on the primary monitor's work area, the frame of a standard window included.
    HMONITOR primary = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(primary, &info);
    const UINT dpi = monitor_dpi(primary);
    const double scale = static_cast<double>(dpi) / kDefaultDpi;
    const SIZE frame = frame_size(dpi);
    const RECT& work = info.rcWork;
    const CentringInput centring{
        options_.inner.width,
        options_.inner.height,
        options_.min_inner.width,
        options_.min_inner.height,
        scale,
        frame.cx,
        frame.cy,
        {work.left, work.top, work.right - work.left, work.bottom - work.top}};
    // The size shrinks to the work area (never below the minimum) and the place keeps it there:
    // at 150 % a 780-pixel-high window is taller than a 1080-line screen, and its bottom, where
    // the chat's input is, would lie under the task bar.
    const PixelRect fitted = first_start_rect(centring);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    const int width = fitted.width;
    const int height = fitted.height;
    if (options_.centred) {
      // Placed by a per-monitor aware process in physical pixels.
      x = fitted.x;
      y = fitted.y;
    }
    hwnd_ = CreateWindowExW(kExStyle, kWindowClass, win::widen(options_.title).c_str(), kStyle, x,
                            y, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_)
      return std::unexpected("cannot create the window: " + win::error_text(GetLastError()));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::proc));
    // Geometry queries, operations and events for the window-state store and the page.
    frame_ = make_win32_frame(hwnd_);
    auto view = backend.create(hwnd_, options_.label, std::move(webview));
    if (!view) return std::unexpected(view.error());
    view_ = std::move(*view);
    RECT client;
    GetClientRect(hwnd_, &client);
    view_->set_bounds(client);
    // Shown only once the web view exists: a start that fails leaves no blank window behind.
    if (options_.shown) {
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      UpdateWindow(hwnd_);
      SetForegroundWindow(hwnd_);
    }
    view_->set_visible(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
    return {};
  }

  const std::string& do_label() const override { return options_.label; }
  WebView& do_webview() override { return *view_; }
  std::expected<void, std::string> do_show() override {
    if (!IsWindow(hwnd_)) return std::unexpected("the window is gone");
    ShowWindow(hwnd_, RemovePropW(hwnd_, kMaximizeWhenShown) ? SW_SHOWMAXIMIZED : SW_SHOW);
    return {};
  }
  std::expected<void, std::string> do_hide() override {
    if (!IsWindow(hwnd_)) return std::unexpected("the window is gone");
    ShowWindow(hwnd_, SW_HIDE);
    return {};
  }
  std::expected<void, std::string> do_focus() override {
    if (!IsWindow(hwnd_)) return std::unexpected("the window is gone");
    // A minimized window keeps its state and does not take the focus.
    if (IsIconic(hwnd_)) return {};
    if (!SetForegroundWindow(hwnd_)) return std::unexpected("the window cannot take the focus");
    return {};
  }
  std::expected<void, std::string> do_unminimize() override {
    if (!IsWindow(hwnd_)) return std::unexpected("the window is gone");
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
  }
  bool do_visible() const override { return IsWindowVisible(hwnd_) != 0; }
  // The task-bar button flashes until the window comes to the front; nothing for the
  // foreground window or a hidden one (it has no button).
  std::expected<void, std::string> do_request_attention() override {
    if (!IsWindow(hwnd_)) return std::unexpected("the window is gone");
    if (GetForegroundWindow() == hwnd_ || !IsWindowVisible(hwnd_)) {
      if (*attention_record_) (*attention_record_)("flash none: in front or hidden");
      return {};
    }
    FLASHWINFO flash{sizeof flash, hwnd_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
    if (*attention_record_) (*attention_record_)("flash tray until in front");
    return {};
  }
  HWND handle() const { return hwnd_; }
  WindowFrame* do_frame() override { return frame_.get(); }

 private:
  // Static because Windows calls it without an object.
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      if (auto handled = self->handle(message, wparam, lparam)) return *handled;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) {
    static const UINT quit_message = RegisterWindowMessageW(kQuitMessageName);
    static const UINT button_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    if (button_created && message == button_created) {
      if (*button_hook_) (*button_hook_)(hwnd_);
      return 0;
    }
    if (quit_message && message == quit_message) {
      // Only from a sender that knows this install's key (our installers and setup helper).
      if (!quit_key_ || wparam != quit_key_->first ||
          lparam != static_cast<LPARAM>(quit_key_->second)) {
        return 0;
      }
      if (*end_hook_) (*end_hook_)();
      return 1;
    }
    switch (message) {
      case WM_QUERYENDSESSION:
        // Nothing here to keep the session from ending; the clean-up waits for WM_ENDSESSION,
        // since another program may still cancel the end.
        return TRUE;
      case WM_ENDSESSION:
        // The process is ended once this returns: save and remove what a normal exit would.
        if (wparam && *end_hook_) (*end_hook_)();
        return 0;
      case WM_CLOSE:
        if (*hook_ && (*hook_)(*this) == CloseDecision::Veto) return 0;
        return std::nullopt;
      case WM_GETMINMAXINFO: {
        // The minimum inner size, in logical pixels, at this window's scale.
        const UINT dpi = window_dpi(hwnd_);
        const SIZE frame = frame_size(dpi);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = scaled(options_.min_inner.width, dpi) + frame.cx;
        limits->ptMinTrackSize.y = scaled(options_.min_inner.height, dpi) + frame.cy;
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_MOVE:
        // Pop-ups and the input method's window follow the page to its new place.
        if (view_) view_->parent_moved();
        return std::nullopt;
      case WM_SIZE:
        if (view_) view_->parent_moved();
        if (view_ && wparam != SIZE_MINIMIZED) {
          RECT client;
          GetClientRect(hwnd_, &client);
          view_->set_bounds(client);
        }
        if (view_ &&
            (wparam == SIZE_MINIMIZED || wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED)) {
          view_->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd_));
        }
        return std::nullopt;
      case WM_SHOWWINDOW:
        // Sent before the window's visibility changes: the new state is in wparam.
        if (view_) view_->set_visible(wparam && !IsIconic(hwnd_));
        return std::nullopt;
      case WM_SETFOCUS:
        if (view_) view_->take_focus();
        return 0;
      default:
        return std::nullopt;
    }
  }

  WindowOptions options_;
  std::optional<quit_key::Key> quit_key_;
  CloseHook* hook_;
  std::function<void()>* end_hook_;
  std::function<void(HWND)>* button_hook_;
  std::function<void(std::string_view)>* attention_record_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WindowFrame> frame_;
  std::unique_ptr<HostedWebView> view_;
};

Win32WindowSystem::Win32WindowSystem(Win32EventLoop& loop, std::unique_ptr<WebViewBackend> backend)
    : loop_(loop), backend_(std::move(backend)) {}

Win32WindowSystem::~Win32WindowSystem() = default;

std::expected<void, std::string> Win32WindowSystem::do_configure(WebContextOptions options) {
  if (configured_) return std::unexpected("the web context is configured already");
  configured_ = true;
  return backend_->configure(std::move(options));
}

std::expected<Window*, std::string> Win32WindowSystem::do_create(WindowOptions window,
                                                                 WebViewOptions webview) {
  if (find(window.label)) return std::unexpected("a window labelled " + window.label + " exists");
  auto created = std::make_unique<Win32Window>(std::move(window), &close_hook_, &end_hook_,
                                               &taskbar_button_hook_, &attention_record_);
  if (auto opened = created->open(*backend_, std::move(webview)); !opened) {
    return std::unexpected(opened.error());
  }
  windows_.push_back(std::move(created));
  return windows_.back().get();
}

Window* Win32WindowSystem::do_find(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> Win32WindowSystem::do_all() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

HWND Win32WindowSystem::handle(std::string_view label) {
  main_thread_only("Win32WindowSystem::handle");
  for (auto& w : windows_) {
    if (w->label() == label) return w->handle();
  }
  return nullptr;
}

void Win32WindowSystem::do_hide_all() {
  for (auto& w : windows_) (void)w->hide();
}

}  // namespace ombrel::platform
