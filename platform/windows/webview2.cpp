// The web view on Windows: Microsoft Edge WebView2, loaded from WebView2Loader.dll beside the
// executable. Creation is asynchronous in WebView2; the window waits for it in a nested
// message loop so that a missing runtime fails the window's creation.
#include <windows.h>
// windows.h first: the headers below build on it.
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <map>
#include <mutex>

#include "platform/windows/com_callback.h"
#include "platform/windows/desktop.h"
#include "platform/windows/scheme_address.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kLoaderDll[] = L"WebView2Loader.dll";
constexpr wchar_t kDataFolder[] = L"app.ombrel.desktop";
constexpr char kRuntimeMissing[] =
    "the Microsoft Edge WebView2 Runtime is not installed; install it from Microsoft and start "
    "Ombrel again";

// Takes a CoTaskMem string and gives it back as UTF-8.
std::string take(LPWSTR text) {
  std::string out = text ? win::narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

struct Loader {
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version = nullptr;
};

// Only the copy beside our own executable is loaded, never one found on the search path.
std::expected<Loader, std::string> load_loader() {
  wchar_t exe[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
  if (n == 0 || n >= std::size(exe)) return std::unexpected("cannot find the program's folder");
  std::wstring path(exe, n);
  path.erase(path.find_last_of(L"\\/") + 1);
  path += kLoaderDll;
  HMODULE dll = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    return std::unexpected("WebView2Loader.dll is missing beside the program (" +
                           win::error_text(GetLastError()) + "); reinstall Ombrel");
  }
  Loader loader;
  loader.create = reinterpret_cast<decltype(loader.create)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  loader.version = reinterpret_cast<decltype(loader.version)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!loader.create || !loader.version) {
    return std::unexpected("WebView2Loader.dll lacks the functions the program needs");
  }
  return loader;
}

std::expected<std::wstring, std::string> user_data_folder() {
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(hr) || !local) {
    CoTaskMemFree(local);
    return std::unexpected("cannot find the local application-data folder: " +
                           win::error_text(static_cast<DWORD>(hr)));
  }
  std::wstring folder = local;
  CoTaskMemFree(local);
  return folder + L"\\" + kDataFolder;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

SchemeRequest read_request(ICoreWebView2WebResourceRequest* request, std::string url) {
  SchemeRequest out;
  out.url = std::move(url);
  LPWSTR method = nullptr;
  if (SUCCEEDED(request->get_Method(&method))) out.method = take(method);
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(request->get_Headers(&headers)) && headers &&
      SUCCEEDED(headers->GetIterator(&it)) && it) {
    BOOL has = FALSE;
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
        out.headers.items.emplace_back(take(name), take(value));
      }
      BOOL more = FALSE;
      if (FAILED(it->MoveNext(&more)) || !more) break;
    }
  }
  ComPtr<IStream> body;
  if (SUCCEEDED(request->get_Content(&body)) && body) {
    std::uint8_t chunk[65536];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = body->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr) || got == 0) break;
      // Past the limit the rest is never read.
      if (out.body.size() + got > kMaxSchemeBodyBytes) {
        out.body_too_large = true;
        out.body = {};
        break;
      }
      out.body.insert(out.body.end(), chunk, chunk + got);
    }
  }
  return out;
}

struct Context {
  std::map<std::string, SchemeHandler> schemes;
};

// What outlives a call into the page: answers that arrive late check it is still there.
struct ViewState {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
};

// One intercepted request awaiting its answer. Its COM objects belong to the main thread:
// they are used and released there, whichever thread answers or drops the request.
class PendingAnswer {
 public:
  PendingAnswer(Win32EventLoop& loop, std::weak_ptr<ViewState> view,
                ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Deferral* deferral)
      : loop_(loop), view_(std::move(view)), args_(args), deferral_(deferral) {}
  ~PendingAnswer() {
    // Left unanswered (a forged call, a page that is gone): finished with a reply the page
    // cannot read (no CORS header), so that neither WebView2 nor the page keeps it waiting and
    // nothing is sent on to the network.
    if (args_) send(SchemeResponse{.status = 500, .headers = {}, .body = {}});
  }

  void answer(SchemeResponse response) {
    std::lock_guard lock(mutex_);
    if (args_) send(std::move(response));
  }

