/*
 * Keeps a geometry per window label in a cache and carries it between the windows and the state
 * file. load fills the cache, window_created restores a window from it and subscribes to its
 * events, on_event and update write later changes back, and save refreshes the entries of open
 * windows and writes the file. load has to run before the first window_created, or no saved state
 * is found. Two things hold back changes to the cache: the restoring mark, which stops move and
 * resize events, and unseen_, the labels of windows created hidden and not yet found visible.
 */
#include "services/window_state/window_state.h"

#include "config/app_config.h"
#include "platform/files.h"
#include "runtime/args.h"

namespace ombrel::services::window_state {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using Flags = GeometryFlags;

// Far above what any number of windows writes.
constexpr std::size_t kMaxFileSize = 1 << 20;

// A failed query in an event handler counts as "no".
bool yes(const platform::WindowFrame::Flag& answer) { return answer && *answer; }

// Whether a corner of the saved rectangle lies on `m`.
bool on_monitor(const WindowGeometry& g, const platform::Monitor& m) {
  // 64-bit sums: a 32-bit position plus a 32-bit size could overflow with values read from the
  // file.
  const std::int64_t left = m.position.x, top = m.position.y;
  const std::int64_t right = left + m.size.width, bottom = top + m.size.height;
  const std::int64_t x = g.x, y = g.y;
  const std::int64_t x2 = x + g.width, y2 = y + g.height;
  auto inside = [&](std::int64_t px, std::int64_t py) {
    // Right and bottom are exclusive, so a point on the edge between two side-by-side monitors
    // belongs to one of them. On a 1920 wide monitor at 0, x = 1919 is inside and x = 1920 is not.
    return px >= left && px < right && py >= top && py < bottom;
  };
  return inside(x, y) || inside(x2, y) || inside(x, y2) || inside(x2, y2);
}

constexpr runtime::ArgList kSaveArgs{"flags"};
constexpr runtime::ArgList kRestoreArgs{"label", "flags"};

// Two checks with their own messages: the argument has to read as a 32-bit unsigned number, then
// hold known bits only.
std::expected<Flags, std::string> flags_arg(const runtime::Args& args, runtime::ArgKey key) {
  auto bits = args.get<std::uint32_t>(key);
  if (!bits) return std::unexpected(bits.error());
  return Flags::from_bits(*bits);
}

}  // namespace

// The folder is looked up anew whenever load or save asks for it, not once at construction.
StoreFiles default_files() {
  return {[] { return platform::app_config_dir(config::kIdentifier); },
          [](const std::filesystem::path& path, std::string_view content) {
            return platform::replace_file(path, content);
          }};
}

WindowStateStore::WindowStateStore(StoreFiles files) : files_(std::move(files)) {}

// Each failure on the way returns quietly and leaves the cache as it was, so a missing or
// unreadable file means starting without saved states. A file that parses replaces the whole
// cache.
void WindowStateStore::load() {
  auto folder = files_.folder ? files_.folder() : std::unexpected(std::string("no folder"));
  if (!folder) return;
  const auto path = *folder / kFileName;
  // A save cut short by a kill leaves its temporary file; nothing else would remove it.
  platform::remove_replace_leftovers(path);
  // Anything but a small regular file (a FIFO, a link to a device) counts as no file.
  auto text = platform::read_regular_file(path, kMaxFileSize);
  if (!text) return;
  auto states = read_geometry(*text);
  if (!states) return;
  cache_.states() = std::move(*states);
}

void WindowStateStore::window_created(platform::Window& window) {
  const std::string label = window.label();
  // A window made hidden (a start at login) stays so: the restore puts back where and how
  // large, never that it shows.
  Flags flags{Flags::ALL};
  // From here until the window is first found visible, on_event and update leave its entry alone.
  // Otherwise an exit before it was ever shown would save it as hidden, and the next start would
  // not show it.
  if (!window.visible()) {
    flags = Flags{Flags::ALL & ~Flags::VISIBLE};
    unseen_.insert(label);
  }
  (void)restore(window, flags);
  // save skips labels without an entry, so each created window gets one even if the restore
  // failed. An existing entry is left untouched.
  cache_.states().try_emplace(label);
  platform::WindowFrame* frame = window.frame();
  if (!frame) return;
  // The subscription does not keep the store alive; events after its end do nothing.
  // weak_from_this() needs the store to be owned by a shared_ptr. The window is held by reference,
  // so the handler must not be called once it is gone.
  std::weak_ptr<WindowStateStore> weak = weak_from_this();
  frame->subscribe([weak, label, &window](const platform::FrameEvent& event) {
    if (auto self = weak.lock()) self->on_event(label, window, event);
  });
}

