/*
 * Shows tray icons and their menus through one hidden window that all icons share. The host keeps
 * an entry per icon, keyed by id; the TrayIcon handed to the caller holds only that id and a
 * reference to the host, so the host must outlive it. Clicks come back to the window procedure
 * with the id, open the menu, and return the choice as a posted WM_COMMAND. The same procedure
 * adds the icons again when Explorer restarts.
 */
#include <windows.h>
// windows.h first: the headers below build on it.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "platform/thread_check.h"
#include "platform/windows/desktop.h"
#include "platform/windows/icon.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// Menu commands start at 1 because TrackPopupMenu returns 0 when nothing was chosen.
constexpr UINT kFirstCommand = 1;

// A 32-bit icon from straight RGBA rows.
HICON make_icon(const RgbaImage& image) {
  if (!image.valid()) return nullptr;
  std::vector<std::uint32_t> bgra(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < bgra.size(); ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    // Packs alpha, red, green, blue from the top byte down: R 10, G 20, B 30, A FF (hex) becomes
    // FF102030, which lies in memory as B, G, R, A.
    bgra[i] =
        std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  return icon_from_bgra(static_cast<int>(image.width), static_cast<int>(image.height), bgra);
}

}  // namespace

struct Win32TrayHost::Entry {
  UINT id = 0;
  HICON icon = nullptr;
  std::optional<std::wstring> tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(std::string_view)> on_menu;
  // Whether the shell accepted the icon; tooltip changes and removal call the shell only when it
  // did.
  bool added = false;
};

class Win32TrayIcon : public TrayIcon {
 public:
  Win32TrayIcon(Win32TrayHost& host, UINT id) : host_(host), id_(id) {}
  ~Win32TrayIcon() override {
    main_thread_only("TrayIcon::~TrayIcon");
    host_.remove(id_);
  }

 private:
  Win32TrayHost& host_;
  UINT id_;
};

namespace {

NOTIFYICONDATAW icon_data(HWND hwnd, const Win32TrayHost::Entry& entry) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = entry.id;
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = kTrayCallback;
  data.hIcon = entry.icon;
  // The structure starts zeroed and the copy leaves out the last character, so a long tooltip is
  // cut but still terminated.
  if (entry.tooltip) {
    data.uFlags |= NIF_TIP;
    wcsncpy(data.szTip, entry.tooltip->c_str(), std::size(data.szTip) - 1);
  }
  return data;
}

bool add_icon(HWND hwnd, Win32TrayHost::Entry& entry) {
  NOTIFYICONDATAW data = icon_data(hwnd, entry);
  entry.added = Shell_NotifyIconW(NIM_ADD, &data) != 0;
  return entry.added;
}

}  // namespace

Win32TrayHost::Win32TrayHost() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kTrayClass;
  RegisterClassExW(&wc);
  // A hidden top-level window, not a message-only one: only those receive the broadcast
  // "TaskbarCreated" when Explorer restarts.
  hwnd_ = CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                          nullptr);
  // Until this is set, proc passes every message to the default handling.
  if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

// Entries go first, since taking an icon out of the notification area needs the window's handle.
Win32TrayHost::~Win32TrayHost() {
  while (!entries_.empty()) remove(entries_.begin()->first);
  if (hwnd_) DestroyWindow(hwnd_);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> Win32TrayHost::do_create(
    TrayIconOptions options) {
  if (!hwnd_)
    return std::unexpected("cannot create the tray's window: " + win::error_text(GetLastError()));
  auto entry = std::make_unique<Entry>();
  entry->id = next_id_++;
  entry->icon = make_icon(options.image);
  if (!entry->icon) return std::unexpected("cannot make the tray icon's image");
  if (options.tooltip) entry->tooltip = win::widen(*options.tooltip);
  entry->menu = std::move(options.menu);
  entry->menu_on_left_click = options.menu_on_left_click;
  entry->on_menu = std::move(options.on_menu);
  // Without a notification area (no Explorer yet) the icon is added once "TaskbarCreated"
  // arrives.
  add_icon(hwnd_, *entry);
  const UINT id = entry->id;
  entries_.emplace(id, std::move(entry));
  return std::make_unique<Win32TrayIcon>(*this, id);
}

// Replaces the text only on icons that were created with a tooltip; the others stay without one.
void Win32TrayHost::set_tooltips(const std::wstring& text) {
  main_thread_only("Win32TrayHost::set_tooltips");
  for (auto& [id, entry] : entries_) {
    if (!entry->tooltip) continue;
    entry->tooltip = text;
    if (!entry->added) continue;  // added with it once the notification area is there
    NOTIFYICONDATAW data = icon_data(hwnd_, *entry);
    // Only the tooltip is marked as valid, so the shell leaves the icon and callback as they are.
    data.uFlags = NIF_TIP;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }
}

void Win32TrayHost::remove(UINT id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second->added) {
    NOTIFYICONDATAW data = icon_data(hwnd_, *it->second);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  // The entry owns the icon handle; it is destroyed after the shell has dropped the icon.
  if (it->second->icon) DestroyIcon(it->second->icon);
  entries_.erase(it);
}

void Win32TrayHost::show_menu(Entry& entry) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < entry.menu.size(); ++i) {
    const auto& item = entry.menu[i];
    AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), kFirstCommand + i,
                win::widen(item.text).c_str());
  }
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if our window is in the foreground.
  SetForegroundWindow(hwnd_);
  // TrackPopupMenu runs its own message loop, in which the entry may be removed. The id is copied
  // first, `entry` is not used afterwards, and the choice is posted so that proc looks the entry
  // up anew.
  const UINT id = entry.id;
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(menu);
  // An empty message after the menu makes it close properly the next time it is opened.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (chosen) PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(chosen, 0), static_cast<LPARAM>(id));
}

LRESULT CALLBACK Win32TrayHost::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32TrayHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == kTrayCallback) {
    auto it = self->entries_.find(static_cast<UINT>(wparam));
    if (it == self->entries_.end()) return 0;
    Entry& entry = *it->second;
    const UINT mouse = LOWORD(lparam);
    const bool opens = mouse == WM_RBUTTONUP || (mouse == WM_LBUTTONUP && entry.menu_on_left_click);
    if (opens && !entry.menu.empty()) self->show_menu(entry);
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    // lParam names the icon whose menu was used; LOWORD(wParam) the item.
    auto it = self->entries_.find(static_cast<UINT>(lparam));
    if (it == self->entries_.end()) return 0;
    Entry& entry = *it->second;
    const UINT command = LOWORD(wparam);
    // With three items, commands 1 to 3 map to indexes 0 to 2 and 4 is refused. The lower bound is
    // tested first because the unsigned subtraction would wrap.
    if (command < kFirstCommand || command - kFirstCommand >= entry.menu.size()) return 0;
    if (entry.on_menu) entry.on_menu(entry.menu[command - kFirstCommand].id);
    return 0;
  }
  // A failed registration leaves 0, which is also WM_NULL, the message show_menu posts; the second
  // test keeps that from adding the icons again.
  if (message == self->taskbar_created_ && message != 0) {
    for (auto& [id, entry] : self->entries_) add_icon(hwnd, *entry);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace ombrel::platform
