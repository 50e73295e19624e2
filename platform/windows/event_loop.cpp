/*
 * Carries work to the main thread as window messages. A task is moved to the heap, its pointer
 * travels in lParam to a message-only window, and the window procedure takes ownership back, runs
 * it and frees it. A delayed task takes the same road first, then waits in timers_ until its
 * WM_TIMER. Exit requests go through the same window and become WM_QUIT there, which ends run.
 * Once run has returned, accepting_ is false and post and request_exit refuse.
 */
#include <windows.h>

#include <algorithm>

#include "platform/thread_check.h"
#include "platform/windows/desktop.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {
constexpr UINT kTaskMessage = WM_APP + 10;
constexpr UINT kExitMessage = WM_APP + 11;
}  // namespace

std::expected<std::unique_ptr<Win32EventLoop>, std::string> Win32EventLoop::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kLoopClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the event loop's window class: " +
                           win::error_text(GetLastError()));
  }
  claim_main_thread();
  std::unique_ptr<Win32EventLoop> loop(new Win32EventLoop());
  loop->hwnd_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  if (!loop->hwnd_) {
    return std::unexpected("cannot create the event loop's window: " +
                           win::error_text(GetLastError()));
  }
  // The procedure finds its loop through this pointer. The loop lives on the heap, so the address
  // stays good when the unique_ptr is moved to the caller.
  SetWindowLongPtrW(loop->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  return loop;
}

Win32EventLoop::~Win32EventLoop() {
  accepting_ = false;
  if (hwnd_) {
    // Tasks still queued are dropped with their memory.
    MSG msg;
    // This must come before DestroyWindow, which discards the window's queued messages and would
    // leak the tasks they point to.
    while (PeekMessageW(&msg, hwnd_, kTaskMessage, kTaskMessage, PM_REMOVE)) {
      delete reinterpret_cast<Task*>(msg.lParam);
    }
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK Win32EventLoop::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
    if (*task) (*task)();
    return 0;
  }
  if (message == WM_TIMER) {
    // Win32 timers repeat until killed. Killing this one before its task runs keeps a task that
    // pumps messages from being fired again.
    KillTimer(hwnd, wparam);
    auto* loop = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!loop) return 0;
    auto it = loop->timers_.find(wparam);
    if (it == loop->timers_.end()) return 0;
    Task task = std::move(it->second);
    loop->timers_.erase(it);
    if (task) task();
    return 0;
  }
  if (message == kExitMessage) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Win32EventLoop::run(Task on_ready) {
  if (on_ready) post(std::move(on_ready));
  MSG msg;
  int code = 0;
  // If pump_until already met the quit, no message is read here, so on_ready stays queued and does
  // not run.
  if (quit_seen_) {
    code = quit_code_;
  } else {
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      if (got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  accepting_ = false;
  return code;
}

bool Win32EventLoop::pump_until(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // An exit asked for meanwhile: keep it for the outer loop.
      quit_seen_ = true;
      quit_code_ = static_cast<int>(msg.wParam);
      // GetMessageW consumed the quit when it returned 0; posting it again lets an enclosing
      // message loop end too.
      PostQuitMessage(quit_code_);
      return false;
    }
    if (got == -1) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

bool Win32EventLoop::post(Task task) {
  if (!accepting_) return false;
  auto* heap = new Task(std::move(task));
  if (!PostMessageW(hwnd_, kTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) {
    delete heap;
    return false;
  }
  return true;
}

bool Win32EventLoop::post_after(std::chrono::milliseconds delay, Task task) {
  // A window's timer is set by the thread that owns the window: the main thread sets it.
  return post([this, delay, task = std::move(task)]() mutable {
    // A delay of 0 ms becomes USER_TIMER_MINIMUM, 10 ms; a negative one does as well.
    const auto ms = static_cast<UINT>(std::clamp<std::chrono::milliseconds::rep>(
        delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
    const UINT_PTR id = next_timer_++;
    if (!SetTimer(hwnd_, id, ms, nullptr)) return task();  // no timer to be had: run it now
    timers_.emplace(id, std::move(task));
  });
}

bool Win32EventLoop::request_exit(int code) {
  if (!accepting_) return false;
  return PostMessageW(hwnd_, kExitMessage, static_cast<WPARAM>(code), 0) != 0;
}

}  // namespace ombrel::platform