void WindowStateStore::on_event(const std::string& label, platform::Window& window,
                                const platform::FrameEvent& event) {
  platform::WindowFrame* frame = window.frame();
  if (!frame) return;
  // The first event that finds the window visible ends the hold and is then handled like any
  // other.
  if (auto unseen = unseen_.find(label); unseen != unseen_.end()) {
    if (!window.visible()) return;
    unseen_.erase(unseen);
  }
  const Flags flags{Flags::ALL};
  // The window reporting what a restore puts back is no change of the user's.
  const bool restoring = cache_.is_restoring();
  switch (event.kind) {
    case platform::FrameEvent::Kind::Resized: {
      if (!flags.has(Flags::SIZE) || restoring) return;
      // The saved size stays that of the normal window, the one to go back to after maximizing.
      if (yes(frame->is_minimized()) || yes(frame->is_maximized())) return;
      auto& g = cache_.states()[label];
      g.width = event.size.width;
      g.height = event.size.height;
      return;
    }
    case platform::FrameEvent::Kind::Moved: {
      if (!flags.has(Flags::POSITION) || !frame->knows_position() || restoring) return;
      if (yes(frame->is_minimized())) return;
      auto& g = cache_.states()[label];
      // Maximized windows are not excluded here, unlike for sizes, so the place before the last
      // move is kept too. A window at (100, 80) that maximizing moves to (0, 0) ends with prev
      // (100, 80) and x/y (0, 0); restore places a maximized window by prev.
      g.prev_x = g.x;
      g.prev_y = g.y;
      g.x = event.position.x;
      g.y = event.position.y;
      g.position_unknown = false;
      return;
    }
    // Taken now because save only asks windows that are still listed. This changes the cache
    // alone; the file is written by save.
    case platform::FrameEvent::Kind::CloseRequested:
      (void)update(label, window, flags);
      return;
  }
}

// Reads the aspects named in `flags` from the window into its entry, creating the entry if needed.
// A failed query returns at once, and fields set before it keep their new values. prev_x and
// prev_y are not touched; only move events set them.
std::expected<void, std::string> WindowStateStore::update(const std::string& label,
                                                          platform::Window& window, Flags flags) {
  platform::WindowFrame* frame = window.frame();
  if (!frame) return std::unexpected("the window " + label + " has no geometry");
  if (auto unseen = unseen_.find(label); unseen != unseen_.end()) {
    // Success, not an error: a save goes on with the other windows and writes this entry as it
    // stands.
    if (!window.visible()) return {};
    unseen_.erase(unseen);
  }
  WindowGeometry& g = cache_.states()[label];
  bool maximized = false, minimized = false;
  // Size and position need this answer as well, since they are taken from a normal window only.
  // With SIZE alone the window is asked, but g.maximized stays as it was.
  if (flags.has(Flags::SIZE) || flags.has(Flags::POSITION) || flags.has(Flags::MAXIMIZED)) {
    auto answer = frame->is_maximized();
    if (!answer) return std::unexpected(answer.error());
    maximized = *answer;
  }
  if (flags.has(Flags::SIZE) || flags.has(Flags::POSITION)) {
    auto answer = frame->is_minimized();
    if (!answer) return std::unexpected(answer.error());
    minimized = *answer;
  }
  if (flags.has(Flags::MAXIMIZED)) g.maximized = maximized;
  if (flags.has(Flags::FULLSCREEN)) {
    auto answer = frame->is_fullscreen();
    if (!answer) return std::unexpected(answer.error());
    g.fullscreen = *answer;
  }
  if (flags.has(Flags::DECORATIONS)) {
    auto answer = frame->is_decorated();
    if (!answer) return std::unexpected(answer.error());
    g.decorated = *answer;
  }
  if (flags.has(Flags::VISIBLE)) {
    auto answer = frame->is_visible();
    if (!answer) return std::unexpected(answer.error());
    g.visible = *answer;
  }
  const bool normal = !maximized && !minimized;
  if (flags.has(Flags::SIZE) && normal) {
    auto size = frame->inner_size();
    if (!size) return std::unexpected(size.error());
    // An empty size is no use to a later restore, so the last good one stays.
    if (size->width > 0 && size->height > 0) {
      g.width = size->width;
      g.height = size->height;
    }
  }
  // Where the display tells no position, the entry keeps what it had: one taken where it
  // did stays good for such a display's next session.
  if (flags.has(Flags::POSITION) && normal && frame->knows_position()) {
    auto position = frame->outer_position();
    if (!position) return std::unexpected(position.error());
    g.x = position->x;
    g.y = position->y;
    g.position_unknown = false;
  }
  return {};
}

