// The page's window, web view and window-state commands with arbitrary arguments, over two
// fake windows. Input: the command's name, a newline, and its arguments as JSON text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fake/desktop.h"
#include "services/window_state/window_state.h"
#include "src/lib/window_commands.h"

using namespace ombrel;

namespace {

// Runs one command per input against windows and a store that are built on the first input and
// then shared, so changes made by one input can carry over to the next. The name is looked up in
// the three tables, and a handler that is found must answer before it returns.
struct Fixture {
  platform::fake::FakeWindowSystem windows;
  std::shared_ptr<services::window_state::WindowStateStore> store;
  runtime::CommandTable tables[3];

  Fixture() {
    for (const char* label : {"main", "second"}) {
      platform::WindowOptions o;
      o.label = label;
      (void)windows.create(o, {});
      // back() is the window just created, so this has to follow its create call. The second
      // screen starts at x 1920, where the first ends, and at a negative y.
      windows.windows.back()->geometry.screens = {{"left", {0, 0}, {1920, 1080}, 1},
                                                  {"right", {1920, -200}, {2560, 1440}, 1.5}};
    }
    // Saving writes nowhere.
    store = std::make_shared<services::window_state::WindowStateStore>(
        services::window_state::StoreFiles{[] { return std::filesystem::path("/nonexistent"); },
                                           [](const std::filesystem::path&, std::string_view)
                                               -> std::expected<void, std::string> { return {}; }});
    tables[0] = app::window_commands(windows);
    tables[1] = app::webview_commands(windows, false);
    tables[2] = store->commands(windows);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture;  // never freed: kept for every input
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string name(text.substr(0, newline));
  runtime::CommandCall call;
  call.window_label = "main";
  // With false as the last argument, bad or empty JSON gives a discarded value instead of an
  // exception, and the input is dropped below.
  call.payload = runtime::Json::parse(text.substr(newline + 1), nullptr, false);
  if (std::get<runtime::Json>(call.payload).is_discarded()) return 0;
  for (auto& table : fixture->tables) {
    auto it = table.find(name);
    if (it == table.end()) continue;
    bool answered = false;
    it->second(call, [&](runtime::CommandReply) { answered = true; });
    // An unknown name never gets here; a handler that kept its responder for later would trap.
    if (!answered) __builtin_trap();
  }
  return 0;
}
