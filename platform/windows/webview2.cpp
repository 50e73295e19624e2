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

#include <commctrl.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/thread_check.h"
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

// Nothing when the body cannot be read: a part of it is not the body. A request without a
// body (no content stream at all) has an empty one.
std::optional<SchemeRequest> read_request(ICoreWebView2WebResourceRequest* request,
                                          std::string url) {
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
  if (FAILED(request->get_Content(&body))) return std::nullopt;
  if (body) {
    std::uint8_t chunk[65536];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = body->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr)) return std::nullopt;
      if (got == 0) break;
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

// What every web view of the process shares: the scheme handlers, and the loader and data
// folder a web view is made (and made again after its browser process died) from.
struct Context {
  std::map<std::string, SchemeHandler> schemes;
  Loader loader;
  std::wstring data_folder;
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
  // On the main thread (an answer given while the request is being handled) the request is
  // completed at once; from elsewhere, on the main thread's next turn.
  void send(SchemeResponse response) {
    auto complete = [view = view_, args = std::move(args_), deferral = std::move(deferral_),
                     response = std::move(response)] {
      auto state = view.lock();
      if (!state) return;
      std::wstring headers;
      for (const auto& [name, value] : response.headers.items) {
        headers += win::widen(name) + L": " + win::widen(value) + L"\r\n";
      }
      ComPtr<IStream> stream;
      win::adopt(stream,
                 SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
      ComPtr<ICoreWebView2WebResourceResponse> reply;
      if (SUCCEEDED(state->environment->CreateWebResourceResponse(
              stream.Get(), response.status, win::widen(reason_phrase(response.status)).c_str(),
              headers.c_str(), &reply))) {
        args->put_Response(reply.Get());
      }
      deferral->Complete();
    };
    if (loop_.on_main_thread())
      complete();
    else
      loop_.post(std::move(complete));
  }

  Win32EventLoop& loop_;
  std::weak_ptr<ViewState> view_;
  std::mutex mutex_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
};

std::string hresult(HRESULT hr) { return win::error_text(static_cast<DWORD>(hr)); }

using Made = std::function<void(std::expected<std::shared_ptr<ViewState>, std::string>)>;

// Makes an environment, then a controller in `parent`; `made` is called once, on this thread,
// from WebView2's completion handlers (or at once when a call fails).
void make_view(const Context& context, HWND parent, Made made) {
  auto state = std::make_shared<ViewState>();
  auto finish = std::make_shared<Made>(std::move(made));
  auto fail = [finish](HRESULT hr, const char* step) {
    if (*finish)
      std::exchange(*finish,
                    nullptr)(std::unexpected(std::string("cannot ") + step + ": " + hresult(hr)));
  };
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> on_environment;
  win::adopt(
      on_environment,
      win::make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                         IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [state, finish, fail, parent](HRESULT result,
                                        ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
              fail(FAILED(result) ? result : E_FAIL, "create the WebView2 environment");
              return S_OK;
            }
            state->environment = environment;
            ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> on_controller;
            win::adopt(
                on_controller,
                win::make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                    [state, finish, fail](HRESULT result,
                                          ICoreWebView2Controller* controller) -> HRESULT {
                      if (FAILED(result) || !controller) {
                        fail(FAILED(result) ? result : E_FAIL, "create the web view");
                        return S_OK;
                      }
                      state->controller = controller;
                      if (FAILED(controller->get_CoreWebView2(&state->webview)) ||
                          !state->webview) {
                        controller->Close();
                        fail(E_NOINTERFACE, "reach the web view of its controller");
                        return S_OK;
                      }
                      if (*finish) std::exchange(*finish, nullptr)(state);
                      return S_OK;
                    }));
            const HRESULT hr =
                environment->CreateCoreWebView2Controller(parent, on_controller.Get());
            if (FAILED(hr)) fail(hr, "create the web view");
            return S_OK;
          }));
  const HRESULT started =
      context.loader.create(nullptr, context.data_folder.c_str(), nullptr, on_environment.Get());
  if (FAILED(started)) {
    if (*finish) {
      std::exchange(*finish, nullptr)(
          std::unexpected(started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                              ? std::string(kRuntimeMissing)
                              : "cannot create the WebView2 environment: " + hresult(started)));
    }
  }
}