 private:
  void send(SchemeResponse response) {
    loop_.post([view = view_, args = std::move(args_), deferral = std::move(deferral_),
                response = std::move(response)] {
      auto state = view.lock();
      if (!state) return;
      std::wstring headers;
      for (const auto& [name, value] : response.headers.items) {
        headers += win::widen(name) + L": " + win::widen(value) + L"\r\n";
      }
      ComPtr<IStream> stream;
      stream.Attach(
          SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
      ComPtr<ICoreWebView2WebResourceResponse> reply;
      if (SUCCEEDED(state->environment->CreateWebResourceResponse(
              stream.Get(), response.status, win::widen(reason_phrase(response.status)).c_str(),
              headers.c_str(), &reply))) {
        args->put_Response(reply.Get());
      }
      deferral->Complete();
    });
  }

  Win32EventLoop& loop_;
  std::weak_ptr<ViewState> view_;
  std::mutex mutex_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
};

class WebView2View : public HostedWebView {
 public:
  WebView2View(Win32EventLoop& loop, std::shared_ptr<Context> context, std::string window_label,
               WebViewOptions options, std::shared_ptr<ViewState> state)
      : loop_(loop),
        context_(std::move(context)),
        window_label_(std::move(window_label)),
        options_(std::move(options)),
        state_(std::move(state)) {}

  ~WebView2View() override {
    if (state_->controller) state_->controller->Close();
  }

  std::expected<void, std::string> attach(bool devtools) {
    ICoreWebView2* view = state_->webview.Get();
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(devtools);
      settings->put_IsWebMessageEnabled(TRUE);
    }

    // Document-start scripts run in the order they were added; the first load waits for them.
    scripts_pending_ = options_.document_start_scripts.size();
    for (const auto& script : options_.document_start_scripts) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done;
      done.Attach(
          win::make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
              [this](HRESULT, LPCWSTR) -> HRESULT {
                if (scripts_pending_ > 0 && --scripts_pending_ == 0 && pending_url_) {
                  navigate(*std::exchange(pending_url_, std::nullopt));
                }
                return S_OK;
              }));
      const HRESULT hr =
          view->AddScriptToExecuteOnDocumentCreated(win::widen(script).c_str(), done.Get());
      if (FAILED(hr)) return std::unexpected("cannot add a page script: " + hresult(hr));
    }

    for (const auto& [scheme, handler] : context_->schemes) {
      for (const wchar_t* form : {L"http://", L"https://"}) {
        const std::wstring filter = form + win::widen(scheme) + L".localhost/*";
        view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      }
    }

    EventRegistrationToken token;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_request;
    on_request.Attach(win::make_callback<ICoreWebView2WebResourceRequestedEventHandler,
                                         IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
          on_resource(args);
          return S_OK;
        }));
    view->add_WebResourceRequested(on_request.Get(), &token);

    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    on_navigation.Attach(win::make_callback<ICoreWebView2NavigationStartingEventHandler,
                                            IID_ICoreWebView2NavigationStartingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          if (!options_.on_navigation) return S_OK;
          LPWSTR uri = nullptr;
          if (FAILED(args->get_Uri(&uri))) return S_OK;
          if (!options_.on_navigation(take(uri))) args->put_Cancel(TRUE);
          return S_OK;
        }));
    view->add_NavigationStarting(on_navigation.Get(), &token);

    // Raised before the new document's scripts run: the old page's listeners go.
    ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content;
    on_content.Attach(win::make_callback<ICoreWebView2ContentLoadingEventHandler,
                                         IID_ICoreWebView2ContentLoadingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          if (options_.on_page_committed) options_.on_page_committed();
          return S_OK;
        }));
    view->add_ContentLoading(on_content.Get(), &token);

    // Only the top-level document's messages arrive here (frames have their own event); the
    // sender's own address goes with each, not the view's current one.
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    on_message.Attach(win::make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                                         IID_ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
          if (!options_.on_message) return S_OK;
          LPWSTR source = nullptr;
          if (FAILED(args->get_Source(&source))) return S_OK;
          std::string page_url = take(source);
          LPWSTR text = nullptr;
          // Only text messages are ours.
          if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
          options_.on_message({window_label_, options_.label, std::move(page_url)}, take(text));
          return S_OK;
        }));
    view->add_WebMessageReceived(on_message.Get(), &token);

    state_->controller->put_IsVisible(TRUE);
    return {};
  }

  const std::string& label() const override { return options_.label; }
  void load(std::string_view url) override {
    if (scripts_pending_ > 0) {
      pending_url_ = std::string(url);
      return;
    }
    navigate(std::string(url));
  }
  void evaluate(std::string_view script) override {
    state_->webview->ExecuteScript(win::widen(script).c_str(), nullptr);
  }
  std::string url() const override {
    LPWSTR source = nullptr;
    if (FAILED(state_->webview->get_Source(&source))) return {};
    return take(source);
  }
  void set_bounds(const RECT& client) override { state_->controller->put_Bounds(client); }
  void take_focus() override {
    state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  static std::string hresult(HRESULT hr) { return win::error_text(static_cast<DWORD>(hr)); }

 private:
  void navigate(const std::string& url) { state_->webview->Navigate(win::widen(url).c_str()); }

  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return;
    auto target = win::scheme_address(take(uri), context_->schemes);
    if (!target) return;  // not ours: the web view goes on as usual
    SchemeRequest read = read_request(request.Get(), std::move(target->url));
    // The requesting page, as the request itself names it.
    std::string page_url(read.headers.get("Origin").value_or(""));
    if (page_url.empty()) page_url = url();
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral))) return;
    auto pending = std::make_shared<PendingAnswer>(loop_, state_, args, deferral.Get());
    context_->schemes.at(target->scheme)(
        {window_label_, options_.label, std::move(page_url)}, std::move(read),
        [pending](SchemeResponse response) { pending->answer(std::move(response)); });
  }

  Win32EventLoop& loop_;
  std::shared_ptr<Context> context_;
  std::string window_label_;
  WebViewOptions options_;
  std::shared_ptr<ViewState> state_;
  std::size_t scripts_pending_ = 0;
  std::optional<std::string> pending_url_;
};

