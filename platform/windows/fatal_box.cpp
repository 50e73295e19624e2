#include "platform/windows/fatal_box.h"

#include <windows.h>
// windows.h first: the headers below build on it.
#include <shellapi.h>

#include <filesystem>
#include <fstream>

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

constexpr wchar_t kCaption[] = L"Ombrel";
constexpr char kOfferPage[] = "WebView2 런타임 내려받기 페이지를 지금 여시겠습니까?";

}  // namespace

bool names_missing_runtime(std::string_view text) {
  // The match is on exact wording, case included: whoever changes that phrase in the error text
  // must change it here, or the box falls back to a plain OK.
  return text.find("WebView2 Runtime is not installed") != std::string_view::npos;
}

void show_fatal_box(std::string_view text, const std::optional<FatalBoxProbe>& probe) {
  const bool offer = names_missing_runtime(text);
  std::string body(text);
  if (offer) body += std::string("\n\n") + kOfferPage;
  const UINT style = (offer ? MB_YESNO : MB_OK) | MB_ICONERROR | MB_SETFOREGROUND;
  if (probe) {
    std::ofstream log(std::filesystem::path(probe->log_path), std::ios::binary | std::ios::app);
    log << "box " << (offer ? "yes/no" : "ok") << "\n" << body << "\n";
    if (offer && probe->answer_yes) log << "open " << win::narrow(kWebView2DownloadPage) << "\n";
    return;
  }
  const int answer = MessageBoxW(nullptr, win::widen(body).c_str(), kCaption, style);
  if (offer && answer == IDYES) {
    ShellExecuteW(nullptr, L"open", kWebView2DownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
  }
}

}  // namespace ombrel::platform
