#include "platform/windows/notifier.h"

#include <windows.h>

#include <wrl/client.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/windows/com_callback.h"
#include "platform/windows/wide.h"
#include "platform/windows/winrt_toast.h"

namespace ombrel::platform {

namespace {

using Microsoft::WRL::ComPtr;

// combase's entry points, looked up at run time: the program still starts on systems without
// them, and toasts then fail like any other toast failure.
const WinRtEntryPoints* combase_entry_points() {
  static const WinRtEntryPoints runtime = [] {
    WinRtEntryPoints r;
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!combase) return r;
    auto load = [combase](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(GetProcAddress(combase, name)));
    };
    load(r.initialize, "RoInitialize");
    load(r.uninitialize, "RoUninitialize");
    load(r.factory, "RoGetActivationFactory");
    load(r.activate, "RoActivateInstance");
    load(r.create_string, "WindowsCreateString");
    load(r.delete_string, "WindowsDeleteString");
    return r;
  }();
  return &runtime;
}

bool complete(const WinRtEntryPoints* r) {
  return r && r->initialize && r->uninitialize && r->factory && r->activate && r->create_string &&
         r->delete_string;
}

using Runtime = WinRtEntryPoints;

// An HSTRING for the call's length.
class HString {
 public:
  // An empty text succeeds too, but the Windows Runtime represents it as a null HSTRING, so ok()
  // is false for it just as after a failure.
  HString(const Runtime& rt, const std::wstring& text) : rt_(rt) {
    if (FAILED(rt.create_string(text.c_str(), static_cast<UINT32>(text.size()), &value_))) {
      value_ = nullptr;
    }
  }
  ~HString() {
    if (value_) rt_.delete_string(value_);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HSTRING get() const { return value_; }
  bool ok() const { return value_ != nullptr; }

 private:
  const Runtime& rt_;
  HSTRING value_ = nullptr;
};

std::string failure(const char* step, HRESULT hr) {
  char code[16];
  // Two characters of prefix, eight digits and the terminator take 11 of the 16 bytes. E_FAIL
  // reads "0x80004005".
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(step) + " failed (HRESULT " + code + ")";
}

// RtlGetVersion is used because GetVersionEx reports an older version to programs whose manifest
// does not name the current one. Windows 8.1 is major version 6 and gives false, while Windows 11
// still reports 10 and gives true.
bool windows_10_or_later() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // An unknown version counts as a current one.
  if (!get_version || get_version(&info) != 0) return true;
  return info.dwMajorVersion >= 10;
}

