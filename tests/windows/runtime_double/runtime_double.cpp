// A stand-in WebView2Loader.dll for the tests: its environment, controller and web view are
// small COM objects that do what the program asks of them and raise the page's events when a
// test tells them to. Every call the program makes that a test looks at is written, one line
// each, to the file named by OMBREL_RUNTIME_DOUBLE_RECORD.
//
// Events arrive as WM_COPYDATA text at the hidden window of class "ombrel-runtime-double":
//   navigate <uri>                      the page goes to another address
//   message <source>\n<text>            the page posts a message
//   request <kind> <method> <uri>\n<header lines>[\n\n<body>]
//                                       a request (kind: document, shared_worker,
//                                       service_worker); no blank line: no content stream
//   popup <uri> <user|script>           the page asks for a new window
//   permission <kind> <uri>             a document asks for camera, microphone, geolocation...
//   fail <browser|render|unresponsive>  a browser process fails (a stuck page runs no
//                                       script until "respond")
//   respond                             the stuck page answers again
//   break, mend                         new web views cannot be made / can again
//   window <hide|show|minimize|restore|move> the program's window changes
// "@KEY@" in an event becomes the invocation key the program's page scripts carry.
//
// Only what the program calls is implemented; every other method answers E_NOTIMPL (on x86-64
// one function serves every slot: the caller cleans up its own arguments).
//
// Set OMBREL_RUNTIME_DOUBLE_OLD=1 for a runtime without ICoreWebView2_22,
// OMBREL_RUNTIME_DOUBLE_FAIL_SCRIPTS=1 for one that fails to add document-created scripts,
// OMBREL_RUNTIME_DOUBLE_STALL=1 for one that never finishes making a web view, and
// OMBREL_RUNTIME_DOUBLE_FAIL_LOADS="<count> <web error status>" for the program's first <count>
// navigations to fail with that status (the runtime's error page, then a failed completion).
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
// windows.h first: the headers below build on it.
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// ---- the record ---------------------------------------------------------------------------