// The page's question, modal to its window: Allow, Deny, or dismissed.
std::optional<bool> ask(HWND owner, const std::string& question) {
  const std::wstring text = win::widen(question);
  wchar_t title[256] = L"";
  GetWindowTextW(owner, title, static_cast<int>(std::size(title)));
  using ShowDialog = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  static const auto show = reinterpret_cast<ShowDialog>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "TaskDialogIndirect")));
  if (show) {
    constexpr int kAllow = 100;
    constexpr int kDeny = 101;
    const TASKDIALOG_BUTTON buttons[] = {{kAllow, L"Allow"}, {kDeny, L"Deny"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title;
    config.pszContent = text.c_str();
    config.cButtons = static_cast<UINT>(std::size(buttons));
    config.pButtons = buttons;
    config.nDefaultButton = kDeny;
    int pressed = 0;
    if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) {
      if (pressed == kAllow) return true;
      if (pressed == kDeny) return false;
      return std::nullopt;
    }
  }
  // Without task dialogs (an older common-controls library): Yes allows, No denies.
  const int pressed =
      MessageBoxW(owner, text.c_str(), title, MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (pressed == IDYES) return true;
  if (pressed == IDNO) return false;
  return std::nullopt;
}

unsigned permission_kinds(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return kPermissionCamera;
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return kPermissionMicrophone;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return kPermissionLocation;
    default:
      return 0;
  }
}

// What the runtime's error status says about why a navigation failed.
LoadFailure load_failure(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailure::kRefused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::kUnreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailure::kNameNotResolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailure::kTimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return LoadFailure::kCancelled;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::kTls;
    default:
      return LoadFailure::kOther;
  }
}

class WebView2View : public HostedWebView {
 public:
  WebView2View(Win32EventLoop& loop, std::shared_ptr<Context> context, HWND parent,
               std::string window_label, WebViewOptions options, bool devtools)
      : loop_(loop),
        context_(std::move(context)),
        parent_(parent),
        window_label_(std::move(window_label)),
        options_(std::move(options)),
        devtools_(devtools) {}

  ~WebView2View() override {
    *alive_ = false;
    if (state_ && state_->controller) state_->controller->Close();
  }

