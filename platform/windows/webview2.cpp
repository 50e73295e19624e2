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

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/thread_check.h"
#include "platform/view_recovery.h"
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

constexpr char kStuckQuestion[] =
    "페이지가 응답하지 않습니다. 조금 더 기다리거나 다시 불러올 수 있습니다. 다시 불러오면 "
    "보내지 않은 글이 사라질 수 있습니다.";
constexpr char kRemakeFailed[] = "Ombrel 화면을 다시 열 수 없습니다.";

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
// from WebView2's completion handlers (or at once when a call fails, or with an error once
// `limit` has passed: a runtime that never answers does not leave the window waiting).
void make_view(Win32EventLoop& loop, const Context& context, HWND parent,
               std::chrono::milliseconds limit, Made made) {
  auto state = std::make_shared<ViewState>();
  auto finish = std::make_shared<Made>(std::move(made));
  loop.post_after(limit, [finish, limit] {
    if (*finish) {
      std::exchange(*finish, nullptr)(std::unexpected(
          "the web view was not ready within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
          " seconds"));
    }
  });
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
                      // Too late: the time was up, and the caller went on without it.
                      if (!*finish) {
                        controller->Close();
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

// A choice the program asks of the user, modal to `owner`: the id of the button pressed, or
// none when the dialog was dismissed (or taken down through `shown`, which holds the dialog
// while it is up).
struct Choice {
  int id;
  const wchar_t* text;
};
std::optional<int> choose(HWND owner, const std::string& question,
                          std::initializer_list<Choice> choices, int default_id,
                          const std::shared_ptr<HWND>& shown = nullptr) {
  const std::wstring text = win::widen(question);
  wchar_t title[256] = L"";
  GetWindowTextW(owner, title, static_cast<int>(std::size(title)));
  using ShowDialog = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  static const auto show = reinterpret_cast<ShowDialog>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "TaskDialogIndirect")));
  if (show) {
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (const auto& c : choices) buttons.push_back({c.id, c.text});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title;
    config.pszContent = text.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = default_id;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(shown.get());
    config.pfCallback = [](HWND dialog, UINT note, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      auto* slot = reinterpret_cast<HWND*>(data);
      if (slot && note == TDN_CREATED) *slot = dialog;
      if (slot && note == TDN_DESTROYED) *slot = nullptr;
      return S_OK;
    };
    int pressed = 0;
    if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) {
      for (const auto& c : choices) {
        if (pressed == c.id) return pressed;
      }
      return std::nullopt;
    }
  }
  // Without task dialogs (an older common-controls library): Yes is the first choice, No the
  // second.
  const Choice* first = choices.begin();
  const int pressed = MessageBoxW(
      owner, text.c_str(), title,
      MB_YESNOCANCEL | MB_ICONQUESTION | (default_id == first->id ? MB_DEFBUTTON1 : MB_DEFBUTTON2));
  if (pressed == IDYES) return first->id;
  if (pressed == IDNO && choices.size() > 1) return (first + 1)->id;
  return std::nullopt;
}