std::string narrow(const wchar_t* text) {
  // Optional strings from the program may be null and count as empty.
  if (!text) return {};
  // With a length of -1 the count includes the terminator: "abc" gives 4, so the string is made 3
  // long and the second call writes its null over the one the string already ends with. An empty
  // text gives 1 and needs no second call.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& text) {
  // The length is passed here, so no terminator is counted: "abc" gives 3. An empty text makes the
  // call return 0, and the result is empty too.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// On only when the value begins with "1"; unset, empty or "0" is off. The variable is read anew at
// each call.
bool flag(const wchar_t* name) {
  wchar_t value[8];
  return GetEnvironmentVariableW(name, value, 8) > 0 && value[0] == L'1';
}

// The file is opened, appended to and closed for each line, so a test can read finished lines
// while the program still runs, and a crash loses none already written. Binary mode keeps the line
// end a bare "\n".
void record(const std::string& line) {
  static std::mutex mutex;
  // Looked up once, at the first line recorded. When the variable is unset or too long for the
  // buffer, the record goes to runtime-double.txt in the current directory.
  static const std::wstring path = [] {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_RECORD", buffer, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buffer, n)
                                     : std::wstring(L"runtime-double.txt");
  }();
  std::lock_guard lock(mutex);
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Strings handed to the program come from the COM task allocator, because the caller frees them
// with CoTaskMemFree. The extra character is the terminator.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// ---- objects ------------------------------------------------------------------------------

long live_objects = 0;   // made here and not yet released
// Held counts these up and down; DllMain reports what is left at exit.
long held_handlers = 0;  // the program's handlers referenced here

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// The base of each COM object here. A COM interface pointer is the address of a struct that starts
// with its vtable pointer, so vtbl must stay the first member and no derived type may gain a
// virtual function, which would put a C++ pointer in front of it. The count starts at 1 for
// whoever made the object and is not interlocked, so objects belong to one thread.
struct Object {
  const void* vtbl;
  LONG refs = 1;
  std::vector<const IID*> iids;
  // Does the work of a virtual destructor: make() stores a function that knows the concrete type.
  void (*destroy)(Object*) = nullptr;
};

// The objects themselves, kept beside the plain count so that the report at exit can say which
// ones remain. make() inserts and release() erases.
std::set<Object*>& alive_set() {
  static std::set<Object*> s;
  return s;
}

template <class T>
T* make(const void* vtbl, std::vector<const IID*> iids) {
  // The caller owns the one reference of the new object. It either hands it to the program through
  // an out parameter or gives it back with release() once the event is over.
  auto* t = new T();
  alive_set().insert(t);
  t->vtbl = vtbl;
  t->iids = std::move(iids);
  t->destroy = [](Object* o) { delete static_cast<T*>(o); };
  ++live_objects;
  return t;
}

void add_ref(void* p) { ++static_cast<Object*>(p)->refs; }
void release(void* p) {
  auto* o = static_cast<Object*>(p);
  // The object leaves the set before it is destroyed. Destroying it may release others in turn, as
  // event arguments do with their request and response.
  if (--o->refs == 0) {
    --live_objects;
    alive_set().erase(o);
    o->destroy(o);
  }
}

// A vtable of type V: IUnknown's three, every other slot E_NOTIMPL until set.
template <class V>
V unknown_vtbl() {
  // The C form of an interface's vtable is a struct of function pointers only, so it can be filled
  // as an array. Callers then replace the slots they support.
  V v;
  void** slots = reinterpret_cast<void**>(&v);
  for (std::size_t i = 0; i < sizeof(V) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&not_implemented);
  // One pointer answers for each listed interface. That holds only because a later interface
  // version begins with the slots of the earlier ones, so a list must name versions of a single
  // chain, and the vtable must be that of the newest.
  v.QueryInterface = [](auto* self, REFIID iid, void** out) -> HRESULT {
    if (!out) return E_POINTER;
    auto* o = reinterpret_cast<Object*>(self);
    bool known = IsEqualIID(iid, IID_IUnknown);
    // The list alone decides what the program can ask for; this is how the same vtable can pose as
    // an older runtime.
    for (const IID* each : o->iids) known = known || IsEqualIID(iid, *each);
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    add_ref(o);
    *out = o;
    return S_OK;
  };
  v.AddRef = [](auto* self) -> ULONG { return ++reinterpret_cast<Object*>(self)->refs; };
  v.Release = [](auto* self) -> ULONG {
    auto* o = reinterpret_cast<Object*>(self);
    // Worked out first, because release() may delete the object.
    const ULONG left = static_cast<ULONG>(o->refs - 1);
    release(o);
    return left;
  };
  return v;
}

template <class T>
T* self(void* p) {
  // Through Object first: the interface pointer is the Object's address, and the second cast steps
  // down to the concrete type. T must be what the object was made as, since nothing checks it.
  return static_cast<T*>(reinterpret_cast<Object*>(p));
}

// A reference to one of the program's handlers.
template <class H>
struct Held {
  // Takes a reference when built and gives it back when destroyed. It cannot be copied, as a
  // second destructor would release the same reference again; code that needs it in several places
  // shares it through a shared_ptr.
  H* p = nullptr;
  explicit Held(H* h) : p(h) {
    if (p) {
      p->lpVtbl->AddRef(p);
      ++held_handlers;
    }
  }
  Held(const Held&) = delete;
  ~Held() {
    if (p) {
      p->lpVtbl->Release(p);
      --held_handlers;
    }
  }
};

// ---- the double's own window: events in, completions later --------------------------------

HWND events_window = nullptr;
constexpr UINT kRun = WM_APP + 1;    // lParam: a std::function<void()> to run and delete
constexpr UINT kEvent = WM_APP + 2;  // lParam: a std::string event to handle and delete
void handle_event(std::string text);

// Runs `task` from the message loop, as WebView2 calls completion handlers.
void later(std::function<void()> task) {
  // The task travels as a raw pointer in the message, and events_proc takes ownership when it
  // arrives. If posting fails nobody will receive it, so it is deleted here. open_events_window()
  // must have run before.
  auto* heap = new std::function<void()>(std::move(task));
  if (!PostMessageW(events_window, kRun, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

LRESULT CALLBACK events_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The sender's memory is valid only during this message, so the bytes are copied. cbData
      // gives the length; no terminator is expected.
      auto* text = new std::string(static_cast<const char*>(data->lpData), data->cbData);
      // Handled once this message is answered: a test is never held up by what the event does.
      if (!PostMessageW(hwnd, kEvent, 0, reinterpret_cast<LPARAM>(text))) delete text;
      return TRUE;
    }
    case kRun: {
      // Owned from here on, so the task and the references it captured are freed once it has run.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    case kEvent: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
      handle_event(std::move(*text));
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void open_events_window() {
  // A second environment shares the first one's window.
  if (events_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = events_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ombrel-runtime-double";
  RegisterClassW(&wc);
  // Never shown, but a top-level window and not a message-only one, so that FindWindowW finds it
  // by class name. It belongs to the thread that makes it, and the tasks and events run in that
  // thread's message loop.
  events_window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
}

// ---- deferrals ------------------------------------------------------------------------------

struct Deferral : Object {
  // Set by defer(), and empty once it has been called.
  std::function<void()> complete;
};

ICoreWebView2DeferralVtbl deferral_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2DeferralVtbl>();
  v.Complete = [](auto* p) -> HRESULT {
    auto* d = self<Deferral>(p);
    // Completing a deferral twice is an error to the caller and does nothing more.
    if (!d->complete) return E_UNEXPECTED;
    // Emptied before the call, so the reference that the callable gives back is released once
    // only, even if completing leads back here.
    std::exchange(d->complete, nullptr)();
    return S_OK;
  };
  return v;
}();

// Event arguments that finish when the handler returns, or when the deferral it took completes.
struct Deferrable : Object {
  // Counts the deferrals ever taken and is never lowered; fire() only asks whether there was one.
  int deferrals = 0;
  bool finished = false;
  std::function<void()> finish;
  void done() {
    // Finishes at most once. Arguments without a finish step, such as those of a navigation, are
    // read by the code that raised the event instead.
    if (finished || !finish) return;
    finished = true;
    finish();
  }
};

template <class P>
HRESULT defer(P* p, ICoreWebView2Deferral** out) {
  auto* args = self<Deferrable>(p);
  auto* d = make<Deferral>(&deferral_vtbl, {&IID_ICoreWebView2Deferral});
  // Whoever raised the event releases its own reference when fire() returns. This one keeps the
  // arguments alive until the deferral completes, and the callable below gives it back after
  // done().
  add_ref(args);
  ++args->deferrals;
  d->complete = [args] {
    args->done();
    release(args);
  };
  *out = reinterpret_cast<ICoreWebView2Deferral*>(d);
  return S_OK;
}

// Raises an event with `args`, then finishes it unless a deferral was taken.
template <class H, class A>
void fire(const std::vector<std::shared_ptr<Held<H>>>& handlers, ICoreWebView2* sender, A* args) {
  // Runs over a copy of the list: a handler may close the controller, which clears the view's
  // lists, and the shared pointers keep the remaining handlers alive to the end of the loop.
  for (auto handlers_copy = handlers; auto& h : handlers_copy)
    h->p->lpVtbl->Invoke(h->p, sender, args);
  auto* d = static_cast<Deferrable*>(reinterpret_cast<Object*>(args));
  // Once a deferral was taken, its completion calls done(), even if that already happened inside
  // the handler.
  if (d->deferrals == 0) d->done();
}

// ---- settings ------------------------------------------------------------------------------

ICoreWebView2SettingsVtbl settings_vtbl = [] {
  // These settings are recorded and not kept, so a plain Object is enough. A getter, or a setter
  // not given here, answers E_NOTIMPL.
  auto v = unknown_vtbl<ICoreWebView2SettingsVtbl>();
  v.put_AreDevToolsEnabled = [](auto*, BOOL on) -> HRESULT {
    record(std::string("devtools ") + (on ? "1" : "0"));
    return S_OK;
  };
  v.put_IsWebMessageEnabled = [](auto*, BOOL on) -> HRESULT {
    record(std::string("web messages ") + (on ? "1" : "0"));
    return S_OK;
  };
  return v;
}();

// ---- requests and responses ----------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HeaderIterator : Object {
  // The iterator has its own copy, so it does not depend on the request or the header object
  // living on.
  HeaderList headers;
  std::size_t at = 0;
};

ICoreWebView2HttpHeadersCollectionIteratorVtbl iterator_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2HttpHeadersCollectionIteratorVtbl>();
  v.GetCurrentHeader = [](auto* p, LPWSTR* name, LPWSTR* value) -> HRESULT {
    auto* it = self<HeaderIterator>(p);
    // Past the last header, or with an empty list, there is nothing to read.
    if (it->at >= it->headers.size()) return E_INVALIDARG;
    *name = co_string(widen(it->headers[it->at].first));
    *value = co_string(widen(it->headers[it->at].second));
    return S_OK;
  };
  v.get_HasCurrentHeader = [](auto* p, BOOL* has) -> HRESULT {
    auto* it = self<HeaderIterator>(p);
    *has = it->at < it->headers.size();
    return S_OK;
  };
  v.MoveNext = [](auto* p, BOOL* has) -> HRESULT {
    auto* it = self<HeaderIterator>(p);
    // Stops at the end instead of running on. With two headers the first call moves to 1 and
    // answers TRUE, the second moves to 2 and answers FALSE, and further calls stay at 2.
    if (it->at < it->headers.size()) ++it->at;
    *has = it->at < it->headers.size();
    return S_OK;
  };
  return v;
}();

struct RequestHeaders : Object {
  HeaderList headers;
};

ICoreWebView2HttpRequestHeadersVtbl request_headers_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2HttpRequestHeadersVtbl>();
  v.GetIterator = [](auto* p, ICoreWebView2HttpHeadersCollectionIterator** out) -> HRESULT {
    auto* it =
        make<HeaderIterator>(&iterator_vtbl, {&IID_ICoreWebView2HttpHeadersCollectionIterator});
    // A new iterator for each call, so two readers do not move each other's position.
    it->headers = self<RequestHeaders>(p)->headers;
    *out = reinterpret_cast<ICoreWebView2HttpHeadersCollectionIterator*>(it);
    return S_OK;
  };
  return v;
}();

struct Request : Object {
  std::string uri, method;
  HeaderList headers;
  // Kept apart from content, because a request may have a body that is empty: that is not the same
  // as having none.
  bool has_content = false;
  std::string content;
};

ICoreWebView2WebResourceRequestVtbl request_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2WebResourceRequestVtbl>();
  v.get_Uri = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<Request>(p)->uri));
    return S_OK;
  };
  v.get_Method = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<Request>(p)->method));
    return S_OK;
  };
  v.get_Content = [](auto* p, IStream** out) -> HRESULT {
    auto* r = self<Request>(p);
    // A request without a body has no stream at all.
    *out = r->has_content ? SHCreateMemStream(reinterpret_cast<const BYTE*>(r->content.data()),
                                              static_cast<UINT>(r->content.size()))
                          : nullptr;
    return S_OK;
  };
  v.get_Headers = [](auto* p, ICoreWebView2HttpRequestHeaders** out) -> HRESULT {
    auto* h = make<RequestHeaders>(&request_headers_vtbl, {&IID_ICoreWebView2HttpRequestHeaders});
    h->headers = self<Request>(p)->headers;
    *out = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(h);
    return S_OK;
  };
  return v;
}();