std::expected<void, std::string> show_toast(const Runtime& rt, const std::wstring& document,
                                            const std::wstring& sender, const std::wstring& tag,
                                            winrt::IToastActivatedHandler* on_activated) {
  HString xml_class(rt, winrt::kXmlDocumentClass);
  HString toast_class(rt, winrt::kToastNotificationClass);
  HString manager_class(rt, winrt::kToastNotificationManagerClass);
  HString xml_text(rt, document);
  HString app_id(rt, sender);
  if (!xml_class.ok() || !toast_class.ok() || !manager_class.ok() || !xml_text.ok() ||
      !app_id.ok()) {
    return std::unexpected("WindowsCreateString failed");
  }

  ComPtr<IInspectable> instance;
  HRESULT hr = rt.activate(xml_class.get(), &instance);
  if (FAILED(hr)) return std::unexpected(failure("activating XmlDocument", hr));
  ComPtr<winrt::IXmlDocumentIO> io;
  hr = instance->QueryInterface(winrt::kIidXmlDocumentIO, &io);
  if (FAILED(hr)) return std::unexpected(failure("IXmlDocumentIO", hr));
  hr = io->LoadXml(xml_text.get());
  if (FAILED(hr)) return std::unexpected(failure("LoadXml", hr));
  ComPtr<winrt::IXmlDocument> xml;
  hr = instance->QueryInterface(winrt::kIidXmlDocument, &xml);
  if (FAILED(hr)) return std::unexpected(failure("IXmlDocument", hr));

  ComPtr<winrt::IToastNotificationFactory> toasts;
  hr = rt.factory(toast_class.get(), winrt::kIidToastNotificationFactory, &toasts);
  if (FAILED(hr)) return std::unexpected(failure("ToastNotification factory", hr));
  ComPtr<winrt::IToastNotification> toast;
  hr = toasts->CreateToastNotification(xml.Get(), &toast);
  if (FAILED(hr)) return std::unexpected(failure("CreateToastNotification", hr));
  if (!tag.empty()) {
    // Without the tag the toast still shows, beside its predecessor instead of in its place.
    ComPtr<winrt::IToastNotification2> tagged;
    HString tag_text(rt, tag);
    if (tag_text.ok() && SUCCEEDED(toast->QueryInterface(winrt::kIidToastNotification2, &tagged))) {
      (void)tagged->put_Tag(tag_text.get());
    }
  }

  if (on_activated) {
    // Without it the toast still shows; a click then only starts its launch link.
    winrt::EventToken token{};
    (void)toast->add_Activated(on_activated, &token);
  }

  ComPtr<winrt::IToastNotificationManagerStatics> manager;
  hr = rt.factory(manager_class.get(), winrt::kIidToastNotificationManagerStatics, &manager);
  if (FAILED(hr)) return std::unexpected(failure("ToastNotificationManager", hr));
  ComPtr<winrt::IToastNotifier> notifier;
  hr = manager->CreateToastNotifierWithId(app_id.get(), &notifier);
  if (FAILED(hr)) return std::unexpected(failure("CreateToastNotifierWithId", hr));
  hr = notifier->Show(toast.Get());
  if (FAILED(hr)) return std::unexpected(failure("Show", hr));
  return {};
}

}  // namespace

struct ToastNotifier::Handler {
  std::mutex mutex;
  ToastActivated report;
};

ToastNotifier::ToastNotifier(const WinRtEntryPoints* runtime)
    : runtime_(runtime), handler_(std::make_shared<Handler>()) {}

void ToastNotifier::set_activation_handler(ToastActivated handler) {
  std::lock_guard lock(handler_->mutex);
  handler_->report = std::move(handler);
}

std::expected<void, std::string> ToastNotifier::show(const Toast& toast,
                                                     std::string_view sender_id) {
  const Runtime* rt = runtime_ ? runtime_ : combase_entry_points();
  if (!complete(rt)) return std::unexpected("the Windows Runtime is not available");
  // This worker thread joins the multithreaded apartment for the call, unless it has one.
  constexpr int kMultiThreaded = 1;
  const HRESULT init = rt->initialize(kMultiThreaded);
  // The click reports our id only: the toast's own arguments are not read.
  ComPtr<winrt::IToastActivatedHandler> on_activated;
  if (!toast.activation_id.empty()) {
    std::weak_ptr<Handler> weak = handler_;
    win::adopt(on_activated,
               win::make_callback<winrt::IToastActivatedHandler, winrt::kIidToastActivatedHandler>(
                   [weak, id = toast.activation_id](winrt::IToastNotification*, IInspectable*) {
                     auto handler = weak.lock();
                     if (!handler) return S_OK;
                     ToastActivated report;
                     {
                       std::lock_guard lock(handler->mutex);
                       report = handler->report;
                     }
                     if (report) report({ToastActivation::Kind::kClicked, id, {}});
                     return S_OK;
                   }));
  }
  auto shown =
      show_toast(*rt, win::widen(windows_10_or_later() ? toast.document : toast.legacy_document),
                 win::widen(sender_id), win::widen(toast.replace_key), on_activated.Get());
  if (SUCCEEDED(init)) rt->uninitialize();
  return shown;
}

}  // namespace ombrel::platform
