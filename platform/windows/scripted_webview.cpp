// Test builds: a stand-in for WebView2, which Wine cannot run. It draws the page's address in
// the window, keeps the shell's hooks, and lets a test act as the page through WM_COPYDATA:
//   1 "<url>"      a top-level navigation the page starts
//   2 "<json>"     a message the page posts (transport 2)
//   3 request      an ipc or asset request: "METHOD url\nName: value\n...\n\nbody"
// "@KEY@" in 2 and 3 becomes this run's invocation key, read from the bridge script, so that
// the test never sees it. Everything the shell does to the page is appended to a log file, one
// line per event.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "platform/windows/desktop.h"
#include "platform/windows/scheme_address.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// Registered once per process by ScriptedView::open; every scripted page window is a child window
// of this class.
constexpr wchar_t kPageClass[] = L"app.ombrel.desktop-scripted-page";

// Appends one line per event to the test's log file. The file is opened and closed for each line,
// so a test can read finished lines while the program still runs; the lock keeps lines from
// different threads whole.
class Log {
 public:
  explicit Log(std::wstring path) : path_(std::move(path)) {}
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::ofstream out(std::filesystem::path(path_), std::ios::app | std::ios::binary);
    // An event must stay on one line, so line breaks inside a script or body become spaces:
    // "a\r\nb" is written as "a", two spaces, "b".
    std::string flat(text);
    for (char& c : flat) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    out << flat << '\n';
  }

 private:
  std::wstring path_;
  std::mutex mutex_;
};

// Takes the text between `"key":"` and the next quote in the first script that holds both:
// `{"key":"abc"}` gives abc. A script with the field but no closing quote is passed over; no match
// gives an empty string.
std::string invocation_key(const std::vector<std::string>& scripts) {
  constexpr std::string_view kField = "\"key\":\"";
  for (const auto& s : scripts) {
    const std::size_t at = s.find(kField);
    if (at == std::string::npos) continue;
    const std::size_t start = at + kField.size();
    const std::size_t end = s.find('"', start);
    if (end != std::string::npos) return s.substr(start, end - start);
  }
  return {};
}

// Replaces every "@KEY@", searching again from the start after each one. With an empty key the
// marker is simply removed.
std::string replace_key(std::string text, const std::string& key) {
  for (std::size_t at; (at = text.find("@KEY@")) != std::string::npos;) {
    text.replace(at, 5, key);
  }
  return text;
}

// What the backend, its views and the pending answers hold in common. They share ownership, so an
// answer that comes after its view is gone can still write to the log.
struct Shared {
  Shared(Win32EventLoop& loop, std::wstring log_path) : loop(loop), log(std::move(log_path)) {}
  Win32EventLoop& loop;
  Log log;
  std::map<std::string, SchemeHandler> schemes;
};