// Puts the saved state back or, if there is none, records the window's present state as its entry.
// Only aspects in `flags` take part. The first failing step returns its error, and what was
// already applied stays applied.
std::expected<void, std::string> WindowStateStore::restore(platform::Window& window, Flags flags) {
  // Held in a local for the whole function, so that on_event ignores the moves and resizes caused
  // by the steps below.
  const auto restoring = cache_.restoring();
  platform::WindowFrame* frame = window.frame();
  if (!frame) return std::unexpected("the window " + window.label() + " has no geometry");
  // Stays true without a saved state, so such a window is shown if VISIBLE is asked for.
  bool show = true;
  auto found = cache_.states().find(window.label());
  // window_created leaves an all-default entry behind when a restore recorded nothing; it counts
  // as no state, or the window would be sized 0 by 0.
  if (found != cache_.states().end() && !found->second.is_default()) {
    // A copy, so the steps below work from one state even if the entry changes meanwhile.
    const WindowGeometry g = found->second;
    if (flags.has(Flags::DECORATIONS)) {
      if (auto done = frame->set_decorated(g.decorated); !done) return done;
    }
    // A position no display told is not put back: the window stays where it was created
    // (centred); nor is any put to a display that takes none.
    if (flags.has(Flags::POSITION) && !g.position_unknown && frame->knows_position()) {
      auto monitors = frame->monitors();
      if (!monitors) return std::unexpected(monitors.error());
      for (const auto& m : *monitors) {
        // If no monitor holds a corner, the position is skipped but the size still applies. With a
        // single 1920 by 1080 monitor at (0, 0), a window saved at x = 2500 is not moved.
        if (!on_monitor(g, m)) continue;
        // The monitor test uses x/y, but a maximized window goes to the place it had before its
        // last move, so that leaving the maximized state has a normal position to return to.
        const platform::PhysicalPosition at = g.maximized
                                                  ? platform::PhysicalPosition{g.prev_x, g.prev_y}
                                                  : platform::PhysicalPosition{g.x, g.y};
        if (auto done = frame->set_outer_position(at); !done) return done;
        break;  // every passing monitor would set the same place
      }
    }
    if (flags.has(Flags::SIZE)) {
      if (auto done = frame->set_inner_size({g.width, g.height}); !done) return done;
    }
    // Comes after position and size, so the normal rectangle is set first. A saved false does
    // nothing: a window already maximized is not changed back.
    if (flags.has(Flags::MAXIMIZED) && g.maximized) {
      if (auto done = frame->maximize(); !done) return done;
    }
    if (flags.has(Flags::FULLSCREEN)) {
      if (auto done = frame->set_fullscreen(g.fullscreen); !done) return done;
    }
    show = g.visible;
  } else {
    // Aspects not asked for keep their defaults. A window created hidden is restored without
    // VISIBLE, so its new entry says visible = true.
    WindowGeometry g;
    if (flags.has(Flags::SIZE)) {
      auto size = frame->inner_size();
      if (!size) return std::unexpected(size.error());
      g.width = size->width;
      g.height = size->height;
    }
    if (flags.has(Flags::POSITION) && frame->knows_position()) {
      auto position = frame->outer_position();
      if (!position) return std::unexpected(position.error());
      g.x = position->x;
      g.y = position->y;
    } else if (flags.has(Flags::POSITION)) {
      // This also makes the entry differ from the default, so a later restore takes it as saved
      // state and leaves out only the position.
      g.position_unknown = true;
    }
    // Pairs each flag with the field it fills, so one loop covers the four yes/no aspects. A new
    // pair also needs its own case in the choice below, whose last branch stands for FULLSCREEN.
    const std::pair<std::uint32_t, bool WindowGeometry::*> aspects[] = {
        {Flags::MAXIMIZED, &WindowGeometry::maximized},
        {Flags::VISIBLE, &WindowGeometry::visible},
        {Flags::DECORATIONS, &WindowGeometry::decorated},
        {Flags::FULLSCREEN, &WindowGeometry::fullscreen}};
    for (const auto& [flag, field] : aspects) {
      if (!flags.has(flag)) continue;
      auto answer = flag == Flags::MAXIMIZED     ? frame->is_maximized()
                    : flag == Flags::VISIBLE     ? frame->is_visible()
                    : flag == Flags::DECORATIONS ? frame->is_decorated()
                                                 : frame->is_fullscreen();
      if (!answer) return std::unexpected(answer.error());
      g.*field = *answer;
    }
    cache_.states().insert_or_assign(window.label(), g);
  }
  // Last, so the window appears with its geometry already set. A saved visible = false only skips
  // this step; nothing here hides a window.
  if (flags.has(Flags::VISIBLE) && show) {
    if (auto done = window.show(); !done) return done;
    if (auto done = window.focus(); !done) return done;
  }
  return {};
}

