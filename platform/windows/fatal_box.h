// A start-up failure the user sees: a windowed program started from the Start menu, Explorer
// or a link has no console, so the fatal text also goes into a message box.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform {

// Where the WebView2 Runtime is offered to those who lack it.
inline constexpr wchar_t kWebView2DownloadPage[] =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Test builds: the box is written to `log_path` (UTF-8) instead of shown, and answered with
// `answer_yes`; the page that a Yes would open is written there too.
struct FatalBoxProbe {
  std::wstring log_path;
  bool answer_yes = false;
};

// Whether `text` says that the WebView2 Runtime is missing.
bool names_missing_runtime(std::string_view text);

// Shows `text` (the exact fatal message) and waits for the user. When the runtime is missing,
// the box asks whether to open its download page, and a Yes opens it through the shell.
void show_fatal_box(std::string_view text, const std::optional<FatalBoxProbe>& probe = {});

}  // namespace ombrel::platform
