// Desktop notifications on Windows: toasts through the Windows Runtime toast notifier.
#pragma once

#include <windows.h>

#include <inspectable.h>
#include <winstring.h>

#include <memory>

#include "platform/notifier.h"

namespace ombrel::platform {

// combase's Windows Runtime entry points the toasts use; a test hands in its own.
struct WinRtEntryPoints {
  using RoInitializeFn = HRESULT(WINAPI*)(int);
  using RoUninitializeFn = void(WINAPI*)();
  using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using RoActivateInstanceFn = HRESULT(WINAPI*)(HSTRING, IInspectable**);
  using WindowsCreateStringFn = HRESULT(WINAPI*)(const wchar_t*, UINT32, HSTRING*);
  using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING);

  RoInitializeFn initialize = nullptr;
  RoUninitializeFn uninitialize = nullptr;
  RoGetActivationFactoryFn factory = nullptr;
  RoActivateInstanceFn activate = nullptr;
  WindowsCreateStringFn create_string = nullptr;
  WindowsDeleteStringFn delete_string = nullptr;
};

class ToastNotifier : public Notifier {
 public:
  // `runtime`: the entry points to use (they must outlive the notifier); combase's when null.
  explicit ToastNotifier(const WinRtEntryPoints* runtime = nullptr);

  // Loads the toast document for this Windows version and shows it under `sender_id`. Where
  // the Windows Runtime is missing (Windows 7, Wine) it fails with the step that failed.
  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;
  // A toast with an activation id reports its Activated event (a click while we run), on a
  // thread of the system's. After the program ended, the toast's launch link starts it instead.
  void set_activation_handler(ToastActivated handler) override;

  struct Handler;

 private:
  const WinRtEntryPoints* runtime_;
  std::shared_ptr<Handler> handler_;  // shared with the toasts' event handlers
};

}  // namespace ombrel::platform
