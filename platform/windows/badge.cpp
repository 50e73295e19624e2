#include "platform/windows/badge.h"

// windows.h first (badge.h): the shell headers build on it.
#include <shobjidl.h>

#include <algorithm>
#include <utility>

#include "platform/windows/icon.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

constexpr std::uint32_t kDisc = 0xFFD32F2F;  // opaque red, BGRA in memory as 0xAARRGGBB
constexpr std::uint32_t kText = 0xFFFFFFFF;

int icon_size(HWND hwnd) {
  using ForWindow = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<ForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get && hwnd ? get(hwnd) : 0;
  // A small icon: 16 pixels at 96 DPI.
  return std::max(16, MulDiv(16, dpi ? static_cast<int>(dpi) : USER_DEFAULT_SCREEN_DPI,
                             USER_DEFAULT_SCREEN_DPI));
}

}  // namespace

BadgePixels draw_badge(std::wstring_view label, int size) {
  BadgePixels out{size, std::vector<std::uint32_t>(static_cast<std::size_t>(size) * size, 0)};
  // The text is drawn by GDI in white on black into a bitmap of its own, then read back as
  // a coverage mask: GDI leaves alpha alone, so it cannot draw into the icon directly.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP text = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  const std::uint32_t* mask = nullptr;
  if (text && bits) {
    HGDIOBJ old_bitmap = SelectObject(dc, text);
    // Three characters ("99+") need a narrower font than one or two.
    const int height = label.size() > 2 ? size * 9 / 16 : size * 12 / 16;
    HFONT font = CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT box{0, 0, size, size};
    DrawTextW(dc, label.data(), static_cast<int>(label.size()), &box,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    GdiFlush();
    if (old_font) SelectObject(dc, old_font);
    if (font) DeleteObject(font);
    SelectObject(dc, old_bitmap);
    mask = static_cast<const std::uint32_t*>(bits);
  }
  const double r = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x + 0.5 - r, dy = y + 0.5 - r;
      if (dx * dx + dy * dy > r * r) continue;
      const std::size_t at = static_cast<std::size_t>(y) * size + x;
      out.bgra[at] = mask && (mask[at] & 0x00FFFFFF) ? kText : kDisc;
    }
  }
  if (text) DeleteObject(text);
  if (dc) DeleteDC(dc);
  return out;
}

struct TaskbarBadge::Taskbar {
  ITaskbarList3* list = nullptr;
  bool com = false;
  ~Taskbar() {
    if (list) list->Release();
    if (com) CoUninitialize();
  }
};

TaskbarBadge::TaskbarBadge(Win32WindowSystem& windows, Win32TrayHost& trays,
                           std::function<void(std::string_view)> record)
    : windows_(windows), trays_(trays), record_(std::move(record)) {
  // Explorer makes a button anew (a window shown again, Explorer restarted): it comes bare.
  windows_.set_taskbar_button_hook([this](HWND hwnd) {
    if (shown_.count) (void)apply(hwnd);
  });
}

TaskbarBadge::~TaskbarBadge() { windows_.set_taskbar_button_hook({}); }

std::expected<void, std::string> TaskbarBadge::do_show(const Badge& badge) {
  trays_.set_tooltips(win::widen(badge.tooltip));
  if (record_) record_("tooltip " + badge.tooltip);
  shown_ = badge;
  return apply(windows_.handle("main"));
}

std::expected<void, std::string> TaskbarBadge::apply(HWND hwnd) {
  if (!hwnd) return {};
  if (!taskbar_) {
    taskbar_ = std::make_unique<Taskbar>();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    taskbar_->com = com == S_OK || com == S_FALSE;
    void* list = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskbarList3, &list))) {
      taskbar_->list = static_cast<ITaskbarList3*>(list);
      if (FAILED(taskbar_->list->HrInit())) {
        taskbar_->list->Release();
        taskbar_->list = nullptr;
      }
    }
  }
  // No task bar to draw on: the tooltip carries the count alone.
  if (!taskbar_->list) {
    if (record_) record_("overlay none: no task bar");
    return {};
  }
  HRESULT hr = S_OK;
  if (shown_.count == 0) {
    hr = taskbar_->list->SetOverlayIcon(hwnd, nullptr, nullptr);
    if (record_) record_("overlay cleared " + std::to_string(hr));
  } else {
    const BadgePixels pixels = draw_badge(win::widen(shown_.label), icon_size(hwnd));
    HICON icon = icon_from_bgra(pixels.size, pixels.size, pixels.bgra);
    if (!icon) return std::unexpected("cannot draw the badge");
    hr = taskbar_->list->SetOverlayIcon(hwnd, icon, win::widen(shown_.description).c_str());
    // The task bar keeps a copy.
    DestroyIcon(icon);
    if (record_) {
      const auto text = std::ranges::count(pixels.bgra, kText);
      const auto disc = std::ranges::count(pixels.bgra, kDisc);
      record_("overlay " + shown_.label + " (" + shown_.description + ") " +
              std::to_string(pixels.size) + "px disc " + std::to_string(disc) + " text " +
              std::to_string(text) + " " + std::to_string(hr));
    }
  }
  if (FAILED(hr))
    return std::unexpected("the task bar refused the overlay: " +
                           win::error_text(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace ombrel::platform
