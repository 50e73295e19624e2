/*
 * Reads and changes the geometry of one Win32 top-level window: title, sizes, positions, show
 * state, decoration, fullscreen and the monitors around it. Queries ask Windows afresh, except
 * fullscreen, which the frame remembers itself together with the style and placement to return to.
 * A subclass procedure sits ahead of the window's own one, turns size, move and close messages
 * into events for the subscribed handlers, and then passes the messages on.
 */
#include "platform/windows/window_geometry.h"

#include <commctrl.h>

#include <vector>

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// Windows identifies a subclass by procedure and id together, so installing and removing must use
// the same pair. Installing the pair again on one window replaces the stored frame pointer instead
// of adding a second subclass.
constexpr UINT_PTR kSubclassId = 0x4f6d6272;  // "Ombr"
constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_THICKFRAME;

// The DPI of a window or monitor, where the system can tell; 96 otherwise.
UINT window_dpi(HWND window) {
  using Fn = UINT(WINAPI*)(HWND);
  // Looked up at run time because older Windows versions lack the function; a direct import would
  // keep the program from starting there. The static makes the lookup happen once.
  static const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn ? fn(window) : 0;
  // GetDpiForWindow returns 0 for an invalid window, which would otherwise become a scale factor
  // of 0.
  return dpi ? dpi : 96;
}

UINT monitor_dpi(HMONITOR monitor) {
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Never freed, because the function pointer below stays in use for the life of the process.
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  static const auto fn = shcore ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                                      GetProcAddress(shcore, "GetDpiForMonitor")))
                                : nullptr;
  UINT x = 0, y = 0;
  if (fn && SUCCEEDED(fn(monitor, 0 /* effective */, &x, &y)) && x) return x;
  return 96;
}

// Empty for a null handle or a monitor that Windows can no longer describe. The scale is relative
// to 96 DPI, so 144 DPI gives 1.5. Positions are signed: a monitor left of the primary one has a
// negative x.
std::optional<Monitor> describe(HMONITOR handle) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, the one with room for the
  // device name.
  info.cbSize = sizeof info;
  if (!handle || !GetMonitorInfoW(handle, &info)) return std::nullopt;
  const RECT& r = info.rcMonitor;
  return Monitor{
      win::narrow(info.szDevice),
      {r.left, r.top},
      {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)},
      monitor_dpi(handle) / 96.0};
}

// Returning TRUE keeps the enumeration going, so a monitor that cannot be described is left out
// without losing the rest.
BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM out) {
  if (auto m = describe(handle)) reinterpret_cast<std::vector<Monitor>*>(out)->push_back(*m);
  return TRUE;
}

// Call it directly after the failing function: another API call in between may overwrite the
// thread's error code.
std::string last_error() { return win::error_text(GetLastError()); }

