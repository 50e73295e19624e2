/*
 * Runs the window state store against fake windows and a real folder under the temp directory. A
 * typical test writes or saves a state file, loads it into a new store, hands over a created
 * window and compares the operations the fake recorded. Frame events fired by hand then change the
 * store's cache, and save() writes the cache and the windows' current state back to the file.
 * load() has to come before window_created(), because the restore works from what was loaded.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/fake/desktop.h"
#include "platform/files.h"
#include "services/window_state/window_state.h"

namespace ombrel::services::window_state {
namespace {

using platform::FrameEvent;
using platform::fake::FakeFrame;
using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;
namespace fs = std::filesystem;

// The folder name holds the test's name, so tests running at the same time don't share a state
// file. SetUp clears leftovers but creates nothing, so a save in a fresh test also shows that the
// store makes its own folder.
struct StoreFixture : ::testing::Test {
  fs::path dir = fs::temp_directory_path() /
                 ("ombrel-ws-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path folder = dir / "app.ombrel.desktop";
  FakeWindowSystem windows;

  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Each call gives a store with an empty cache over the same folder, which is how the tests play
  // the next start of the program. The folder callback holds `this`, so a store must not be used
  // after its fixture is gone.
  std::shared_ptr<WindowStateStore> make_store() {
    return std::make_shared<WindowStateStore>(StoreFiles{
        [this]() -> std::expected<fs::path, std::string> { return folder; },
        [](const fs::path& p, std::string_view c) { return platform::replace_file(p, c); }});
  }
  // Writes past the store, as if an earlier run had left the file. The text need not be valid.
  void write_file(const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / kFileName) << text;
  }
  std::string file() {
    std::ifstream in(folder / kFileName);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Returns a reference to the newest window. It stays usable until `windows.windows` is cleared.
  FakeWindow& window(const std::string& label = "main") {
    platform::WindowOptions o;
    o.label = label;
    windows.create(o, {});
    return *windows.windows.back();
  }
  // Relies on the command answering before it returns: the callback writes into a local. A command
  // that answered later would leave the default reply here and write to a dead variable.
  runtime::CommandReply call(runtime::CommandTable& table, const std::string& command,
                             runtime::Json args) {
    runtime::CommandCall c;
    c.command = command;
    c.payload = std::move(args);
    runtime::CommandReply reply;
    table.at(command)(c, [&](runtime::CommandReply r) { reply = std::move(r); });
    return reply;
  }
};

std::string body(const runtime::CommandReply& r) { return std::get<std::string>(r.body); }

TEST_F(StoreFixture, FirstStartKeepsTheCreatedGeometryAndQuitWritesIt) {
  auto store = make_store();
  store->load();
  FakeWindow& w = window();
  store->window_created(w);
  // Without a saved state the window stays as it was made and is only shown and focused.
  EXPECT_TRUE(w.geometry.ops.empty());  // nothing moved or resized
  EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "focus"}));
  ASSERT_TRUE(store->save(windows, {}));
  auto saved = read_geometry(file());
  ASSERT_TRUE(saved) << file();
  // The size and place are those of the fake window as created. The previous position is still 0,0
  // because no move has come in.
  EXPECT_EQ(saved->at("main"),
            (WindowGeometry{1180, 780, 50, 122, 0, 0, false, true, true, false}));
}

// Saved rectangles against the monitors of this run.
TEST_F(StoreFixture, RestoreTable) {
  struct Case {
    const char* what;
    WindowGeometry saved;
    std::vector<platform::Monitor> screens;
    std::vector<std::string> ops;
  };
  const std::vector<platform::Monitor> one{{"a", {0, 0}, {1920, 1080}, 1}};
  const std::vector<platform::Monitor> two{{"a", {0, 0}, {1920, 1080}, 1},
                                           {"b", {1920, 0}, {2560, 1440}, 1.5}};
  // A saved place is used when the window's top-left or bottom-right corner lies on a monitor. For
  // 800x600 at -700,-500 the bottom-right is 100,100, which is on it. At -800 it is 0,0, the first
  // pixel, and at -801 it is -1, which is off. The right edge is outside: x = 1920 is not on a
  // monitor 1920 wide. When no monitor matches, the move alone is left out and the size and flags
  // still apply.
  const Case cases[] = {
      {"on the monitor",
       {800, 600, 100, 50, 0, 0, false, true, true, false},
       one,
       {"decorated on", "move 100,50", "resize 800x600", "fullscreen off"}},
      {"on a monitor that is gone: no move",
       {800, 600, 2500, 100, 0, 0, false, true, true, true},
       one,
       {"decorated on", "resize 800x600", "fullscreen on"}},
      {"on the second monitor",
       {800, 600, 2500, 100, 0, 0, false, true, true, false},
       two,
       {"decorated on", "move 2500,100", "resize 800x600", "fullscreen off"}},
      {"top-left off every monitor, bottom-right on one",
       {800, 600, -700, -500, 0, 0, false, true, false, false},
       one,
       {"decorated off", "move -700,-500", "resize 800x600", "fullscreen off"}},
      {"bottom-right corner on the monitor's top-left pixel",
       {800, 600, -800, -600, 0, 0, false, true, true, false},
       one,
       {"decorated on", "move -800,-600", "resize 800x600", "fullscreen off"}},
      {"one pixel further: off",
       {800, 600, -801, -600, 0, 0, false, true, true, false},
       one,
       {"decorated on", "resize 800x600", "fullscreen off"}},
      {"left of the right edge only",
       {800, 600, 1920, 0, 0, 0, false, true, true, false},
       one,
       {"decorated on", "resize 800x600", "fullscreen off"}},
      {"maximized: placed at the previous position, then maximized",
       {800, 600, 0, 0, 300, 200, true, true, true, false},
       one,
       {"decorated on", "move 300,200", "resize 800x600", "maximize", "fullscreen off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(write_geometry({{"main", c.saved}}));
    auto store = make_store();
    store->load();
    FakeWindowSystem fresh;
    // No label is set here: the default one has to match the `main` entry in the file.
    platform::WindowOptions o;
    fresh.create(o, {});
    FakeWindow& w = *fresh.windows.back();
    // The monitors must be in place before window_created(), which compares the saved position
    // with them.
    w.geometry.screens = c.screens;
    store->window_created(w);
    EXPECT_EQ(w.geometry.ops, c.ops);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"show", "focus"}));
  }
}

// Wayland tells a window no position (GDK reads 0,0): none is saved from there, none is put
// back there, and what an X11 session saved survives a Wayland one.
TEST_F(StoreFixture, ADisplayThatTellsNoPositionSavesAndReplaysNone) {
  const std::vector<platform::Monitor> one{{"a", {0, 0}, {1920, 1080}, 1}};
  // Plays one run of the program: load, create, restore, optional use, save. It returns the
  // operations of the restore alone, so they are copied before `use` and save() can add to them.
  auto session = [&](bool tells_position, const std::function<void(FakeWindow&)>& use = {}) {
    auto store = make_store();
    store->load();
    FakeWindowSystem fresh;
    fresh.create(platform::WindowOptions{}, {});
    FakeWindow& w = *fresh.windows.back();
    w.geometry.screens = one;
    w.geometry.tells_position = tells_position;
    if (!tells_position) w.geometry.outer = {0, 0};
    store->window_created(w);
    const auto ops = w.geometry.ops;
    if (use) use(w);
    EXPECT_TRUE(store->save(fresh, {}));
    return ops;
  };
  auto saved = [&] { return read_geometry(file())->at("main"); };

  // A first start under Wayland, moved there: the size is kept, the position is nobody's.
  session(false, [](FakeWindow& w) {
    // The new size is set on the frame without a Resized event, so it reaches the file through
    // save(), which asks the window itself.
    w.geometry.inner = {1000, 700};
    w.geometry.fire({FrameEvent::Kind::Moved, {}, {0, 0}});
  });
  EXPECT_TRUE(saved().position_unknown);
  EXPECT_EQ(saved().width, 1000u);
  EXPECT_NE(file().find("\"position_unknown\": true"), std::string::npos);
  // The next X11 session leaves the window where it was created (centred): no move.
  EXPECT_EQ(session(true,
                    [](FakeWindow& w) {
                      // The frame's own position and the event have to agree: the event updates
                      // the cache, and save() reads the position again.
                      w.geometry.outer = {140, 90};
                      w.geometry.fire({FrameEvent::Kind::Moved, {}, {140, 90}});
                    }),
            (std::vector<std::string>{"decorated on", "resize 1000x700", "fullscreen off"}));
  // Moved there, it has a position again, and the file is the ten keys alone.
  EXPECT_FALSE(saved().position_unknown);
  EXPECT_EQ(file().find("position_unknown"), std::string::npos);
  EXPECT_EQ(saved().x, 140);
  // A Wayland session puts no position back and keeps the X11 one for the next X11 session.
  EXPECT_EQ(session(false),
            (std::vector<std::string>{"decorated on", "resize 1000x700", "fullscreen off"}));
  // The size was saved by a session that knew no position, but the older 140,90 stays valid, so
  // the marker must not come back.
  EXPECT_EQ(file().find("position_unknown"), std::string::npos);
  EXPECT_EQ(saved().x, 140);
  EXPECT_EQ(session(true), (std::vector<std::string>{"decorated on", "move 140,90",
                                                     "resize 1000x700", "fullscreen off"}));
}

// A window made hidden (a start at login) gets its saved place, size and maximized state back
// but is neither shown nor focused, whatever the file says; a shown one is, as before.
TEST_F(StoreFixture, AWindowMadeHiddenIsRestoredWithoutShowing) {
  write_file(write_geometry(
      {{"main", WindowGeometry{900, 700, 10, 20, 10, 20, true, true, true, false}}}));
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "made shown" : "made hidden");
    auto store = make_store();
    store->load();
    platform::WindowOptions o;
    o.shown = shown;
    // The fixture's window system is used for both rounds. Emptying it keeps the hidden window of
    // the first round out of the second.
    windows.windows.clear();
    windows.create(o, {});
    FakeWindow& w = *windows.windows.back();
    store->window_created(w);
    // The file says visible in both rounds, so a hidden window staying hidden shows that the way
    // it was made wins over the saved flag.
    EXPECT_EQ(w.visible(), shown);
    EXPECT_EQ(std::ranges::count(w.calls, "show"), shown ? 1 : 0);
    EXPECT_EQ(std::ranges::count(w.calls, "focus"), shown ? 1 : 0);
    // Size and maximized state are applied even while hidden, so the window is right when it is
    // opened later.
    EXPECT_EQ(w.geometry.inner, (platform::PhysicalSize{900, 700}));
    EXPECT_TRUE(w.geometry.maximized);
  }
}

// A login session that never opens its window ends: the saved state is what was restored, not
// what an unmapped window reports (not maximized, its default size); once shown, the window's
// own state is saved again.
TEST_F(StoreFixture, AWindowNeverShownKeepsItsSavedState) {
  write_file(write_geometry(
      {{"main", WindowGeometry{900, 700, 10, 20, 10, 20, true, true, true, false}}}));
  auto store = make_store();
  store->load();
  platform::WindowOptions o;
  o.shown = false;
  windows.create(o, {});
  FakeWindow& w = *windows.windows.back();
  store->window_created(w);
  // As GTK answers for a window that was never mapped.
  w.geometry.maximized = false;
  w.geometry.inner = {1180, 780};
  // Neither this event nor the values set above may reach the saved state while the window has not
  // been shown. Without that rule the file would end up with 1180x780 and not maximized.
  w.geometry.fire({FrameEvent::Kind::Resized, {1180, 780}, {}});
  ASSERT_TRUE(store->save(windows, GeometryFlags{}));
  auto saved = read_geometry(file());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->at("main").maximized);
  EXPECT_EQ(saved->at("main").width, 900u);
  EXPECT_EQ(saved->at("main").height, 700u);
  // Shown, then hidden again (the tray, a close): the window's state is the user's again.
  ASSERT_TRUE(w.show());
  // Since the window has been shown, events and queries count again, and they go on counting after
  // hide(). That is why the next save has `maximized` false and `visible` false.
  w.geometry.fire({FrameEvent::Kind::Resized, {1000, 600}, {}});
  ASSERT_TRUE(w.hide());
  ASSERT_TRUE(store->save(windows, GeometryFlags{}));
  saved = read_geometry(file());
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->at("main").maximized);
  EXPECT_FALSE(saved->at("main").visible);
}

TEST_F(StoreFixture, AFileWithAnIncompleteEntryIsIgnoredWhole) {
  // The `fullscreen` key is missing. The other nine values are good, but none of them is used.
  write_file(R"({"main": {"width": 800, "height": 600, "x": 1, "y": 2, "prev_x": 1, "prev_y": 2,
               "maximized": false, "visible": true, "decorated": true}})");
  auto store = make_store();
  store->load();
  FakeWindow& w = window();
  store->window_created(w);
  EXPECT_TRUE(w.geometry.ops.empty());
  // 1180 is the width the window was created with. An 800 here would mean that part of the refused
  // file got through.
  EXPECT_EQ(store->cache().states().at("main").width, 1180u);
}

#ifndef _WIN32
// Only a small regular file is read: anything else at the path is no file, and start-up
// neither waits for a writer nor reads without end.
TEST_F(StoreFixture, OddThingsAtTheStatePathCountAsNoFile) {
  const std::string good = write_geometry(
      {{"main", WindowGeometry{800, 600, 10, 20, 10, 20, false, true, true, false}}});
  const fs::path path = folder / kFileName;
  struct Case {
    const char* what;
    // Runs inside the loop, after the folder has been emptied, so each row can put a different
    // kind of thing at the same path.
    std::function<void()> make;
    bool loaded;
  };
  // A link is not followed even when it leads to a good file. The padded file is valid JSON with 1
  // MiB of spaces after it, so it is refused for its size and not its content. The FIFO has no
  // writer, so a plain blocking open for reading would hang the test.
  const Case cases[] = {
      {"a regular file", [&] { write_file(good); }, true},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, false},
      {"a link to a good file",
       [&] {
         std::ofstream(dir / "elsewhere.json") << good;
         fs::create_symlink(dir / "elsewhere.json", path);
       },
       false},
      {"a folder", [&] { fs::create_directories(path); }, false},
      {"a good file padded past a MiB", [&] { write_file(good + std::string(1 << 20, ' ')); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A leftover FIFO, link or folder from the row before would make the next write to that path
    // fail or block.
    fs::remove_all(dir);
    fs::create_directories(folder);
    c.make();
    auto store = make_store();
    store->load();
    EXPECT_EQ(store->cache().states().contains("main"), c.loaded);
  }
}

// A save killed between writing its temporary file and the rename leaves that file: the next
// start removes it, and nothing else.
TEST_F(StoreFixture, TheNextStartRemovesTemporaryFilesOfAKilledSave) {
  fs::create_directories(folder / ".window-state.json.Dir123");
  // A temporary name is the state file's name, a dot and exactly six characters. `bak` has three
  // and `Ab12Z9x` seven, `other.json` is another file, and `Dir123` has six but is a folder, so
  // all of them stay.
  const std::vector<std::string> kept = {".window-state.json.bak", ".window-state.json.Ab12Z9x",
                                         "other.json.Ab12Z9", ".window-state.json.Dir123"};
  for (const auto& name : kept) {
    // `Dir123` already exists as a folder and must not be opened as a file.
    if (!fs::exists(folder / name)) std::ofstream(folder / name) << "x";
  }
  // Cut off in the middle of the JSON, as a killed write leaves it. Its name fits the pattern and
  // it is a regular file, so it is the one that goes.
  std::ofstream(folder / ".window-state.json.Ab12Z9") << R"({"main": {"wid)";
  fs::create_symlink(dir / "target", folder / ".window-state.json.Link99");
  std::ofstream(dir / "target") << "not ours";

  // The cleanup is part of load(), so there need not be a state file for it to run.
  make_store()->load();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
  std::ranges::sort(left);
  std::vector<std::string> expected = kept;
  expected.push_back(".window-state.json.Link99");  // only regular files are ours
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
  // Neither the link nor the file it points to may be removed, although the link's name fits the
  // pattern.
  EXPECT_TRUE(fs::exists(dir / "target"));
}
#endif

TEST_F(StoreFixture, MinimizingChangesNothingAndMaximizingKeepsTheNormalGeometry) {
  auto store = make_store();
  FakeWindow& w = window();
  store->window_created(w);
  FakeFrame& f = w.geometry;
  // A move shifts the old place into the previous one: 50,122 becomes prev and 200,100 the current
  // position.
  f.fire({FrameEvent::Kind::Moved, {}, {200, 100}});
  f.fire({FrameEvent::Kind::Resized, {900, 700}, {}});
  auto entry = [&] { return store->cache().states().at("main"); };
  EXPECT_EQ(entry(), (WindowGeometry{900, 700, 200, 100, 50, 122, false, true, true, false}));

  f.minimized = true;
  // Windows reports -32000,-32000 for a minimized window. Saved as a position, that would put the
  // window off every monitor at the next start.
  f.fire({FrameEvent::Kind::Moved, {}, {-32000, -32000}});
  f.fire({FrameEvent::Kind::Resized, {0, 0}, {}});
  EXPECT_EQ(entry(), (WindowGeometry{900, 700, 200, 100, 50, 122, false, true, true, false}));

  f.minimized = false;
  f.maximized = true;
  f.fire({FrameEvent::Kind::Moved, {}, {0, 0}});
  // 1920x1050 is the maximized size. The cached 900x700 has to stay, or un-maximizing after the
  // next start would have no normal size to return to.
  f.fire({FrameEvent::Kind::Resized, {1920, 1050}, {}});
  // Sets what save() will read from the window, in line with the events just fired.
  f.outer = {0, 0};
  f.inner = {1920, 1050};
  ASSERT_TRUE(store->save(windows, {}));
  const WindowGeometry saved = read_geometry(file())->at("main");
  // The move came in: prev holds the place before it; quit leaves x/y and the size alone.
  EXPECT_EQ(saved, (WindowGeometry{900, 700, 0, 0, 200, 100, true, true, true, false}));

  // Next start: placed at prev, sized to the normal size, maximized.
  auto next = make_store();
  next->load();
  FakeWindowSystem again;
  platform::WindowOptions o;
  again.create(o, {});
  next->window_created(*again.windows.back());
  // The move uses prev and not the saved 0,0, which belongs to the maximized window. Maximizing
  // comes after the move and resize so that the normal rectangle is set first.
  EXPECT_EQ(again.windows.back()->geometry.ops,
            (std::vector<std::string>{"decorated on", "move 200,100", "resize 900x700", "maximize",
                                      "fullscreen off"}));
}

TEST_F(StoreFixture, HiddenAtQuitIsSavedButTheNextStartShowsTheWindow) {
  auto store = make_store();
  FakeWindow& w = window();
  store->window_created(w);
  (void)w.hide();
  // The close request arrives with the window already hidden, and the entry has to last until the
  // save that follows.
  w.geometry.fire({FrameEvent::Kind::CloseRequested, {}, {}});
  ASSERT_TRUE(store->save(windows, {}));
  EXPECT_FALSE(read_geometry(file())->at("main").visible);

  auto next = make_store();
  next->load();
  FakeWindowSystem again;
  platform::WindowOptions o;
  again.create(o, {});
  next->window_created(*again.windows.back());
  // Restoring never hides: no show is asked for, and none is needed either.
  EXPECT_EQ(again.windows.back()->calls, std::vector<std::string>{});
  EXPECT_TRUE(again.windows.back()->visible());
}

TEST_F(StoreFixture, EventsAreSkippedWhileARestoreRuns) {
  auto store = make_store();
  FakeWindow& w = window();
  store->window_created(w);
  {
    // Returns a scope object, and events are ignored while one is alive. Scopes nest, so the end
    // of the inner one must leave the outer in force.
    const auto restoring = store->cache().restoring();
    {
      // A nested scope ending does not end the outer restore.
      const auto inner = store->cache().restoring();
    }
    w.geometry.fire({FrameEvent::Kind::Moved, {}, {5, 5}});
    w.geometry.fire({FrameEvent::Kind::Resized, {10, 10}, {}});
  }
  // Still the values the window was created with: neither the move to 5,5 nor the 10x10 size was
  // taken.
  EXPECT_EQ(store->cache().states().at("main").x, 50);
  EXPECT_EQ(store->cache().states().at("main").width, 1180u);
  // Once the restore is over, the window's events count again.
  w.geometry.fire({FrameEvent::Kind::Moved, {}, {5, 5}});
  EXPECT_EQ(store->cache().states().at("main").x, 5);
}

TEST_F(StoreFixture, FailuresEndTheStepAndReleaseTheLocks) {
  write_file(write_geometry({{"main", {800, 600, 10, 10, 0, 0, false, true, true, false}}}));
  auto store = make_store();
  store->load();
  FakeWindow& w = window();
  // Makes the named call of the fake fail. The tests use this to stop a restore or a save halfway.
  w.geometry.fail = {"set_inner_size"};
  // The steps before the failure stay done and the ones after it are not tried: the failed resize
  // is the last recorded operation and no `fullscreen off` follows.
  EXPECT_EQ(store->restore(w, {}).error(), "set_inner_size failed");
  // The restoring scope has to end on the error path too. If it did not, later window events would
  // go on being ignored.
  EXPECT_FALSE(store->cache().is_restoring());
  EXPECT_EQ(w.geometry.ops,
            (std::vector<std::string>{"decorated on", "move 10,10", "resize 800x600"}));
  w.geometry.fail.clear();
  EXPECT_TRUE(store->restore(w, {}));  // the failed one left nothing held

  // A failing query during save: nothing is written.
  const std::string before = file();
  w.geometry.fail = {"is_fullscreen"};
  EXPECT_EQ(store->save(windows, {}).error(), "is_fullscreen failed");
  // The failing query stops the save before the file is replaced, so the earlier state is still
  // there whole.
  EXPECT_EQ(file(), before);

  // No folder: the save fails, load stays empty.
  auto lost = std::make_shared<WindowStateStore>(StoreFiles{
      []() -> std::expected<fs::path, std::string> { return std::unexpected("no home"); }, {}});
  lost->load();
  EXPECT_EQ(lost->save(windows, {}).error(), "no home");
}

TEST_F(StoreFixture, SaveOnlyTouchesTheAspectsOfItsFlags) {
  auto store = make_store();
  FakeWindow& w = window();
  store->window_created(w);
  w.geometry.inner = {640, 480};
  w.geometry.outer = {7, 8};
  w.geometry.fullscreen = true;
  // With SIZE alone the window's new place 7,8 and its fullscreen state are not taken over. The
  // entry keeps 50,122 and false from creation.
  ASSERT_TRUE(store->save(windows, *GeometryFlags::from_bits(GeometryFlags::SIZE)));
  EXPECT_EQ(read_geometry(file())->at("main"),
            (WindowGeometry{640, 480, 50, 122, 0, 0, false, true, true, false}));
  // A zero size is never stored.
  w.geometry.inner = {0, 480};
  ASSERT_TRUE(store->save(windows, {}));
  EXPECT_EQ(read_geometry(file())->at("main"),
            (WindowGeometry{640, 480, 7, 8, 0, 0, false, true, true, true}));
}

TEST_F(StoreFixture, PageCommands) {
  auto store = make_store();
  FakeWindow& w = window();
  store->window_created(w);
  auto table = store->commands(windows);
  // Replies are JSON text, so a string result arrives with its quotes.
  EXPECT_EQ(body(call(table, "filename", runtime::Json::object())), "\".window-state.json\"");

  struct Case {
    const char* command;
    runtime::Json args;
    bool ok;
    std::string text;
  };
  // Three kinds of refusal: bits outside the six aspects (64), a label no window has, and
  // arguments that are missing or of the wrong type, whose text names the command and the key. 63
  // is all six aspects, and success without a value is `null`.
  const Case cases[] = {
      {"restore_state",
       {{"label", "main"}, {"flags", 64}},
       false,
       "\"Invalid state flags bits: 64\""},
      {"save_window_state", {{"flags", 64}}, false, "\"Invalid state flags bits: 64\""},
      {"restore_state",
       {{"label", "other"}, {"flags", 1}},
       false,
       "\"Couldn't find window with label: other\""},
      {"save_window_state", runtime::Json::object(), false,
       "\"invalid args `flags` for command `save_window_state`: command save_window_state "
       "missing required key flags\""},
      {"save_window_state",
       {{"flags", -1}},
       false,
       "\"invalid args `flags` for command `save_window_state`: invalid type: integer `-1`, "
       "expected u32\""},
      {"restore_state", {{"label", "main"}, {"flags", 63}}, true, "null"},
      {"save_window_state", {{"flags", 63}}, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto reply = call(table, c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(body(reply), c.text);
  }
  // The last row saved with all flags, so by now there is a file and it has to read back.
  EXPECT_TRUE(read_geometry(file()));
}

TEST_F(StoreFixture, ReplacingTheFileLeavesNoTemporaryBehind) {
  fs::create_directories(folder);
  const fs::path path = folder / kFileName;
  // The first call creates the file and the second replaces it, so both paths are covered.
  ASSERT_TRUE(platform::replace_file(path, "old"));
  ASSERT_TRUE(platform::replace_file(path, "new text"));
  EXPECT_EQ(file(), "new text");
  // Counts the folder's entries: one means that just the target is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  // A missing parent folder is an error and is not created here.
  EXPECT_FALSE(platform::replace_file(dir / "missing" / "x", "y"));
}

}  // namespace
}  // namespace ombrel::services::window_state