struct Response : Object {
  // A counted reference, taken in CreateWebResourceResponse; null when the response has no body.
  IStream* content = nullptr;
  int status = 0;
  std::string reason, headers;
  ~Response() {
    if (content) content->lpVtbl->Release(content);
  }
  // "<status> <headers, one '|' each> <body>"
  std::string describe() const {
    std::string body;
    if (content) {
      // The program may leave the stream at any position, such as the end after writing it, so it
      // is read from the start.
      LARGE_INTEGER zero{};
      content->lpVtbl->Seek(content, zero, STREAM_SEEK_SET, nullptr);
      char chunk[4096];
      ULONG got = 0;
      // At the end of a stream Read may still report success, so the loop also stops when no bytes
      // came.
      while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &got)) && got > 0)
        body.append(chunk, got);
    }
    std::string joined = headers;
    // Line breaks between headers become "|" to keep them on one line of the record: status 200
    // with headers "A: 1\r\nB: 2" and body "hi" gives "200 A: 1|B: 2 hi".
    for (std::size_t at; (at = joined.find("\r\n")) != std::string::npos;)
      joined.replace(at, 2, "|");
    return std::to_string(status) + " " + joined + " " + body;
  }
};

ICoreWebView2WebResourceResponseVtbl response_vtbl =
    unknown_vtbl<ICoreWebView2WebResourceResponseVtbl>();

struct ResourceArgs : Deferrable {
  // Owned: request_event passes its reference on to these arguments, and the destructor releases
  // it.
  Request* request = nullptr;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind =
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  ~ResourceArgs() {
    release(request);
    if (response) release(response);
  }
};

ICoreWebView2WebResourceRequestedEventArgs2Vtbl resource_args_vtbl = [] {
  // The vtable is that of the second version, which also serves a program that knows only the
  // first; request_event lists both ids.
  auto v = unknown_vtbl<ICoreWebView2WebResourceRequestedEventArgs2Vtbl>();
  v.get_Request = [](auto* p, ICoreWebView2WebResourceRequest** out) -> HRESULT {
    auto* r = self<ResourceArgs>(p)->request;
    // What a getter returns carries a reference for the caller, who releases it.
    add_ref(r);
    *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(r);
    return S_OK;
  };
  v.put_Response = [](auto* p, ICoreWebView2WebResourceResponse* response) -> HRESULT {
    auto* a = self<ResourceArgs>(p);
    // The new response gains its reference before the old one loses its own, so setting the same
    // response again does not destroy it. Null takes the response back.
    if (response) add_ref(response);
    if (a->response) release(a->response);
    a->response = response ? self<Response>(response) : nullptr;
    return S_OK;
  };
  v.GetDeferral = [](auto* p, ICoreWebView2Deferral** out) -> HRESULT { return defer(p, out); };
  v.get_ResourceContext = [](auto*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
    return S_OK;
  };
  v.get_RequestedSourceKind = [](auto* p,
                                 COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) -> HRESULT {
    *out = self<ResourceArgs>(p)->kind;
    return S_OK;
  };
  return v;
}();