class Win32Frame : public WindowFrame {
 public:
  explicit Win32Frame(HWND window) : window_(window) {
    SetWindowSubclass(window_, procedure, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~Win32Frame() override { RemoveWindowSubclass(window_, procedure, kSubclassId); }

 private:
  std::expected<std::string, std::string> do_title() const override {
    const int n = GetWindowTextLengthW(window_);
    // One more than the length, for the terminating null. The length may be an overestimate, so
    // the text is then cut to the count actually copied.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window_, text.data(), n + 1)));
    return win::narrow(text);
  }
  std::expected<PhysicalSize, std::string> do_inner_size() const override {
    RECT r{};
    if (!GetClientRect(window_, &r)) return std::unexpected(last_error());
    return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left),
                        static_cast<std::uint32_t>(r.bottom - r.top)};
  }
  std::expected<PhysicalSize, std::string> do_outer_size() const override {
    RECT r{};
    if (!GetWindowRect(window_, &r)) return std::unexpected(last_error());
    return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left),
                        static_cast<std::uint32_t>(r.bottom - r.top)};
  }
  std::expected<PhysicalPosition, std::string> do_inner_position() const override {
    // The client area's own origin, converted in place to screen coordinates.
    POINT p{0, 0};
    if (!ClientToScreen(window_, &p)) return std::unexpected(last_error());
    return PhysicalPosition{p.x, p.y};
  }
  std::expected<PhysicalPosition, std::string> do_outer_position() const override {
    RECT r{};
    if (!GetWindowRect(window_, &r)) return std::unexpected(last_error());
    return PhysicalPosition{r.left, r.top};
  }
  std::expected<double, std::string> do_scale_factor() const override {
    return window_dpi(window_) / 96.0;
  }
  Flag do_is_maximized() const override {
    // A hidden window with the property set counts as maximized, so that the state asked for
    // through do_maximize can be read back before the window is shown.
    return IsZoomed(window_) != FALSE || GetPropW(window_, kMaximizeWhenShown) != nullptr;
  }
  Flag do_is_minimized() const override { return IsIconic(window_) != FALSE; }
  Flag do_is_visible() const override { return IsWindowVisible(window_) != FALSE; }
  Flag do_is_decorated() const override {
    // WS_CAPTION is two bits, one of them WS_BORDER, so both must be present; a test for non-zero
    // would take a merely bordered window for a decorated one.
    return (GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  }
  Flag do_is_fullscreen() const override { return fullscreen_; }
  Flag do_is_focused() const override { return GetForegroundWindow() == window_; }
  Flag do_is_resizable() const override {
    return (GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME) != 0;
  }

  Done do_set_outer_position(PhysicalPosition p) override {
    if (!SetWindowPos(window_, nullptr, p.x, p.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(last_error());
    }
    return {};
  }
  Done do_set_inner_size(PhysicalSize s) override {
    // Windows sets outer sizes, so the wanted client rectangle is grown by the frame. If the
    // borders take 8 and the caption side 31, 800 by 600 becomes (-8, -31) to (808, 608), and the
    // window is set to 816 by 639.
    RECT r{0, 0, static_cast<LONG>(s.width), static_cast<LONG>(s.height)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
    if (!AdjustWindowRectEx(&r, style, GetMenu(window_) != nullptr, ex)) {
      return std::unexpected(last_error());
    }
    if (!SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(last_error());
    }
    return {};
  }
  Done do_maximize() override {
    if (!IsWindowVisible(window_)) {
      // The value only has to be non-null, since GetPropW reports a missing property as null.
      SetPropW(window_, kMaximizeWhenShown, reinterpret_cast<HANDLE>(1));
      return {};
    }
    ShowWindow(window_, SW_MAXIMIZE);
    return {};
  }
  Done do_unmaximize() override {
    // For a hidden window, dropping the pending request is enough; SW_RESTORE would show it.
    if (RemovePropW(window_, kMaximizeWhenShown) && !IsWindowVisible(window_)) return {};
    ShowWindow(window_, SW_RESTORE);
    return {};
  }
  Done do_set_fullscreen(bool on) override {
    if (on == fullscreen_) return {};
    if (on) {
      // Style and placement are saved before anything changes. If the monitor lookup then fails,
      // the window is still as it was and fullscreen_ stays false.
      saved_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
      saved_placement_.length = sizeof saved_placement_;
      GetWindowPlacement(window_, &saved_placement_);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info)) {
        return std::unexpected(last_error());
      }
      SetWindowLongPtrW(window_, GWL_STYLE, saved_style_ & ~WS_OVERLAPPEDWINDOW);
      // The whole monitor rectangle, not the work area, so the window covers the taskbar too.
      const RECT& m = info.rcMonitor;
      SetWindowPos(window_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
      SetWindowLongPtrW(window_, GWL_STYLE, saved_style_);
      SetWindowPlacement(window_, &saved_placement_);
      // Moves and resizes nothing: SWP_FRAMECHANGED makes Windows recalculate the frame, which a
      // changed style alone does not do.
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    fullscreen_ = on;
    return {};
  }
  Done do_set_decorated(bool on) override {
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    const LONG_PTR wanted = on ? (style | kFrameStyles) : (style & ~kFrameStyles);
    if (wanted == style) return {};
    SetWindowLongPtrW(window_, GWL_STYLE, wanted);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
  }

  std::expected<std::vector<Monitor>, std::string> do_monitors() const override {
    std::vector<Monitor> out;
    // The callback runs before this call returns, so passing a pointer to the local vector is
    // valid.
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&out))) {
      return std::unexpected(last_error());
    }
    return out;
  }
  std::expected<std::optional<Monitor>, std::string> do_current_monitor() const override {
    // The nearest monitor is used, so a window lying outside every screen still gets an answer.
    return describe(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
  }
  std::expected<std::optional<Monitor>, std::string> do_primary_monitor() const override {
    // The primary monitor has its top left corner at the origin of the virtual screen.
    return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  }

  void do_subscribe(FrameEventHandler handler) override { handlers_.push_back(std::move(handler)); }

 private:
  void fire(const FrameEvent& event) {
    // Iterates over a copy, so a handler may subscribe another one without invalidating the loop;
    // the new handler first hears the next event.
    auto handlers = handlers_;
    for (auto& h : handlers) h(event);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR self_ptr) {
    auto* self = reinterpret_cast<Win32Frame*>(self_ptr);
    switch (message) {
      case WM_SIZE:
        // The client size is packed into lparam, width in the low word: 0x02580320 gives 800 by
        // 600.
        self->fire({FrameEvent::Kind::Resized,
                    {static_cast<std::uint32_t>(LOWORD(lparam)),
                     static_cast<std::uint32_t>(HIWORD(lparam))},
                    {}});
        break;
      case WM_MOVE:
        // The message itself carries the client area's corner, so the outer position is queried
        // instead; if that fails, no event is sent.
        if (auto at = self->outer_position()) self->fire({FrameEvent::Kind::Moved, {}, *at});
        break;
      case WM_CLOSE:
        self->fire({FrameEvent::Kind::CloseRequested, {}, {}});
        break;
      default:
        break;
    }
    // Reported messages go on as well: handlers observe, and their results do not hold a message
    // back.
    return DefSubclassProc(window, message, wparam, lparam);
  }

  HWND window_;
  std::vector<FrameEventHandler> handlers_;
  bool fullscreen_ = false;
  // This and the placement below are meaningful only while fullscreen_ is true.
  LONG_PTR saved_style_ = 0;
  WINDOWPLACEMENT saved_placement_{};
};

}  // namespace

std::unique_ptr<WindowFrame> make_win32_frame(HWND window) {
  return std::make_unique<Win32Frame>(window);
}

}  // namespace ombrel::platform