// One scripted page: a child window whose procedure turns WM_COPYDATA into the navigations,
// messages and requests a real page would make. The window keeps a raw pointer to this object, so
// the object must not move, and its destructor destroys the window.
class ScriptedView : public HostedWebView {
 public:
  // `key_` is read from `options_`, not from the moved parameter, so `options_` must stay declared
  // before `key_`.
  ScriptedView(std::shared_ptr<Shared> shared, std::string window_label, WebViewOptions options)
      : shared_(std::move(shared)),
        window_label_(std::move(window_label)),
        options_(std::move(options)),
        key_(invocation_key(options_.document_start_scripts)) {}
  ~ScriptedView() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // Call once, before set_bounds or take_focus, which use the window made here. On failure the
  // view has no window and can only be destroyed.
  std::expected<void, std::string> open(HWND parent) {
    // The class is registered on the first call only, and that result, failure included, holds for
    // the rest of the process.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hbrBackground = CreateSolidBrush(RGB(0xFA, 0xF8, 0xF2));
      wc.lpszClassName = kPageClass;
      return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return std::unexpected("cannot register the page's window class");
    hwnd_ = CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return std::unexpected("cannot create the page's window");
    // Messages sent during CreateWindowExW arrive before this pointer is set; proc gives them the
    // default handling.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    shared_->log.line("scripts " + std::to_string(options_.document_start_scripts.size()) +
                      (key_.empty() ? " without" : " with") + " key");
    return {};
  }

  const std::string& do_label() const override { return options_.label; }
  // A load by the shell takes the same path as a navigation by the page, so the log shows "load"
  // first and then whether the address was admitted.
  void do_load(std::string_view url) override {
    shared_->log.line("load " + std::string(url));
    navigate(std::string(url));
  }
  // The script is only logged; nothing runs it.
  void do_evaluate(std::string_view script) override {
    shared_->log.line("evaluate " + std::string(script));
  }
  std::string do_url() const override { return url_; }
  // Turns edges into a position and size: left 0, top 40, right 800, bottom 600 gives an 800 by
  // 560 window at (0, 40). The window has no size until this is called.
  void set_bounds(const RECT& client) override {
    MoveWindow(hwnd_, client.left, client.top, client.right - client.left,
               client.bottom - client.top, TRUE);
  }
  void take_focus() override { SetFocus(hwnd_); }

 private:
  // follow_navigation decides with the shell's options. A refused address changes nothing but the
  // log; an admitted one is stored before on_page_committed runs, so a hook that asks for the URL
  // gets the new one.
  void navigate(const std::string& url) {
    const bool admitted = follow_navigation(options_, url);
    shared_->log.line("navigation " + url + (admitted ? " admitted" : " refused"));
    if (!admitted) return;
    url_ = url;
    if (options_.on_page_committed) options_.on_page_committed();
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  void request(const std::string& text) {
    // "METHOD url" line, header lines, an empty line, the body.
    const std::size_t head_end = text.find("\n\n");
    const std::string head = text.substr(0, head_end);
    SchemeRequest req;
    if (head_end != std::string::npos) {
      const std::string body = text.substr(head_end + 2);
      // An oversized body is left out but the request still goes on, flagged, so that the handler
      // decides the answer.
      if (body.size() > kMaxSchemeBodyBytes) {
        req.body_too_large = true;
      } else {
        req.body.assign(body.begin(), body.end());
      }
    }
    std::size_t line_end = head.find('\n');
    const std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    const std::string url = first.substr(first.find(' ') + 1);
    while (line_end != std::string::npos) {
      const std::size_t next = head.find('\n', line_end + 1);
      // On the last line `next` is npos; the count is then huge and substr stops at the end of the
      // head. Lines without a colon are skipped, and only the first colon splits, so a value may
      // hold an address.
      const std::string line = head.substr(line_end + 1, next - line_end - 1);
      if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        req.headers.items.emplace_back(line.substr(0, colon),
                                       line.substr(line.find_first_not_of(' ', colon + 1)));
      }
      line_end = next;
    }
    auto target = win::scheme_address(url, shared_->schemes);
    if (!target) {
      shared_->log.line("response none (not a scheme of the shell) " + url);
      return;
    }
    // The lookup cannot miss: scheme_address only returns a scheme that it found in this same
    // table.
    auto handler = shared_->schemes.find(target->scheme);
    req.url = std::move(target->url);
    // The Origin header, when given, stands for the calling page, which lets a test pose as
    // another origin; otherwise the current address is used.
    std::string page_url(req.headers.get("Origin").value_or(""));
    if (page_url.empty()) page_url = url_;
    // Logs the answer, or, like WebView2's side, that the request was dropped unanswered.
    struct Answer {
      std::shared_ptr<Shared> shared;
      bool done = false;
      ~Answer() {
        if (!done) shared->log.line("response dropped");
      }
    };
    // The callback holds this object. When its last copy goes without an answer, the destructor
    // logs the drop.
    auto answer = std::make_shared<Answer>();
    answer->shared = shared_;
    handler->second(
        {window_label_, options_.label, page_url}, std::move(req),
        [answer](SchemeResponse response) {
          // Only the first answer counts; a later one is ignored.
          if (std::exchange(answer->done, true)) return;
          std::string outcome;
          // The log line is the status, the value of the last header whose name ends in "Outcome"
          // ("-" when there is none or it is empty), and the body: "response 200 - hello".
          for (const auto& [name, value] : response.headers.items) {
            if (name.ends_with("Outcome")) outcome = value;
          }
          answer->shared->log.line("response " + std::to_string(response.status) + " " +
                                   (outcome.empty() ? "-" : outcome) + " " +
                                   std::string(response.body.begin(), response.body.end()));
        });
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ScriptedView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // The sender's buffer is valid only while the message is handled, so the text is copied; its
      // length comes from cbData and needs no terminating zero.
      std::string text(static_cast<const char*>(data->lpData), data->cbData);
      switch (data->dwData) {
        case 1:
          // TRUE means that the message was understood, not that the address was admitted; the log
          // tells that.
          self->navigate(text);
          return TRUE;
        case 2:
          if (self->options_.on_message) {
            self->options_.on_message({self->window_label_, self->options_.label, self->url_},
                                      replace_key(std::move(text), self->key_));
          }
          return TRUE;
        case 3:
          self->request(replace_key(std::move(text), self->key_));
          return TRUE;
        default:
          return FALSE;
      }
    }
    if (self && message == WM_PAINT) {
      // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      RECT area;
      GetClientRect(hwnd, &area);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(0x2A, 0x3B, 0x2E));
      const std::wstring text = L"Ombrel (scripted page)\n" + win::widen(self->url_);
      DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_WORDBREAK);
      EndPaint(hwnd, &paint);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::shared_ptr<Shared> shared_;
  std::string window_label_;
  WebViewOptions options_;
  std::string key_;
  // The last admitted address; empty until the first one.
  std::string url_;
  HWND hwnd_ = nullptr;
};

