// One instance per user session: a named mutex says whether one runs, and its hidden message
// window takes the handoff as a WM_COPYDATA message.
#include "platform/instance_guard.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// How long a second start waits for the first: to answer at all, then to take the handoff.
constexpr UINT kProbeTimeoutMs = 3000;
constexpr UINT kHandoffTimeoutMs = 10000;

// The object is either the first instance, holding mutex_ and window_, or a later one, holding
// only target_. The window keeps a raw pointer to the object, so the object must stay at one
// address while the window exists.
class Win32InstanceGuard : public InstanceGuard {
 public:
  // For the identifier "app" the names are "app-sim", "app-sic" and "app-siw". Each start has to
  // derive the same three, since a later one finds the first by them alone.
  explicit Win32InstanceGuard(std::string_view identifier)
      : mutex_name_(win::widen(std::string(identifier) + "-sim")),
        class_name_(win::widen(std::string(identifier) + "-sic")),
        title_(win::widen(std::string(identifier) + "-siw")) {}
  ~Win32InstanceGuard() override { release(); }

  Role acquire(Receiver receiver) override {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name_.c_str());
    // Read at once, because a successful CreateMutexW reports an existing mutex only through the
    // last error.
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
      // The second start must not keep its handle: the mutex lives as long as one handle is open
      // and would outlast the first instance.
      CloseHandle(mutex);
      target_ = FindWindowW(class_name_.c_str(), title_.c_str());
      // Without the first one's window, or with one that does not answer (a hung first
      // instance would hang every link launch), run on without the guard.
      DWORD_PTR answer = 0;
      if (target_ && !SendMessageTimeoutW(target_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                          kProbeTimeoutMs, &answer)) {
        target_ = nullptr;
      }
      return target_ ? Role::Second : Role::Unguarded;
    }
    // A mutex that cannot be made for another reason: a first instance without one.
    mutex_ = mutex;
    receiver_ = std::move(receiver);
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = module;
    wc.lpszClassName = class_name_.c_str();
    // The results here do not change the role. If no window comes of it, this instance is still
    // First, and later starts find the mutex but no window and run Unguarded.
    RegisterClassExW(&wc);
    window_ =
        CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                        class_name_.c_str(), title_.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                        nullptr, module, this);
    if (window_) SetWindowLongPtrW(window_, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    return Role::First;
  }

  // Needs an earlier acquire() that returned Role::Second, since only that leaves target_ set. The
  // send blocks until the first instance's window procedure returns, so `payload` only has to live
  // for this call.
  std::expected<void, std::string> hand_over(std::string_view payload) override {
    if (!target_) return std::unexpected("no first instance to hand over to");
    DWORD process = 0;
    GetWindowThreadProcessId(target_, &process);
    // Windows normally keeps a background process from raising its window. The second start passes
    // its own right to do so on to the first.
    AllowSetForegroundWindow(process);
    COPYDATASTRUCT data{};
    data.dwData = kHandoffMessageId;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    DWORD_PTR handled = 0;
    if (!SendMessageTimeoutW(target_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandoffTimeoutMs, &handled)) {
      const DWORD error = GetLastError();
      // A timed-out send may leave the last error at 0, so both values are reported as a timeout,
      // here "within 10 s".
      if (error == ERROR_TIMEOUT || error == 0) {
        return std::unexpected("the running instance did not take the handoff within " +
                               std::to_string(kHandoffTimeoutMs / 1000) + " s");
      }
      return std::unexpected(win::error_text(error));
    }
    return {};
  }

  // Must run on the thread that called acquire(), because Windows lets only the owning thread
  // release a mutex and only the creating thread destroy a window. Clearing the handles makes a
  // second call, such as the destructor's, harmless.
  void release() override {
    if (mutex_) {
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
      mutex_ = nullptr;
    }
    if (window_) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_CREATE: {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // CreateWindowExW passed `this` as its last argument. Messages that arrive before
        // WM_CREATE find no object and go to the default procedure.
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
      }
      case WM_DESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return 0;
      case WM_COPYDATA: {
        auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!data || data->dwData != kHandoffMessageId) return 1;
        auto* self =
            reinterpret_cast<Win32InstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && self->receiver_) {
          const std::string_view bytes(static_cast<const char*>(data->lpData),
                                       data->lpData ? data->cbData : 0);
          // Runs inside the sender's blocked call, and `bytes` points into memory that is valid
          // only until this returns. A receiver that needs the data later has to copy it, and a
          // slow one uses up the sender's timeout.
          self->receiver_(bytes);
        }
        return 1;
      }
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  std::wstring mutex_name_, class_name_, title_;
  Receiver receiver_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  HWND target_ = nullptr;
};

}  // namespace

std::unique_ptr<InstanceGuard> make_instance_guard(std::string_view identifier) {
  return std::make_unique<Win32InstanceGuard>(identifier);
}

}  // namespace ombrel::platform