// ---- the other event arguments ----------------------------------------------------------------

struct NavigationArgs : Deferrable {
  std::string uri;
  bool cancel = false;
};

ICoreWebView2NavigationStartingEventArgsVtbl navigation_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2NavigationStartingEventArgsVtbl>();
  v.get_Uri = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<NavigationArgs>(p)->uri));
    return S_OK;
  };
  v.get_Cancel = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<NavigationArgs>(p)->cancel;
    return S_OK;
  };
  v.put_Cancel = [](auto* p, BOOL cancel) -> HRESULT {
    // Only stored here; navigate() looks at it when the handlers have returned.
    self<NavigationArgs>(p)->cancel = cancel;
    return S_OK;
  };
  return v;
}();

struct ContentArgs : Deferrable {
  bool error_page = false;
};

ICoreWebView2ContentLoadingEventArgsVtbl content_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ContentLoadingEventArgsVtbl>();
  v.get_IsErrorPage = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<ContentArgs>(p)->error_page;
    return S_OK;
  };
  return v;
}();

struct CompletedArgs : Deferrable {
  // UNKNOWN means success throughout this double: get_IsSuccess below is derived from it, and
  // navigate() compares with it.
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
};

ICoreWebView2NavigationCompletedEventArgsVtbl completed_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2NavigationCompletedEventArgsVtbl>();
  v.get_IsSuccess = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<CompletedArgs>(p)->status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  };
  v.get_WebErrorStatus = [](auto* p, COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
    *out = self<CompletedArgs>(p)->status;
    return S_OK;
  };
  return v;
}();

struct MessageArgs : Deferrable {
  std::string source, text;
};

ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
  v.get_Source = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<MessageArgs>(p)->source));
    return S_OK;
  };
  v.TryGetWebMessageAsString = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<MessageArgs>(p)->text));
    return S_OK;
  };
  return v;
}();

struct NewWindowArgs : Deferrable {
  std::string uri;
  // A popup counts as handled if the program set Handled or supplied a window.
  bool user = false, handled = false, new_window = false;
};

ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
  v.get_Uri = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<NewWindowArgs>(p)->uri));
    return S_OK;
  };
  v.get_IsUserInitiated = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<NewWindowArgs>(p)->user;
    return S_OK;
  };
  v.put_Handled = [](auto* p, BOOL handled) -> HRESULT {
    self<NewWindowArgs>(p)->handled = handled;
    return S_OK;
  };
  v.get_Handled = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<NewWindowArgs>(p)->handled;
    return S_OK;
  };
  v.put_NewWindow = [](auto* p, ICoreWebView2* window) -> HRESULT {
    // Only whether a window was given is kept, so no reference to it is needed.
    self<NewWindowArgs>(p)->new_window = window != nullptr;
    return S_OK;
  };
  v.GetDeferral = [](auto* p, ICoreWebView2Deferral** out) -> HRESULT { return defer(p, out); };
  return v;
}();

struct PermissionArgs : Deferrable {
  std::string uri, kind_name;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  // The values that stand if the program does not answer: the decision is left to the runtime's
  // prompt, and it would be saved in the profile.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool saves = true;
};

ICoreWebView2PermissionRequestedEventArgs3Vtbl permission_args_vtbl = [] {
  // The third version's vtable serves all three ids that the permission event lists.
  auto v = unknown_vtbl<ICoreWebView2PermissionRequestedEventArgs3Vtbl>();
  v.get_Uri = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(widen(self<PermissionArgs>(p)->uri));
    return S_OK;
  };
  v.get_PermissionKind = [](auto* p, COREWEBVIEW2_PERMISSION_KIND* out) -> HRESULT {
    *out = self<PermissionArgs>(p)->kind;
    return S_OK;
  };
  v.get_IsUserInitiated = [](auto*, BOOL* out) -> HRESULT {
    *out = TRUE;
    return S_OK;
  };
  v.put_State = [](auto* p, COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
    self<PermissionArgs>(p)->state = state;
    return S_OK;
  };
  v.get_State = [](auto* p, COREWEBVIEW2_PERMISSION_STATE* out) -> HRESULT {
    *out = self<PermissionArgs>(p)->state;
    return S_OK;
  };
  v.put_SavesInProfile = [](auto* p, BOOL saves) -> HRESULT {
    self<PermissionArgs>(p)->saves = saves;
    return S_OK;
  };
  v.GetDeferral = [](auto* p, ICoreWebView2Deferral** out) -> HRESULT { return defer(p, out); };
  return v;
}();

struct FailureArgs : Deferrable {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
};

ICoreWebView2ProcessFailedEventArgsVtbl failure_args_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ProcessFailedEventArgsVtbl>();
  v.get_ProcessFailedKind = [](auto* p, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
    *out = self<FailureArgs>(p)->kind;
    return S_OK;
  };
  return v;
}();

// ---- the web view ------------------------------------------------------------------------------

template <class H>
using Handlers = std::vector<std::shared_ptr<Held<H>>>;

struct Filter {
  // May hold "*"; compared with the request's address by matches(), ignoring case.
  std::wstring pattern;
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
};