// The page's question: Allow, Deny, or dismissed.
std::optional<bool> ask(HWND owner, const std::string& question) {
  constexpr int kAllow = 100;
  constexpr int kDeny = 101;
  const auto pressed = choose(owner, question, {{kAllow, L"허용"}, {kDeny, L"거부"}}, kDeny);
  if (!pressed) return std::nullopt;
  return *pressed == kAllow;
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
               std::string window_label, WebViewOptions options, bool devtools, WebViewTimes times)
      : creation_limit_(times.creation_limit),
        loop_(loop),
        context_(std::move(context)),
        parent_(parent),
        window_label_(std::move(window_label)),
        options_(std::move(options)),
        devtools_(devtools),
        schedule_(times.remake_steps) {}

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
              // A new document: the page answers again.
              end_stuck_episode(false);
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
    // Seen only in a window that is: a start at login loads its page in a hidden one, and the
    // window's show tells the web view (set_visible) when it comes up.
    visible_ = visible_ && IsWindowVisible(parent_) && !IsIconic(parent_);
    state_->controller->put_IsVisible(visible_);
    scripts->settle();
  }

  const std::string& do_label() const override { return options_.label; }
  void do_load(std::string_view url) override {
    home_ = std::string(url);
    navigate(home_);
  }
  void do_evaluate(std::string_view script) override {
    if (state_ && state_->webview)
      state_->webview->ExecuteScript(win::widen(script).c_str(), nullptr);
  }
  std::string do_url() const override {
    LPWSTR source = nullptr;
    if (!state_ || !state_->webview || FAILED(state_->webview->get_Source(&source))) return {};
    return take(source);
  }
  void do_set_permission_handler(PermissionHandler handler) override {
    permissions_ = std::make_shared<PermissionHandler>(std::move(handler));
  }
  // The page goes in as a document of its own (an opaque origin, which no page script of ours
  // serves), in place of the runtime's error page.
  bool do_show_local_page(std::string_view html, std::string_view address) override {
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
  void parent_moved() override {
    if (state_ && state_->controller) state_->controller->NotifyParentWindowPositionChanged();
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
      CoTaskMemFree(uri);
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    // The requesting document itself (a frame's own origin for a frame's request).
    std::string requester = take(uri);
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(&deferral)) || !deferral) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    // A call asking for camera and microphone together raises one event for each: a
    // document's requests are gathered for a moment and asked about in one question. Another
    // document's go apart, so that a foreign frame's refusal never takes the page's with it.
    std::shared_ptr<PermissionBatch> batch;
    for (const auto& waiting : batches_) {
      if (waiting->open && waiting->requester == requester) batch = waiting;
    }
    if (!batch) {
      batch = std::make_shared<PermissionBatch>();
      batch->requester = requester;
      batches_.push_back(batch);
      loop_.post_after(kGatherTime, [this, alive = std::weak_ptr<bool>(alive_), batch] {
        batch->open = false;
        if (alive.lock()) next_batch();
      });
    }
    batch->kinds |= permission_kinds(kind);
    batch->held.push_back(std::make_shared<HeldPermission>(HeldPermission{args, deferral}));
  }

  // One question at a time: a batch waits while another one's question is up, and is then
  // decided (often from that answer, which holds for the run).
  void next_batch() {
    if (asking_batch_ || batches_.empty() || batches_.front()->open) return;
    auto batch = batches_.front();
    batches_.pop_front();
    const auto finish = [batch](bool granted) {
      for (const auto& held : batch->held) {
        if (!held->deferral) continue;
        held->args->put_State(granted ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                      : COREWEBVIEW2_PERMISSION_STATE_DENY);
        std::exchange(held->deferral, nullptr)->Complete();
      }
    };
    if (!permissions_) return finish(false);
    PermissionRequest request;
    request.kinds = batch->kinds;
    request.page_url = url();
    request.requesters = {batch->requester};
    request.window_visible = IsWindowVisible(parent_) && !IsIconic(parent_);
    const PermissionPrompt prompt = [this, alive = std::weak_ptr<bool>(alive_)](
                                        const std::string& question, PermissionAnswer give) {
      // Asked once the event is over: WebView2 waits on the deferral meanwhile.
      const bool posted = loop_.post([this, alive, question, give] {
        give(alive.lock() ? ask(parent_, question) : std::nullopt);
      });
      if (!posted) give(std::nullopt);
    };
    asking_batch_ = true;
    const auto handler = permissions_;
    (*handler)(request, prompt, [this, alive = std::weak_ptr<bool>(alive_), finish](bool granted) {
      finish(granted);
      if (!alive.lock()) return;
      asking_batch_ = false;
      loop_.post([this, alive] {
        if (alive.lock()) next_batch();
      });
    });
  }

  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The environment and everything made from it are gone: made again in the same
        // window, once the event is over and after the schedule's wait.
        end_stuck_episode(true);
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) browser_gone("the browser process ended");
        });
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        // The page is dead: nothing of it is left to keep, the web app is loaded afresh.
        end_stuck_episode(true);
        if (!home_.empty()) navigate(home_);
        break;
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // Stuck, perhaps only busy: the user decides, since a reload loses what was typed.
        if (stuck_.unresponsive()) ask_about_stuck_page();
        break;
      default:
        break;  // a frame's or a helper's process: WebView2 carries on
    }
  }

  void ask_about_stuck_page() {
    // A script that runs once the page answers again ends the episode.
    if (state_ && state_->webview) {
      ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> probe;
      win::adopt(probe, win::make_callback<ICoreWebView2ExecuteScriptCompletedHandler,
                                           IID_ICoreWebView2ExecuteScriptCompletedHandler>(
                            [this, alive = std::weak_ptr<bool>(alive_)](HRESULT, LPCWSTR) {
                              if (alive.lock()) end_stuck_episode(false);
                              return S_OK;
                            }));
      state_->webview->ExecuteScript(L"0", probe.Get());
    }
    loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock() || !stuck_.asking()) return;
      // Nobody to ask while the window is away: asked when it stalls again in sight.
      if (!IsWindowVisible(parent_) || IsIconic(parent_)) {
        stuck_.responded();
        return;
      }
      constexpr int kWait = 200;
      constexpr int kReload = 201;
      stuck_dialog_ = std::make_shared<HWND>(nullptr);
      const auto pressed =
          choose(parent_, kStuckQuestion, {{kWait, L"기다리기"}, {kReload, L"다시 불러오기"}},
                 kWait, stuck_dialog_);
      if (!alive.lock()) return;
      stuck_dialog_.reset();
      if (stuck_.answered(pressed == kReload) && !home_.empty()) navigate(home_);
    });
  }

  // The stuck page answered again (`replaced`: its process is gone): a question still up is
  // taken down, as if the user chose to wait.
  void end_stuck_episode(bool replaced) {
    const bool asking = stuck_.asking();
    if (replaced)
      stuck_.replaced();
    else
      stuck_.responded();
    if (asking && stuck_dialog_ && *stuck_dialog_)
      PostMessageW(*stuck_dialog_, TDM_CLICK_BUTTON, 200, 0);
  }

  // The browser process is gone (or making it again failed): the dead view goes at once, a
  // new one is made after the schedule's wait, and the user is told once the steps are spent.
  void browser_gone(const std::string& why) {
    if (state_ && state_->controller) state_->controller->Close();
    // Requests of the old page still being answered find their view gone.
    state_.reset();
    deny_waiting_permissions();
    OutputDebugStringW(win::widen("Ombrel: " + why + "\n").c_str());
    const auto wait = schedule_.next(RemakeSchedule::Clock::now());
    const std::weak_ptr<bool> alive = alive_;
    if (!wait) {
      loop_.post([this, alive, why] {
        if (alive.lock()) give_up(why);
      });
      return;
    }
    loop_.post_after(*wait, [this, alive] {
      if (alive.lock()) remake();
    });
  }

  void give_up(const std::string& why) {
    constexpr int kRetry = 300;
    constexpr int kQuit = 301;
    const std::weak_ptr<bool> alive = alive_;
    const auto pressed = choose(parent_, std::string(kRemakeFailed) + "\n\n" + why,
                                {{kRetry, L"다시 시도"}, {kQuit, L"끝내기"}}, kRetry);
    if (!alive.lock()) return;
    if (pressed == kQuit) {
      loop_.request_exit(1);
      return;
    }
    schedule_.reset();
    remake();
  }

  void remake() {
    make_view(loop_, *context_, parent_, creation_limit_,
              [this, alive = std::weak_ptr<bool>(alive_)](
                  std::expected<std::shared_ptr<ViewState>, std::string> made) {
                if (!alive.lock()) {
                  if (made) (*made)->controller->Close();
                  return;
                }
                if (!made)
                  return browser_gone("the web view could not be made again: " + made.error());
                attach(std::move(*made), [this, alive](std::expected<void, std::string> ready) {
                  if (!alive.lock()) return;
                  if (!ready)
                    return browser_gone("the web view could not be made again: " + ready.error());
                  if (!home_.empty()) navigate(home_);
                });
              });
  }

  void deny_waiting_permissions() {
    for (const auto& batch : std::exchange(batches_, {})) {
      for (const auto& held : batch->held) {
        if (!held->deferral) continue;
        held->args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        std::exchange(held->deferral, nullptr)->Complete();
      }
    }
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

  const std::chrono::milliseconds creation_limit_;
  Win32EventLoop& loop_;
  std::shared_ptr<Context> context_;
  HWND parent_;
  std::string window_label_;
  WebViewOptions options_;
  bool devtools_;
  std::shared_ptr<ViewState> state_;
  std::shared_ptr<PermissionHandler> permissions_;
  std::string home_;  // the web app's address, loaded again after a crash
  // Permission requests being gathered, and waiting for their question.
  struct HeldPermission {
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  struct PermissionBatch {
    std::string requester;
    unsigned kinds = 0;
    std::vector<std::shared_ptr<HeldPermission>> held;
    bool open = true;  // still gathering
  };
  static constexpr std::chrono::milliseconds kGatherTime{100};
  std::deque<std::shared_ptr<PermissionBatch>> batches_;
  bool asking_batch_ = false;
  StuckPage stuck_;
  std::shared_ptr<HWND> stuck_dialog_;  // the stuck page's question while it is up
  RemakeSchedule schedule_;
  RECT bounds_{0, 0, 0, 0};
  bool visible_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string local_address_;  // the address our own page stands for, while it comes in
  bool local_pending_ = false;
};

class WebView2Backend : public WebViewBackend {
 public:
  WebView2Backend(Win32EventLoop& loop, bool devtools, WebViewTimes times)
      : loop_(loop), devtools_(devtools), times_(times) {}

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
    make_view(loop_, *context_, parent, times_.creation_limit,
              [made](auto result) { *made = std::move(result); });
    if (!loop_.pump_until([&] { return made->has_value(); })) {
      return std::unexpected("the program ended while the web view was being made");
    }
    if (!**made) return std::unexpected((*made)->error());

    auto view = std::make_unique<WebView2View>(loop_, context_, parent, window_label,
                                               std::move(options), devtools_, times_);
    auto ready = std::make_shared<std::optional<std::expected<void, std::string>>>();
    view->attach(std::move(***made), [ready](auto result) { *ready = std::move(result); });
    // The page scripts are given the same time as the web view itself.
    loop_.post_after(times_.creation_limit, [ready] {
      if (!ready->has_value())
        *ready = std::unexpected(std::string("the page scripts were not in place in time"));
    });
    if (!loop_.pump_until([&] { return ready->has_value(); })) {
      return std::unexpected("the program ended while the web view was being made");
    }
    if (!**ready) return std::unexpected((*ready)->error());
    return view;
  }

 private:
  Win32EventLoop& loop_;
  bool devtools_;
  WebViewTimes times_;
  std::shared_ptr<Context> context_ = std::make_shared<Context>();
};

}  // namespace

std::unique_ptr<WebViewBackend> make_webview2_backend(Win32EventLoop& loop, bool devtools,
                                                      WebViewTimes times) {
  return std::make_unique<WebView2Backend>(loop, devtools, times);
}

}  // namespace ombrel::platform