class ScriptedBackend : public WebViewBackend {
 public:
  ScriptedBackend(Win32EventLoop& loop, std::wstring log_path)
      : shared_(std::make_shared<Shared>(loop, std::move(log_path))) {}

  // Only the schemes are kept. Views look them up at each request through the shared state, so
  // this must run before a page makes one.
  std::expected<void, std::string> configure(WebContextOptions options) override {
    shared_->schemes = std::move(options.schemes);
    return {};
  }
  std::expected<std::unique_ptr<HostedWebView>, std::string> create(
      HWND parent, const std::string& window_label, WebViewOptions options) override {
    // Whether the window was already on screen before its page existed, and (OMBREL_PAGE_FAIL)
    // a page that cannot be made, as when the WebView2 Runtime is missing.
    RECT at{};
    // Logged before the failure check below, so a run with a failing page still records the
    // window's state. Both rectangles are left, top, right, bottom in screen coordinates, not
    // sizes.
    GetWindowRect(parent, &at);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST), &monitor);
    const auto rect = [](const RECT& r) {
      return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
             " " + std::to_string(r.bottom);
    };
    shared_->log.line(std::string("page made in a ") +
                      (IsWindowVisible(parent) ? "visible" : "hidden") + " window at " + rect(at) +
                      " in work area " + rect(monitor.rcWork));
    // The variable's text becomes the error message.
    if (const wchar_t* failure = _wgetenv(L"OMBREL_PAGE_FAIL")) {
      return std::unexpected(win::narrow(failure));
    }
    auto view = std::make_unique<ScriptedView>(shared_, window_label, std::move(options));
    if (auto opened = view->open(parent); !opened) return std::unexpected(opened.error());
    return view;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

// The backend keeps a reference to `loop`, which must outlive it and its views.
std::unique_ptr<WebViewBackend> make_scripted_webview_backend(Win32EventLoop& loop,
                                                              std::wstring log_path) {
  return std::make_unique<ScriptedBackend>(loop, std::move(log_path));
}

}  // namespace ombrel::platform