struct View : Object {
  // The program's own window, which the "window" events show, hide, minimize, restore or move.
  HWND parent = nullptr;
  std::wstring source;
  // The scripts that were accepted, as UTF-8. They are not run; invocation_key() searches them.
  std::vector<std::string> scripts;
  std::vector<Filter> filters;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> on_request;
  Handlers<ICoreWebView2NavigationStartingEventHandler> on_navigation;
  Handlers<ICoreWebView2ContentLoadingEventHandler> on_content;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> on_completed;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> on_message;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> on_permission;
  Handlers<ICoreWebView2ProcessFailedEventHandler> on_failure;
  // Set when the controller goes. A navigation queued earlier still holds a reference to the view,
  // and checks this before it raises anything.
  bool closed = false;

  ICoreWebView2* com() { return reinterpret_cast<ICoreWebView2*>(static_cast<Object*>(this)); }
  // Gives back the program's handlers at close, without waiting for the last reference to the
  // view. A handler that itself holds the view would otherwise keep both alive.
  void drop_handlers() {
    on_request.clear();
    on_navigation.clear();
    on_content.clear();
    on_completed.clear();
    on_message.clear();
    on_new_window.clear();
    on_permission.clear();
    on_failure.clear();
  }
};

// Not a counted reference: it is set when a view is made and cleared when that view's controller
// closes or is destroyed.
View* current = nullptr;  // the newest open web view, which events go to

std::string invocation_key() {
  // In a script with {"key":"abc"} the field is found at 1 and is 7 long, so the key runs from 8
  // to the quote at 11. The first script with a complete field wins; without a view or such a
  // script the key is empty.
  constexpr std::string_view kField = "\"key\":\"";
  for (const auto& s : current ? current->scripts : std::vector<std::string>{}) {
    const std::size_t at = s.find(kField);
    if (at == std::string::npos) continue;
    const std::size_t start = at + kField.size();
    const std::size_t end = s.find('"', start);
    if (end != std::string::npos) return s.substr(start, end - start);
  }
  return {};
}

void complete(View* v, bool error_page, COREWEBVIEW2_WEB_ERROR_STATUS status);

// How the program's next navigation ends: OMBREL_RUNTIME_DOUBLE_FAIL_LOADS's status while its
// count lasts, else in success (UNKNOWN).
COREWEBVIEW2_WEB_ERROR_STATUS next_load_failure() {
  // -1 means that the variable has not been read yet; it is read once, at the first navigation by
  // the program. With "2 9" the first two of them end with status 9 and the third succeeds.
  static int left = -1;
  static int status = 0;
  if (left < 0) {
    wchar_t value[32] = {};
    left = 0;
    if (GetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_FAIL_LOADS", value, 32) > 0) {
      std::swscanf(value, L"%d %d", &left, &status);
    }
  }
  if (left <= 0) return COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  --left;
  return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status);
}