// Refreshes the entries of open windows, then writes the whole cache. An error before the write
// leaves the file as it was.
std::expected<void, std::string> WindowStateStore::save(platform::WindowSystem& windows,
                                                        Flags flags) {
  if (!files_.folder) return std::unexpected("no configuration folder");
  auto folder = files_.folder();
  if (!folder) return std::unexpected(folder.error());
  std::string text;
  for (platform::Window* window : windows.all()) {
    if (!cache_.states().contains(window->label())) continue;
    if (auto done = update(window->label(), *window, flags); !done) return done;
  }
  // Includes entries of windows that are not open now, so states loaded for them survive the save.
  text = write_geometry(cache_.states());
  std::error_code ec;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(folder->string() + ": " + ec.message());
  return files_.write(*folder / kFileName, text);
}

runtime::CommandTable WindowStateStore::commands(platform::WindowSystem& windows) {
  runtime::CommandTable table;
  // The handlers hold the store weakly and answer with an error once it is gone. `windows` is held
  // by reference and has to outlive the table.
  std::weak_ptr<WindowStateStore> weak = weak_from_this();
  table.emplace("filename", runtime::answer_now(
                                [](const CommandCall&) { return CommandReply::json(kFileName); }));
  table.emplace("save_window_state",
                runtime::declare("save_window_state", kSaveArgs,
                                 [weak, &windows](const runtime::Args& args, const CommandCall&) {
                                   auto self = weak.lock();
                                   if (!self)
                                     return CommandReply::error("the window-state store is gone");
                                   auto flags = flags_arg(args, kSaveArgs["flags"]);
                                   if (!flags) return CommandReply::error(flags.error());
                                   // Covers all windows with an entry, not just the caller's, and
                                   // writes the file before answering.
                                   auto saved = self->save(windows, *flags);
                                   if (!saved) return CommandReply::error(saved.error());
                                   return CommandReply::null();
                                 }));
  table.emplace(
      "restore_state",
      runtime::declare("restore_state", kRestoreArgs,
                       [weak, &windows](const runtime::Args& args, const CommandCall&) {
                         auto self = weak.lock();
                         if (!self) return CommandReply::error("the window-state store is gone");
                         auto label = args.get<std::string>(kRestoreArgs["label"]);
                         if (!label) return CommandReply::error(label.error());
                         auto flags = flags_arg(args, kRestoreArgs["flags"]);
                         if (!flags) return CommandReply::error(flags.error());
                         // Looked up at each call, after both arguments are read, so a bad
                         // argument is reported before an unknown label.
                         platform::Window* window = windows.find(*label);
                         if (!window)
                           return CommandReply::error("Couldn't find window with label: " + *label);
                         auto restored = self->restore(*window, *flags);
                         if (!restored) return CommandReply::error(restored.error());
                         return CommandReply::null();
                       }));
  return table;
}

// The factory and the service's hooks share ownership of the store, so it lives as long as they
// do. Each service the factory makes works on the same store.
runtime::ServiceFactory window_state_service(std::shared_ptr<WindowStateStore> store,
                                             platform::WindowSystem& windows) {
  return [store, &windows] {
    runtime::Service service;
    service.commands = store->commands(windows);
    // Reports success whatever load finds, so a damaged state file cannot fail the service's
    // set-up.
    service.setup = [store](runtime::ServiceHost&) -> std::expected<void, std::string> {
      store->load();
      return {};
    };
    service.window_created = [store](runtime::ServiceHost&, platform::Window& window) {
      store->window_created(window);
    };
    // Takes the final state of the windows still listed. With no one left to answer to, a failed
    // save is dropped.
    service.exit = [store](runtime::ServiceHost& host) {
      (void)store->save(host.windows(), Flags{Flags::ALL});
    };
    return service;
  };
}

}  // namespace ombrel::services::window_state