class WebView2Backend : public WebViewBackend {
 public:
  WebView2Backend(Win32EventLoop& loop, bool devtools) : loop_(loop), devtools_(devtools) {}

  std::expected<void, std::string> configure(WebContextOptions options) override {
    context_->schemes = std::move(options.schemes);
    return {};
  }

  std::expected<std::unique_ptr<HostedWebView>, std::string> create(
      HWND parent, const std::string& window_label, WebViewOptions options) override {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
      return std::unexpected("cannot start COM: " + WebView2View::hresult(com));
    }
    auto loader = load_loader();
    if (!loader) return std::unexpected(loader.error());
    LPWSTR version = nullptr;
    const HRESULT found = loader->version(nullptr, &version);
    const bool installed = SUCCEEDED(found) && version && *version;
    CoTaskMemFree(version);
    if (!installed) return std::unexpected(kRuntimeMissing);
    auto folder = user_data_folder();
    if (!folder) return std::unexpected(folder.error());

    struct Creation {
      bool done = false;
      HRESULT result = S_OK;
      const char* step = "";
      std::shared_ptr<ViewState> state = std::make_shared<ViewState>();
    };
    auto creation = std::make_shared<Creation>();
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> on_environment;
    on_environment.Attach(
        win::make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                           IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [creation, parent](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
              auto fail = [&](HRESULT hr, const char* step) {
                creation->result = hr;
                creation->step = step;
                creation->done = true;
              };
              if (FAILED(result) || !environment) {
                fail(FAILED(result) ? result : E_FAIL, "create the WebView2 environment");
                return S_OK;
              }
              creation->state->environment = environment;
              ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> on_controller;
              on_controller.Attach(
                  win::make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                      [creation](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                        if (FAILED(result) || !controller) {
                          creation->result = FAILED(result) ? result : E_FAIL;
                          creation->step = "create the web view";
                        } else {
                          creation->state->controller = controller;
                        }
                        creation->done = true;
                        return S_OK;
                      }));
              const HRESULT hr =
                  environment->CreateCoreWebView2Controller(parent, on_controller.Get());
              if (FAILED(hr)) fail(hr, "create the web view");
              return S_OK;
            }));
    const HRESULT started = loader->create(nullptr, folder->c_str(), nullptr, on_environment.Get());
    if (FAILED(started)) {
      if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return std::unexpected(kRuntimeMissing);
      return std::unexpected("cannot create the WebView2 environment: " +
                             WebView2View::hresult(started));
    }
    if (!loop_.pump_until([&] { return creation->done; })) {
      return std::unexpected("the program ended while the web view was being made");
    }
    if (FAILED(creation->result)) {
      return std::unexpected(std::string("cannot ") + creation->step + ": " +
                             WebView2View::hresult(creation->result));
    }
    auto state = creation->state;
    if (FAILED(state->controller->get_CoreWebView2(&state->webview)) || !state->webview) {
      return std::unexpected("the WebView2 controller has no web view");
    }
    auto view = std::make_unique<WebView2View>(loop_, context_, window_label, std::move(options),
                                               std::move(state));
    if (auto attached = view->attach(devtools_); !attached)
      return std::unexpected(attached.error());
    return view;
  }

 private:
  Win32EventLoop& loop_;
  bool devtools_;
  std::shared_ptr<Context> context_ = std::make_shared<Context>();
};

}  // namespace

std::unique_ptr<WebViewBackend> make_webview2_backend(Win32EventLoop& loop, bool devtools) {
  return std::make_unique<WebView2Backend>(loop, devtools);
}

}  // namespace ombrel::platform