// A navigation of the main frame: NavigationStarting, then (when not cancelled) ContentLoading
// and NavigationCompleted.
void navigate(View* v, const std::string& uri, const char* who) {
  auto* args =
      make<NavigationArgs>(&navigation_args_vtbl, {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  fire(v->on_navigation, v->com(),
       reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(static_cast<Object*>(args)));
  // Read before the release, which may free the arguments.
  const bool cancelled = args->cancel;
  release(args);
  if (cancelled) {
    record(std::string("navigation by ") + who + " " + uri + " cancelled");
    return;
  }
  // Set before the content event, so a handler that asks for the source sees the new address. A
  // cancelled navigation leaves the old one in place.
  v->source = widen(uri);
  // A navigation that the page starts always succeeds, and does not use up the count of failures.
  const auto status = std::string_view(who) == "program" ? next_load_failure()
                                                         : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN) {
    // Recorded before the handlers run, so that whatever they cause comes after this line in the
    // record.
    record(std::string("navigated by ") + who + " " + uri);
  } else {
    record(std::string("navigation by ") + who + " " + uri + " failed " +
           std::to_string(static_cast<int>(status)));
  }
  complete(v, status != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
}

// The rest of a navigation that started: its content (the runtime's error page for a failed
// one), then its completion.
void complete(View* v, bool error_page, COREWEBVIEW2_WEB_ERROR_STATUS status) {
  auto* loading =
      make<ContentArgs>(&content_args_vtbl, {&IID_ICoreWebView2ContentLoadingEventArgs});
  loading->error_page = error_page;
  fire(v->on_content, v->com(),
       reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(static_cast<Object*>(loading)));
  // Each event has its own arguments, released before the next one is raised.
  release(loading);
  auto* completed =
      make<CompletedArgs>(&completed_args_vtbl, {&IID_ICoreWebView2NavigationCompletedEventArgs});
  completed->status = status;
  fire(v->on_completed, v->com(),
       reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(
           static_cast<Object*>(completed)));
  release(completed);
}

template <class H>
HRESULT add_handler(Handlers<H>& list, H* handler, EventRegistrationToken* token) {
  if (!handler) return E_INVALIDARG;
  list.push_back(std::make_shared<Held<H>>(handler));
  // The token is the handler's place in the list, counted from 1. The slots that remove handlers
  // are not implemented, so a place is never used twice.
  if (token) token->value = static_cast<__int64>(list.size());
  return S_OK;
}

// "fail unresponsive" until "respond": scripts wait.
bool page_stuck = false;
// Completions held back while the page is stuck, in the order the program ran the scripts.
std::vector<std::function<void()>> stuck_scripts;
// "break" until "mend": new web views cannot be made.
bool runtime_broken = false;

ICoreWebView2_22Vtbl view_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2_22Vtbl>();
  // Makes a new object at each call and passes its only reference to the program.
  v.get_Settings = [](auto*, ICoreWebView2Settings** out) -> HRESULT {
    *out = reinterpret_cast<ICoreWebView2Settings*>(
        make<Object>(&settings_vtbl, {&IID_ICoreWebView2Settings}));
    return S_OK;
  };
  v.get_Source = [](auto* p, LPWSTR* out) -> HRESULT {
    *out = co_string(self<View>(p)->source);
    return S_OK;
  };
  v.Navigate = [](auto* p, LPCWSTR uri) -> HRESULT {
    auto* view = self<View>(p);
    // Keeps the view alive until the queued navigation has run, even if the program lets go of it
    // first; the task gives the reference back whether or not it navigated.
    add_ref(view);
    // As WebView2 does: the navigation starts after the call returns.
    later([view, uri = narrow(uri)] {
      if (!view->closed) navigate(view, uri, "program");
      release(view);
    });
    return S_OK;
  };
  v.NavigateToString = [](auto* p, LPCWSTR html) -> HRESULT {
    auto* view = self<View>(p);
    add_ref(view);
    later([view, text = narrow(html)] {
      if (!view->closed) {
        // Which address the page's link leads to: what a test looks at.
        const std::size_t at = text.find("<a href=\"");
        // The searched text is 9 characters long, so for <a href="x"> at the start of the page the
        // address runs from 9 to 10. Without a link both ends are 0 and the address is empty.
        const std::size_t start = at == std::string::npos ? 0 : at + 9;
        const std::size_t end = at == std::string::npos ? 0 : text.find('"', start);
        // Text has no address of its own. This path raises no NavigationStarting and goes straight
        // to the content and completion events, so it can be neither cancelled nor made to fail.
        view->source = L"about:blank";
        record("navigated to text linking to " +
               (end == std::string::npos ? std::string() : text.substr(start, end - start)));
        complete(view, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
      }
      release(view);
    });
    return S_OK;
  };
  v.ExecuteScript = [](auto*, LPCWSTR script,
                       ICoreWebView2ExecuteScriptCompletedHandler* done) -> HRESULT {
    // The script is recorded and not run; its result is always "null". The completion handler is
    // optional.
    record("execute " + narrow(script));
    if (done) {
      // Shared because a std::function must be copyable and a Held is not.
      auto held = std::make_shared<Held<ICoreWebView2ExecuteScriptCompletedHandler>>(done);
      std::function<void()> complete = [held] { held->p->lpVtbl->Invoke(held->p, S_OK, L"null"); };
      // A stuck page runs no script until it answers again.
      if (page_stuck)
        stuck_scripts.push_back(std::move(complete));
      else
        later(std::move(complete));
    }
    return S_OK;
  };
  v.AddScriptToExecuteOnDocumentCreated =
      [](auto* p, LPCWSTR script,
         ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
    // Read once per call and captured below, so the record and the completion agree.
    const bool fail = flag(L"OMBREL_RUNTIME_DOUBLE_FAIL_SCRIPTS");
    // A refused script is not stored, so its key is not available to "@KEY@" either.
    if (!fail) self<View>(p)->scripts.push_back(narrow(script));
    record(fail ? "script refused" : "script added");
    if (done) {
      auto held =
          std::make_shared<Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(
              done);
      // The call itself succeeds even for a refused script; the program learns of the failure from
      // its completion handler.
      later([held, fail] {
        held->p->lpVtbl->Invoke(held->p, fail ? E_ACCESSDENIED : S_OK, fail ? nullptr : L"1");
      });
    }
    return S_OK;
  };
  v.AddWebResourceRequestedFilter = [](auto* p, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT) -> HRESULT {
    // The older filter sees the documents' requests only.
    self<View>(p)->filters.push_back(
        {uri, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
    record("filter " + narrow(uri) + " documents");
    return S_OK;
  };
  v.AddWebResourceRequestedFilterWithRequestSourceKinds =
      [](auto* p, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) -> HRESULT {
    // Filters add up: a request is offered to the program if at least one of them matches.
    self<View>(p)->filters.push_back({uri, kinds});
    record("filter " + narrow(uri) +
           (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL ? " all sources"
                                                                        : " some sources"));
    return S_OK;
  };
  // The handler's type comes from the vtable slot this is assigned to, so add_handler checks that
  // the list is of the same type.
  v.add_WebResourceRequested = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_request, h, t);
  };
  v.add_NavigationStarting = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_navigation, h, t);
  };
  v.add_ContentLoading = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_content, h, t);
  };
  v.add_NavigationCompleted = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_completed, h, t);
  };
  v.add_WebMessageReceived = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_message, h, t);
  };
  v.add_NewWindowRequested = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_new_window, h, t);
  };
  v.add_PermissionRequested = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_permission, h, t);
  };
  v.add_ProcessFailed = [](auto* p, auto* h, EventRegistrationToken* t) -> HRESULT {
    return add_handler(self<View>(p)->on_failure, h, t);
  };
  return v;
}();

// ---- controller and environment ----------------------------------------------------------------

struct Controller : Object {
  // Owned: the reference made with the view passes to the controller, and is given back by Close
  // or by the destructor.
  View* view = nullptr;
  bool visible = false;
  ~Controller() {
    // For a controller released without Close: the view ends in the same way, but "controller
    // closed" is not recorded. After Close the pointer is null and nothing is left to do.
    if (view) {
      view->drop_handlers();
      view->closed = true;
      if (current == view) current = nullptr;
      release(view);
    }
  }
};

ICoreWebView2ControllerVtbl controller_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2ControllerVtbl>();
  v.get_IsVisible = [](auto* p, BOOL* out) -> HRESULT {
    *out = self<Controller>(p)->visible;
    return S_OK;
  };
  v.put_IsVisible = [](auto* p, BOOL visible) -> HRESULT {
    self<Controller>(p)->visible = visible;
    record(std::string("visible ") + (visible ? "1" : "0"));
    return S_OK;
  };
  v.put_Bounds = [](auto*, RECT) -> HRESULT { return S_OK; };
  v.NotifyParentWindowPositionChanged = [](auto*) -> HRESULT {
    record("parent moved");
    return S_OK;
  };
  v.MoveFocus = [](auto*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT { return S_OK; };
  v.get_CoreWebView2 = [](auto* p, ICoreWebView2** out) -> HRESULT {
    auto* c = self<Controller>(p);
    // After Close there is no view to give out.
    if (!c->view) return E_UNEXPECTED;
    add_ref(c->view);
    *out = c->view->com();
    return S_OK;
  };
  v.Close = [](auto* p) -> HRESULT {
    auto* c = self<Controller>(p);
    // Closing again is allowed, and is recorded only the first time.
    if (!c->view) return S_OK;
    record("controller closed");
    // Detached first: dropping the handlers can run the program's code, which then finds the
    // controller already closed.
    View* view = std::exchange(c->view, nullptr);
    view->drop_handlers();
    view->closed = true;
    if (current == view) current = nullptr;
    release(view);
    return S_OK;
  };
  return v;
}();

