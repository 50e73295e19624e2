/*
 * Covers the tray icons and the ways a hidden main window comes back: the tray menu, a second
 * start of the program, and closing, which hides instead of destroying. The handlers find the
 * window through the window system by its label, and the fake window records each request in
 * order, even one told to fail. The tests therefore compare whole call lists, and a counter stands
 * in for quitting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "src/lib/tray.h"

namespace ombrel::app {
namespace {

using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;
using Calls = std::vector<std::string>;

struct TrayFixture : ::testing::Test {
  TrayFixture() {
    // The label has to be "main", or the handlers under test would not find this window.
    platform::WindowOptions options;
    options.label = "main";
    window = static_cast<FakeWindow*>(*windows.create(options, {}));
  }
  FakeWindowSystem windows;
  FakeWindow* window = nullptr;
  int quits = 0;
  // Captures the fixture, so the counter it raises is the one the tests read.
  QuitRequest quit = [this] { ++quits; };
};

struct MenuCase {
  const char* id;
  Calls window_calls;
  int quits;
};

class TrayMenuTest : public TrayFixture, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(TrayMenuTest, HandlesItemById) {
  on_tray_menu(windows, quit, GetParam().id);
  EXPECT_EQ(window->calls, GetParam().window_calls);
  EXPECT_EQ(quits, GetParam().quits);
}

// Ids are matched exactly: another letter case or a trailing space does nothing, neither showing
// the window nor quitting.
INSTANTIATE_TEST_SUITE_P(Items, TrayMenuTest,
                         ::testing::Values(MenuCase{"show", {"show", "focus"}, 0},
                                           MenuCase{"quit", {}, 1}, MenuCase{"Show", {}, 0},
                                           MenuCase{"QUIT", {}, 0}, MenuCase{"", {}, 0},
                                           MenuCase{"show ", {}, 0}));

TEST_F(TrayFixture, ShowBringsAHiddenWindowBackWithoutRestoringIt) {
  ASSERT_TRUE(window->hide());
  // Drops the recorded hide, so the list below holds only what the menu item caused.
  window->calls.clear();
  on_tray_menu(windows, quit, "show");
  EXPECT_TRUE(window->visible());
  // No unminimize here, unlike a second start, which does ask for it.
  EXPECT_EQ(window->calls, (Calls{"show", "focus"}));
}

TEST_F(TrayFixture, FailedRequestsAreIgnoredAndTheNextStepRuns) {
  // Requests now report failure but are still recorded, so the list shows that a failed step does
  // not stop the next one.
  window->fail_requests = true;
  on_tray_menu(windows, quit, "show");
  on_second_start(windows, {"ombrel://x"}, "/tmp");
  EXPECT_EQ(window->calls, (Calls{"show", "focus", "unminimize", "show", "focus"}));
}

TEST_F(TrayFixture, SecondStartRestoresShowsAndFocusesInOrder) {
  on_second_start(windows, {"a", "b"}, "/somewhere");
  EXPECT_EQ(window->calls, (Calls{"unminimize", "show", "focus"}));
}

TEST(TrayWithoutWindow, ShowAndSecondStartDoNothing) {
  FakeWindowSystem windows;
  int quits = 0;
  on_tray_menu(
      windows, [&] { ++quits; }, "show");
  // Empty arguments and no window: the call must neither crash nor create a window.
  on_second_start(windows, {}, "");
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(windows.windows.empty());
}

TEST_F(TrayFixture, CloseRequestHidesAndIsVetoedEvenWhenHidingFails) {
  windows.set_close_hook(close_to_tray);
  EXPECT_FALSE(windows.request_close("main"));
  EXPECT_FALSE(window->visible());
  window->fail_requests = true;
  // Still vetoed when hiding fails; letting the close through would destroy the window the tray
  // needs to show again.
  EXPECT_FALSE(windows.request_close("main"));
  EXPECT_EQ(window->calls, (Calls{"hide", "hide"}));
}

TEST(TrayIcons, DeclaredAndSetupIconsCarryTheirOwnSettings) {
  platform::fake::FakeTrayHost host;
  FakeWindowSystem windows;
  // Two pixels of four bytes each, hence the eight bytes.
  const auto tray = platform::RgbaImage::owning(2, 1, std::vector<std::uint8_t>(8, 1));
  const auto icon = platform::RgbaImage::owning(1, 1, {9, 9, 9, 255});
  ASSERT_TRUE(create_declared_tray(host, tray));
  ASSERT_TRUE(create_setup_tray(host, windows, icon, [] {}));
  ASSERT_EQ(host.created.size(), 2u);

  const auto& declared = host.created[0];
  EXPECT_EQ(declared.id, "main");
  EXPECT_EQ(declared.tooltip, "Ombrel");
  EXPECT_TRUE(declared.menu.empty());
  // The icon shares the caller's pixels.
  EXPECT_EQ(declared.image.rgba.data(), tray.rgba.data());

  const auto& setup = host.created[1];
  // Both icons carry the same id, so the id alone cannot tell them apart.
  EXPECT_EQ(setup.id, "main");
  EXPECT_FALSE(setup.tooltip);
  EXPECT_TRUE(setup.menu_on_left_click);
  ASSERT_EQ(setup.menu.size(), 2u);
  EXPECT_EQ(setup.menu[0].id, "show");
  EXPECT_EQ(setup.menu[0].text, "Ombrel 열기");
  EXPECT_EQ(setup.menu[1].id, "quit");
  EXPECT_EQ(setup.menu[1].text, "종료");
  EXPECT_TRUE(setup.menu[0].enabled && setup.menu[1].enabled);
  EXPECT_EQ(setup.image.rgba.data(), icon.rgba.data());
}

TEST(TrayIcons, MissingWindowIconOrHostFailureIsAnError) {
  platform::fake::FakeTrayHost host;
  FakeWindowSystem windows;
  // The host is not yet set to fail, so this error comes from the missing image alone.
  EXPECT_FALSE(create_setup_tray(host, windows, {}, [] {}));
  host.fail_create = "no menu";
  auto r = create_setup_tray(host, windows, platform::RgbaImage::owning(1, 1, {0, 0, 0, 0}), [] {});
  ASSERT_FALSE(r);
  // The host's own text is passed on unchanged.
  EXPECT_EQ(r.error(), "no menu");
}

}  // namespace
}  // namespace ombrel::app