  // Sets up a freshly made web view: settings, page scripts, request filters and events.
  // `ready` is called once the page scripts are in place (or set-up failed).
  void attach(std::shared_ptr<ViewState> state,
              std::function<void(std::expected<void, std::string>)> ready) {
    state_ = std::move(state);
    ICoreWebView2* view = state_->webview.Get();
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(&settings)) && settings) {
      settings->put_AreDevToolsEnabled(devtools_);
      settings->put_IsWebMessageEnabled(TRUE);
    }

    // Document-start scripts run in the order they were added; the page loads only after all
    // of them are in place, and never without them.
    struct Scripts {
      std::size_t pending = 0;
      HRESULT failed = S_OK;
      const char* step = "add the page scripts";
      std::function<void(std::expected<void, std::string>)> ready;
      void settle() {
        if (pending > 0 || !ready) return;
        auto give = std::exchange(ready, nullptr);
        if (FAILED(failed)) {
          give(std::unexpected(std::string("cannot ") + step + ": " + hresult(failed)));
        } else {
          give({});
        }
      }
    };
    auto scripts = std::make_shared<Scripts>();
    scripts->ready = std::move(ready);
    scripts->pending = options_.document_start_scripts.size();
    for (const auto& script : options_.document_start_scripts) {
      ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done;
      win::adopt(
          done,
          win::make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
              [scripts](HRESULT result, LPCWSTR) -> HRESULT {
                if (FAILED(result) && SUCCEEDED(scripts->failed)) scripts->failed = result;
                if (scripts->pending > 0) --scripts->pending;
                scripts->settle();
                return S_OK;
              }));
      const HRESULT hr =
          view->AddScriptToExecuteOnDocumentCreated(win::widen(script).c_str(), done.Get());
      if (FAILED(hr)) {
        // The handler is not called for a call that failed.
        if (SUCCEEDED(scripts->failed)) scripts->failed = hr;
        scripts->pending = 0;
        scripts->settle();
        return;
      }
    }

    // Every request of the page's documents and of its workers: a service worker forwarding the
    // page's calls must reach our handler, not the network. Older runtimes only filter documents.
    ComPtr<ICoreWebView2_22> sources;
    view->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(sources.GetAddressOf()));
    for (const auto& [scheme, handler] : context_->schemes) {
      for (const wchar_t* form : {L"http://", L"https://"}) {
        const std::wstring filter = form + win::widen(scheme) + L".localhost/*";
        const HRESULT hr = sources ? sources->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                         filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                   : view->AddWebResourceRequestedFilter(
                                         filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(hr) && SUCCEEDED(scripts->failed)) {
          scripts->failed = hr;
          scripts->step = "filter the requests of the shell's addresses";
        }
      }
    }

    const std::weak_ptr<bool> alive = alive_;
    EventRegistrationToken token;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_request;
    win::adopt(on_request,
               win::make_callback<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler>(
                   [this, alive](ICoreWebView2*,
                                 ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                     if (alive.lock()) on_resource(args);
                     return S_OK;
                   }));
    view->add_WebResourceRequested(on_request.Get(), &token);

    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    win::adopt(on_navigation,
               win::make_callback<ICoreWebView2NavigationStartingEventHandler,
                                  IID_ICoreWebView2NavigationStartingEventHandler>(
                   [this, alive](ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                     if (!alive.lock() || !options_.on_navigation) return S_OK;
                     LPWSTR uri = nullptr;
                     if (FAILED(args->get_Uri(&uri))) return S_OK;
                     if (!follow_navigation(options_, take(uri))) args->put_Cancel(TRUE);
                     return S_OK;
                   }));
    view->add_NavigationStarting(on_navigation.Get(), &token);

    // A page's own new window (window.open, a middle click, target=_blank in a frame our link
    // handling does not reach) never opens one: the policy decides as for a navigation.
    ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    win::adopt(on_new_window,
               win::make_callback<ICoreWebView2NewWindowRequestedEventHandler,
                                  IID_ICoreWebView2NewWindowRequestedEventHandler>(
                   [this, alive](ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                     args->put_Handled(TRUE);
                     if (alive.lock()) on_new_window_request(args);
                     return S_OK;
                   }));
    view->add_NewWindowRequested(on_new_window.Get(), &token);

    ComPtr<ICoreWebView2PermissionRequestedEventHandler> on_permission;
    win::adopt(on_permission,
               win::make_callback<ICoreWebView2PermissionRequestedEventHandler,
                                  IID_ICoreWebView2PermissionRequestedEventHandler>(
                   [this, alive](ICoreWebView2*,
                                 ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                     if (alive.lock()) {
                       on_permission_request(args);
                     } else {
                       args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                     }
                     return S_OK;
                   }));
    view->add_PermissionRequested(on_permission.Get(), &token);

    ComPtr<ICoreWebView2ProcessFailedEventHandler> on_failure;
    win::adopt(on_failure, win::make_callback<ICoreWebView2ProcessFailedEventHandler,
                                              IID_ICoreWebView2ProcessFailedEventHandler>(
                               [this, alive](ICoreWebView2*,
                                             ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                                 COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                                 if (alive.lock() && SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                                   on_process_failed(kind);
                                 return S_OK;
                               }));
    view->add_ProcessFailed(on_failure.Get(), &token);

    // Raised before the new document's scripts run: the old page's listeners go.
    ComPtr<ICoreWebView2ContentLoadingEventHandler> on_content;
    win::adopt(
        on_content,
        win::make_callback<ICoreWebView2ContentLoadingEventHandler,
                           IID_ICoreWebView2ContentLoadingEventHandler>(
            [this, alive](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
              if (!alive.lock()) return S_OK;
              if (options_.on_page_committed) options_.on_page_committed();
              on_content_loading(args);
              return S_OK;
            }));
    view->add_ContentLoading(on_content.Get(), &token);

    ComPtr<ICoreWebView2NavigationCompletedEventHandler> on_completed;
    win::adopt(on_completed,
               win::make_callback<ICoreWebView2NavigationCompletedEventHandler,
                                  IID_ICoreWebView2NavigationCompletedEventHandler>(
                   [this, alive](ICoreWebView2*,
                                 ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                     if (alive.lock()) on_navigation_completed(args);
                     return S_OK;
                   }));
    view->add_NavigationCompleted(on_completed.Get(), &token);

    // Only the top-level document's messages arrive here (frames have their own event); the
    // sender's own address goes with each, not the view's current one.
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    win::adopt(
        on_message,
        win::make_callback<ICoreWebView2WebMessageReceivedEventHandler,
                           IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this, alive](ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              if (!alive.lock() || !options_.on_message) return S_OK;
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

    state_->controller->put_Bounds(bounds_);
    state_->controller->put_IsVisible(visible_);
    scripts->settle();
  }

  const std::string& label() const override { return options_.label; }
  void load(std::string_view url) override {
    main_thread_only("WebView::load");
    home_ = std::string(url);
    navigate(home_);
  }
  void evaluate(std::string_view script) override {
    main_thread_only("WebView::evaluate");
    if (state_ && state_->webview)
      state_->webview->ExecuteScript(win::widen(script).c_str(), nullptr);
  }
  std::string url() const override {
    main_thread_only("WebView::url");
    LPWSTR source = nullptr;
    if (!state_ || !state_->webview || FAILED(state_->webview->get_Source(&source))) return {};
    return take(source);
  }
  void set_permission_handler(PermissionHandler handler) override {
    main_thread_only("WebView::set_permission_handler");
    permissions_ = std::make_shared<PermissionHandler>(std::move(handler));
  }
  // The page goes in as a document of its own (an opaque origin, which no page script of ours
  // serves), in place of the runtime's error page.
  bool show_local_page(std::string_view html, std::string_view address) override {
    main_thread_only("WebView::show_local_page");
    if (!state_ || !state_->webview) return false;
    if (FAILED(state_->webview->NavigateToString(win::widen(html).c_str()))) return false;
    local_address_ = std::string(address);
    local_pending_ = true;
    return true;
  }
  void set_bounds(const RECT& client) override {
    bounds_ = client;
    if (state_ && state_->controller) state_->controller->put_Bounds(client);
  }
  void set_visible(bool visible) override {
    if (visible == visible_) return;
    visible_ = visible;
    if (state_ && state_->controller) state_->controller->put_IsVisible(visible);
  }
  void take_focus() override {
    if (state_ && state_->controller)
      state_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

 private:
  void navigate(const std::string& url) {
    if (state_ && state_->webview) state_->webview->Navigate(win::widen(url).c_str());
  }

  // A page that is not the runtime's error page came in: ours, or what a server answered.
  void on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    BOOL error_page = FALSE;
    if (args && SUCCEEDED(args->get_IsErrorPage(&error_page)) && error_page) return;
    const std::string committed = std::exchange(local_pending_, false) ? local_address_ : url();
    if (options_.on_load_committed) options_.on_load_committed(committed);
  }

  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (!options_.on_load_failed || FAILED(args->get_IsSuccess(&success)) || success ||
        FAILED(args->get_WebErrorStatus(&status))) {
      return;
    }
    (void)options_.on_load_failed(url(), load_failure(status));
  }

  void on_new_window_request(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return;
    const std::string target = take(uri);
    // Without a click a frame could open the user's browser at will: such a request goes
    // nowhere.
    BOOL user = FALSE;
    if (FAILED(args->get_IsUserInitiated(&user)) || !user) return;
    // A target the policy sends elsewhere is handed to the system here. Only a web address
    // replaces the web app: a blank or blob window would leave the user without it.
    const bool admitted = follow_navigation(options_, target);
    const bool web = target.starts_with("https://") || target.starts_with("http://");
    if (admitted && web) navigate(target);
  }

  void on_permission_request(ICoreWebView2PermissionRequestedEventArgs* args) {
    // The gate's answers hold for this run only, never in the profile.
    ComPtr<ICoreWebView2PermissionRequestedEventArgs3> saves;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                       reinterpret_cast<void**>(saves.GetAddressOf()))) &&
        saves) {
      saves->put_SavesInProfile(FALSE);
    }
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    LPWSTR uri = nullptr;
    // Anything but camera, microphone and location is not offered.
    if (FAILED(args->get_PermissionKind(&kind)) || permission_kinds(kind) == 0 || !permissions_ ||
        FAILED(args->get_Uri(&uri))) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    PermissionRequest request;
    request.kinds = permission_kinds(kind);
    request.page_url = url();
    // The requesting document itself (a frame's own origin for a frame's request).
    request.requesters.push_back(take(uri));
    request.window_visible = IsWindowVisible(parent_) && !IsIconic(parent_);
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral)) || !deferral) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    struct Held {
      ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
      ComPtr<ICoreWebView2Deferral> deferral;
    };
    auto held = std::make_shared<Held>(Held{args, deferral});
    const PermissionPrompt prompt = [this, alive = std::weak_ptr<bool>(alive_)](
                                        const std::string& question, PermissionAnswer give) {
      // Asked once the event is over: WebView2 waits on the deferral meanwhile.
      const bool posted = loop_.post([this, alive, question, give] {
        give(alive.lock() ? ask(parent_, question) : std::nullopt);
      });
      if (!posted) give(std::nullopt);
    };
    const auto handler = permissions_;
    (*handler)(request, prompt, [held](bool granted) {
      if (!held->deferral) return;
      held->args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                    : COREWEBVIEW2_PERMISSION_STATE_DENY);
      std::exchange(held->deferral, nullptr)->Complete();
    });
  }

  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The environment and everything made from it are gone: made again, once the event
        // is over, in the same window.
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) remake();
        });
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // The page is dead or stuck: the web app is loaded afresh.
        if (!home_.empty()) navigate(home_);
        break;
      default:
        break;  // a frame's or a helper's process: WebView2 carries on
    }
  }

  void remake() {
    if (state_ && state_->controller) state_->controller->Close();
    // Requests of the old page still being answered find their view gone.
    state_.reset();
    make_view(*context_, parent_,
              [this, alive = std::weak_ptr<bool>(alive_)](
                  std::expected<std::shared_ptr<ViewState>, std::string> made) {
                if (!alive.lock()) {
                  if (made) (*made)->controller->Close();
                  return;
                }
                if (!made) return failed(made.error());
                attach(std::move(*made), [this, alive](std::expected<void, std::string> ready) {
                  if (!alive.lock()) return;
                  if (!ready) return failed(ready.error());
                  if (!home_.empty()) navigate(home_);
                });
              });
  }

  // No caller to return it to: the error goes to the debugger's output.
  static void failed(const std::string& error) {
    OutputDebugStringW(
        win::widen("Ombrel: the web view could not be made again: " + error + "\n").c_str());
  }

  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return;
    auto target = win::scheme_address(take(uri), context_->schemes);
    if (!target) return;  // not ours: the web view goes on as usual
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral))) return;
    auto pending = std::make_shared<PendingAnswer>(loop_, state_, args, deferral.Get());
    auto read = read_request(request.Get(), std::move(target->url));
    if (!read) return;  // answered as a failure by `pending`
    // The requesting page, as the request itself names it.
    std::string page_url(read->headers.get("Origin").value_or(""));
    if (page_url.empty()) page_url = url();
    context_->schemes.at(target->scheme)(
        {window_label_, options_.label, std::move(page_url)}, std::move(*read),
        [pending](SchemeResponse response) { pending->answer(std::move(response)); });
  }

  Win32EventLoop& loop_;
  std::shared_ptr<Context> context_;
  HWND parent_;
  std::string window_label_;
  WebViewOptions options_;
  bool devtools_;
  std::shared_ptr<ViewState> state_;
  std::shared_ptr<PermissionHandler> permissions_;
  std::string home_;  // the web app's address, loaded again after a crash
  RECT bounds_{0, 0, 0, 0};
  bool visible_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string local_address_;  // the address our own page stands for, while it comes in
  bool local_pending_ = false;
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
      return std::unexpected("cannot start COM: " + hresult(com));
    }
    if (!context_->loader.create) {
      auto loader = load_loader();
      if (!loader) return std::unexpected(loader.error());
      LPWSTR version = nullptr;
      const HRESULT found = loader->version(nullptr, &version);
      const bool installed = SUCCEEDED(found) && version && *version;
      CoTaskMemFree(version);
      if (!installed) return std::unexpected(kRuntimeMissing);
      auto folder = user_data_folder();
      if (!folder) return std::unexpected(folder.error());
      context_->loader = *loader;
      context_->data_folder = std::move(*folder);
    }

    // Held by the handlers too: an exit during the wait leaves them a place to answer into.
    auto made =
        std::make_shared<std::optional<std::expected<std::shared_ptr<ViewState>, std::string>>>();
    make_view(*context_, parent, [made](auto result) { *made = std::move(result); });
    if (!loop_.pump_until([&] { return made->has_value(); })) {
      return std::unexpected("the program ended while the web view was being made");
    }
    if (!**made) return std::unexpected((*made)->error());

    auto view = std::make_unique<WebView2View>(loop_, context_, parent, window_label,
                                               std::move(options), devtools_);
    auto ready = std::make_shared<std::optional<std::expected<void, std::string>>>();
    view->attach(std::move(***made), [ready](auto result) { *ready = std::move(result); });
    if (!loop_.pump_until([&] { return ready->has_value(); })) {
      return std::unexpected("the program ended while the web view was being made");
    }
    if (!**ready) return std::unexpected((*ready)->error());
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