// Numbers the record's lines, so a test can tell a web view made again from the first one.
int controllers_made = 0;
// Read once, when the library is loaded; changing the variable later has no effect, unlike the
// flags that are read at each call.
const bool old_runtime = flag(L"OMBREL_RUNTIME_DOUBLE_OLD");

ICoreWebView2EnvironmentVtbl environment_vtbl = [] {
  auto v = unknown_vtbl<ICoreWebView2EnvironmentVtbl>();
  v.CreateCoreWebView2Controller =
      [](auto*, HWND parent,
         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
    if (!done) return E_INVALIDARG;
    if (runtime_broken) {
      record("controller refused");
      auto held =
          std::make_shared<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(done);
      // The refusal arrives through the handler while the call itself returns S_OK, so the program
      // has to deal with it there.
      later([held] { held->p->lpVtbl->Invoke(held->p, E_FAIL, nullptr); });
      return S_OK;
    }
    // A runtime that never finishes making the web view.
    if (flag(L"OMBREL_RUNTIME_DOUBLE_STALL")) {
      // The handler is neither called nor referenced, and no object is made.
      record("controller stalled");
      return S_OK;
    }
    // Both cases use the same vtable. For the older runtime the newer id is left out of the list,
    // so a query for it answers E_NOINTERFACE.
    auto* view = make<View>(
        &view_vtbl, old_runtime
                        ? std::vector<const IID*>{&IID_ICoreWebView2}
                        : std::vector<const IID*>{&IID_ICoreWebView2, &IID_ICoreWebView2_22});
    view->parent = parent;
    view->source = L"about:blank";
    auto* controller = make<Controller>(&controller_vtbl, {&IID_ICoreWebView2Controller});
    controller->view = view;
    // From here on events go to this view, even before the program has been given its controller.
    // An older view that is still open gets no more of them.
    current = view;
    record("controller made " + std::to_string(++controllers_made));
    auto held =
        std::make_shared<Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>>(done);
    later([held, controller] {
      held->p->lpVtbl->Invoke(
          held->p, S_OK,
          reinterpret_cast<ICoreWebView2Controller*>(static_cast<Object*>(controller)));
      // The task owned the controller for the length of the call. If the handler did not take a
      // reference, this destroys the controller and closes its view.
      release(controller);
    });
    return S_OK;
  };
  v.CreateWebResourceResponse = [](auto*, IStream* content, int status, LPCWSTR reason,
                                   LPCWSTR headers,
                                   ICoreWebView2WebResourceResponse** out) -> HRESULT {
    auto* r = make<Response>(&response_vtbl, {&IID_ICoreWebView2WebResourceResponse});
    r->content = content;
    // Balanced in ~Response; the program may release its own reference right after this call.
    if (content) content->lpVtbl->AddRef(content);
    r->status = status;
    r->reason = narrow(reason);
    r->headers = narrow(headers);
    *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(static_cast<Object*>(r));
    return S_OK;
  };
  return v;
}();

// ---- events from the test ----------------------------------------------------------------------

bool matches(const wchar_t* pattern, const wchar_t* text) {
  // A star either matches nothing more or takes one character and is tried again: for "a*c" and
  // "abbc" it takes both b's and then lets "c" match "c". Other characters, "?" among them, stand
  // for themselves, and both strings must end together.
  if (*pattern == 0) return *text == 0;
  if (*pattern == L'*') return matches(pattern + 1, text) || (*text && matches(pattern, text + 1));
  return *text && towlower(*pattern) == towlower(*text) && matches(pattern + 1, text + 1);
}

void request_event(View* v, const std::string& head, std::string rest) {
  std::istringstream words(head);
  std::string kind_name, method, uri;
  words >> kind_name >> method >> uri;
  const auto kind =
      kind_name == "service_worker"  ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
      : kind_name == "shared_worker" ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER
                                     : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  auto* request = make<Request>(&request_vtbl, {&IID_ICoreWebView2WebResourceRequest});
  request->uri = uri;
  request->method = method;
  // The first blank line ends the headers: in "A: 1\nB: 2\n\nhi" it is found at 9, the headers are
  // the 9 characters before it and the body starts at 11. Without one everything is headers. A
  // body without headers needs rest to begin with the blank line itself.
  const std::size_t blank = rest.find("\n\n");
  request->has_content = blank != std::string::npos;
  if (request->has_content) request->content = rest.substr(blank + 2);
  std::istringstream lines(rest.substr(0, blank));
  for (std::string line; std::getline(lines, line);) {
    // A line without ": " is left out.
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos)
      request->headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  bool filtered = false;
  const std::wstring wide = widen(uri);
  for (const auto& f : v->filters)
    filtered = filtered || ((f.kinds & kind) && matches(f.pattern.c_str(), wide.c_str()));
  // No filter asked for this request, so the program hears nothing of it. The request was not
  // handed to any arguments yet and is released here.
  if (!filtered) {
    record("request " + kind_name + " " + uri + " went to the network");
    release(request);
    return;
  }
  auto* args =
      make<ResourceArgs>(&resource_args_vtbl, {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                               &IID_ICoreWebView2WebResourceRequestedEventArgs2});
  args->request = request;
  args->kind = kind;
  // Runs at the end of fire(), or later when a deferral completes; the deferral's reference keeps
  // args alive until then. The pointer is captured without a count, as a counted one would make
  // the arguments hold themselves.
  args->finish = [args, kind_name, uri] {
    record("response " + kind_name + " " + uri + " " +
           (args->response ? args->response->describe() : "none"));
  };
  fire(v->on_request, v->com(),
       reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(static_cast<Object*>(args)));
  release(args);
}

void handle_event(std::string text) {
  for (std::size_t at; (at = text.find("@KEY@")) != std::string::npos;)
    text.replace(at, 5, invocation_key());
  // The first line carries the verb and its words; what follows the first newline stays as it is,
  // further newlines included. Missing words leave a or b empty.
  const std::size_t newline = text.find('\n');
  const std::string head = text.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  std::istringstream words(head);
  std::string verb, a, b;
  words >> verb >> a >> b;
  // The runtime's own state: there may be no web view at the time.
  if (verb == "break" || verb == "mend") {
    runtime_broken = verb == "break";
    record("runtime " + verb);
    return;
  }
  View* v = current;
  if (!v) {
    // Recorded, so that a test sees an event that came before a view was made or after it closed.
    record("no web view for " + verb);
    return;
  }
  if (verb == "navigate") {
    navigate(v, a, "page");
  } else if (verb == "message") {
    auto* args =
        make<MessageArgs>(&message_args_vtbl, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = a;
    args->text = rest;
    fire(v->on_message, v->com(),
         reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(static_cast<Object*>(args)));
    release(args);
  } else if (verb == "request") {
    // Cuts off the verb and the space after it, leaving "<kind> <method> <uri>"; the head must
    // therefore go on after the verb.
    request_event(v, head.substr(verb.size() + 1), rest);
  } else if (verb == "popup") {
    auto* args =
        make<NewWindowArgs>(&new_window_args_vtbl, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = a;
    args->user = b == "user";
    // The outcome is recorded when the event finishes, so an answer given through a deferral is
    // included.
    args->finish = [args] {
      record("popup " + args->uri +
             (args->handled || args->new_window ? " handled" : " opened a window"));
    };
    fire(v->on_new_window, v->com(),
         reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(static_cast<Object*>(args)));
    release(args);
  } else if (verb == "permission") {
    auto* args = make<PermissionArgs>(&permission_args_vtbl,
                                      {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                       &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                       &IID_ICoreWebView2PermissionRequestedEventArgs3});
    args->kind_name = a;
    args->uri = b;
    // A name that is not listed here becomes a clipboard request.
    args->kind = a == "camera"          ? COREWEBVIEW2_PERMISSION_KIND_CAMERA
                 : a == "microphone"    ? COREWEBVIEW2_PERMISSION_KIND_MICROPHONE
                 : a == "geolocation"   ? COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION
                 : a == "notifications" ? COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
                                        : COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ;
    // Recorded at the end of the event or of its deferral: the state the program chose, or the
    // runtime's prompt if it left the default, and whether the choice would be kept.
    args->finish = [args] {
      const char* state = args->state == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                          : args->state == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                              : "runtime's prompt";
      record("permission " + args->kind_name + " " + args->uri + " " + state +
             (args->saves ? " saved in profile" : " for this run"));
    };
    fire(v->on_permission, v->com(),
         reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(static_cast<Object*>(args)));
    release(args);
  } else if (verb == "fail") {
    auto* args = make<FailureArgs>(&failure_args_vtbl, {&IID_ICoreWebView2ProcessFailedEventArgs});
    // Words other than "render" and "unresponsive" mean the browser process.
    args->kind = a == "render" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                 : a == "unresponsive"
                     ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                     : COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    // Set before the handlers are called, so that a script they run to see whether the page still
    // answers already waits.
    if (a == "unresponsive") page_stuck = true;
    record("process failed " + a);
    fire(v->on_failure, v->com(),
         reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(static_cast<Object*>(args)));
    release(args);
  } else if (verb == "respond") {
    // Cleared before the waiting completions run, so a script started from one of them is answered
    // in the normal way. The list is emptied first for the same reason: the loop goes over its own
    // copy.
    page_stuck = false;
    // At once: the program has heard the page answer before the next event reaches it.
    for (auto& complete : std::exchange(stuck_scripts, {})) complete();
    record("page answers");
  } else if (verb == "window") {
    if (a == "move") {
      // Moves the real window, so the program's window procedure takes part as it would for a
      // user: from (100, 100) it goes to (140, 130). The zero size is ignored because of
      // SWP_NOSIZE.
      RECT at{};
      GetWindowRect(v->parent, &at);
      SetWindowPos(v->parent, nullptr, at.left + 40, at.top + 30, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return;
    }
    const int how = a == "hide"       ? SW_HIDE
                    : a == "show"     ? SW_SHOW
                    : a == "minimize" ? SW_MINIMIZE
                                      : SW_RESTORE;
    // Acts on the program's window and not on the web view; a word that is not listed restores it.
    ShowWindow(v->parent, how);
  } else {
    record("unknown event " + verb);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // Answering with a version is how the loader says that a runtime is installed. The caller frees
  // the string.
  if (!version) return E_POINTER;
  *version = co_string(L"0.0.0.0 runtime double");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_INVALIDARG;
  // Must come before later(), which posts to this window. The calling thread becomes the one whose
  // message loop delivers the completions and events.
  open_events_window();
  auto* environment = make<Object>(&environment_vtbl, {&IID_ICoreWebView2Environment});
  record("environment made");
  auto held =
      std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(done);
  later([held, environment] {
    held->p->lpVtbl->Invoke(held->p, S_OK,
                            reinterpret_cast<ICoreWebView2Environment*>(environment));
    // Gives up the double's own reference after the handler has returned; the environment lives on
    // only if the program took one.
    release(environment);
  });
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // At exit: what the program still holds of ours, and we of its.
  if (reason == DLL_PROCESS_DETACH) {
    // Both numbers are 0 when the program released everything it was given and its handlers were
    // given back too.
    record("at exit: " + std::to_string(live_objects) + " objects alive, " +
           std::to_string(held_handlers) + " handlers held");
    for (Object* o : alive_set()) {
      wchar_t iid[64];
      // The first id names the object in the report, so an object must be made with at least one.
      StringFromGUID2(*o->iids.front(), iid, 64);
      record("  alive " + narrow(iid) + " refs " + std::to_string(o->refs));
    }
  }
  return TRUE;
}
