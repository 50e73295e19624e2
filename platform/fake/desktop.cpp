/*
 * Plays the desktop in memory, so that a test can drive it step by step and then read what
 * happened. Only the event loop has threads: posted tasks queue for the call that is dispatching,
 * spawned ones wait until a dispatch starts them, and one mutex guards the queue, the waiting
 * tasks and the count of running workers. The frame, windows, tray and shell take no lock; they
 * work on plain fields that the test sets beforehand and reads afterwards.
 */
#include "platform/fake/desktop.h"

namespace ombrel::platform::fake {

FakeEventLoop::FakeEventLoop() { claim_main_thread(); }

// Order matters: posting is shut first, then the leftover tasks are destroyed, and only then are
// the workers joined, since a worker blocked on a queued task is released by that task's
// destruction.
FakeEventLoop::~FakeEventLoop() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // A worker waiting for a dropped task is answered by the task's end.
  auto dropped = std::move(queue_);
  auto unstarted = std::move(waiting_);
  lock.unlock();
  // Destroyed with the mutex free: what a task holds may call post from its destructor, and the
  // mutex is not recursive.
  dropped.clear();
  unstarted.clear();
  for (auto& worker : workers_) worker.join();
}

int FakeEventLoop::run(Task on_ready) {
  {
    std::lock_guard lock(mutex_);
    // Counted before on_ready runs, so a worker spawned from on_ready starts at once.
    ++dispatching_;
  }
  if (on_ready) on_ready();
  dispatch(true);
  std::lock_guard lock(mutex_);
  return exit_code.value_or(0);
}

void FakeEventLoop::settle() {
  {
    std::lock_guard lock(mutex_);
    ++dispatching_;
  }
  dispatch(false);
}

// The caller has already raised dispatching_, and this lowers it on the way out. As a count it
// lets a task call settle inside run: 1 goes to 2 and back to 1, and later spawns still start at
// once.
void FakeEventLoop::dispatch(bool until_exit) {
  std::unique_lock lock(mutex_);
  start_waiting(lock);
  for (;;) {
    // Looked at before the queue, so tasks not yet run when an exit is requested stay queued.
    if (until_exit && exit_code) break;
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      // Released before the lock is taken again, as captured objects may call back into the loop
      // while they are destroyed.
      task = nullptr;
      lock.lock();
      continue;
    }
    // A running worker may still post, so an empty queue alone does not end the loop.
    if (running_ == 0 && waiting_.empty()) break;
    start_waiting(lock);
    wake_.wait(lock, [&] { return !queue_.empty() || running_ == 0 || (until_exit && exit_code); });
  }
  --dispatching_;
  lock.unlock();
  join_ended();
}

// The caller must hold mutex_; the unnamed lock parameter is there to show it.
void FakeEventLoop::start_waiting(std::unique_lock<std::mutex>&) {
  for (auto& task : waiting_) {
    // Raised here and not on the new thread, otherwise dispatch could see zero and leave before
    // the worker had begun.
    ++running_;
    workers_.emplace_back([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // what it holds goes on the worker, as in the real pool
      std::lock_guard lock(mutex_);
      --running_;
      wake_.notify_all();
    });
  }
  waiting_.clear();
}

// Does nothing while a worker runs, so a dispatch ended by an exit does not block on a slow task;
// the threads stay in workers_ for a later join.
void FakeEventLoop::join_ended() {
  std::unique_lock lock(mutex_);
  if (running_ != 0) return;
  auto ended = std::move(workers_);
  workers_.clear();
  lock.unlock();
  for (auto& worker : ended) worker.join();
}

bool FakeEventLoop::post(Task task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(task));
  wake_.notify_all();
  return true;
}

// Tasks run in posting order whatever their delays: one given 5000 ms and then one given 10 ms run
// in that order.
bool FakeEventLoop::post_after(std::chrono::milliseconds, Task task) {
  return post(std::move(task));
}

bool FakeEventLoop::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!accept_exit) return false;
  exit_code = code;
  wake_.notify_all();
  return true;
}

void FakeEventLoop::spawn(Task task) {
  std::unique_lock lock(mutex_);
  waiting_.push_back(std::move(task));
  if (dispatching_ > 0) start_waiting(lock);
}

void FakeEventLoop::spawn_remote(Task task) {
  ++remote_spawns;
  spawn(std::move(task));
}

bool FakeEventLoop::stop_workers(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  ++stop_calls;
  auto unstarted = std::move(waiting_);
  waiting_.clear();
  // Waiting frees the mutex, so workers can count themselves out; the result is false if some
  // still run when `grace` is over.
  const bool ended = wake_.wait_for(lock, grace, [this] { return running_ == 0; });
  lock.unlock();
  unstarted.clear();
  if (ended) join_ended();
  return workers_end && ended;
}

std::expected<PhysicalSize, std::string> FakeFrame::do_inner_size() const {
  if (fail.contains("inner_size")) return std::unexpected(std::string("inner_size failed"));
  return inner;
}

std::expected<PhysicalSize, std::string> FakeFrame::do_outer_size() const {
  if (fail.contains("outer_size")) return std::unexpected(std::string("outer_size failed"));
  // The border counts on both sides: 1180x780 inside with a border of 8 gives 1196x796.
  return PhysicalSize{inner.width + 2 * border, inner.height + 2 * border};
}

std::expected<PhysicalPosition, std::string> FakeFrame::do_inner_position() const {
  if (fail.contains("inner_position")) return std::unexpected(std::string("inner_position failed"));
  // Made signed before adding, so that positions left of or above the origin work: -100 with a
  // border of 8 gives -92.
  const auto b = static_cast<std::int32_t>(border);
  return PhysicalPosition{outer.x + b, outer.y + b};
}

std::expected<PhysicalPosition, std::string> FakeFrame::do_outer_position() const {
  if (fail.contains("outer_position")) return std::unexpected(std::string("outer_position failed"));
  return outer;
}

std::expected<double, std::string> FakeFrame::do_scale_factor() const {
  if (fail.contains("scale_factor")) return std::unexpected(std::string("scale_factor failed"));
  return scale;
}

WindowFrame::Flag FakeFrame::query(const char* name, bool value) const {
  if (fail.contains(name)) return std::unexpected(std::string(name) + " failed");
  return value;
}

// Records first, so a failed attempt shows in `ops` too. `fail` is matched against `name`, not the
// recorded text: "set_fullscreen" fails both "fullscreen on" and "fullscreen off".
WindowFrame::Done FakeFrame::op(const std::string& record, const char* name) {
  ops.push_back(record);
  if (fail.contains(name)) return std::unexpected(std::string(name) + " failed");
  return {};
}

WindowFrame::Done FakeFrame::do_set_outer_position(PhysicalPosition p) {
  auto done = op("move " + std::to_string(p.x) + "," + std::to_string(p.y), "set_outer_position");
  // Changed only on success, so after a failure the queries still report the old place.
  if (done) outer = p;
  return done;
}

WindowFrame::Done FakeFrame::do_set_inner_size(PhysicalSize s) {
  auto done =
      op("resize " + std::to_string(s.width) + "x" + std::to_string(s.height), "set_inner_size");
  if (done) inner = s;
  return done;
}

WindowFrame::Done FakeFrame::do_maximize() {
  auto done = op("maximize", "maximize");
  if (done) maximized = true;
  return done;
}

WindowFrame::Done FakeFrame::do_unmaximize() {
  auto done = op("unmaximize", "unmaximize");
  if (done) maximized = false;
  return done;
}

WindowFrame::Done FakeFrame::do_set_fullscreen(bool on) {
  auto done = op(on ? "fullscreen on" : "fullscreen off", "set_fullscreen");
  if (done) fullscreen = on;
  return done;
}

WindowFrame::Done FakeFrame::do_set_decorated(bool on) {
  auto done = op(on ? "decorated on" : "decorated off", "set_decorated");
  if (done) decorated = on;
  return done;
}

std::expected<std::vector<Monitor>, std::string> FakeFrame::do_monitors() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  return screens;
}

// Goes by the window's outer top-left corner alone. Right and bottom edges are exclusive: on a
// 1920 wide screen at 0, x = 1919 is inside and 1920 is not.
std::expected<std::optional<Monitor>, std::string> FakeFrame::do_current_monitor() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  for (const auto& m : screens) {
    if (outer.x >= m.position.x &&
        outer.x < m.position.x + static_cast<std::int32_t>(m.size.width) &&
        outer.y >= m.position.y &&
        outer.y < m.position.y + static_cast<std::int32_t>(m.size.height)) {
      return m;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<Monitor>, std::string> FakeFrame::do_primary_monitor() const {
  if (fail.contains("monitors")) return std::unexpected(std::string("monitors failed"));
  // Having no screen is a successful answer without a monitor, not an error.
  if (screens.empty()) return std::nullopt;
  return screens.front();
}

void FakeFrame::fire(const FrameEvent& event) {
  for (auto& h : handlers) h(event);
}

std::expected<void, std::string> FakeWindow::record(const std::string& what) {
  calls.push_back(what);
  if (fail_requests) return std::unexpected(what + " failed");
  // The window's own flag and its frame's visibility change together; other requests are only
  // recorded.
  if (what == "show") shown = geometry.visible = true;
  if (what == "hide") shown = geometry.visible = false;
  return {};
}

std::expected<void, std::string> FakeWindowSystem::do_configure(WebContextOptions options) {
  context = std::move(options);
  return {};
}

std::expected<Window*, std::string> FakeWindowSystem::do_create(WindowOptions window,
                                                                WebViewOptions webview) {
  if (fail_create) return std::unexpected(*fail_create);
  // Held by pointer, so the Window* handed out stays valid when the vector grows.
  windows.push_back(std::make_unique<FakeWindow>(std::move(window), std::move(webview)));
  return windows.back().get();
}

Window* FakeWindowSystem::do_find(std::string_view label) {
  for (auto& w : windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<Window*> FakeWindowSystem::do_all() {
  std::vector<Window*> out;
  for (auto& w : windows) out.push_back(w.get());
  return out;
}

void FakeWindowSystem::do_hide_all() {
  for (auto& w : windows) w->shown = false;
}

bool FakeWindowSystem::request_close(const std::string& label) {
  Window* w = find(label);
  if (!w) return false;
  // Without a hook the window may close. This only reports the decision; the window stays in
  // `windows`.
  return !close_hook || close_hook(*w) == CloseDecision::Allow;
}

FakeTrayHost::Icon::~Icon() {
  main_thread_only("TrayIcon::~TrayIcon");
  // Writes into the host, which must therefore outlive its icons.
  host.removed.push_back(index);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> FakeTrayHost::do_create(
    TrayIconOptions options) {
  if (fail_create) return std::unexpected(*fail_create);
  created.push_back(std::move(options));
  // The index is the place of its options in `created`: 0 for the first icon. A failed create adds
  // no entry, so indexes stay matched.
  return std::make_unique<Icon>(*this, created.size() - 1);
}

std::expected<void, std::string> FakeShell::open_default(std::string_view target) {
  calls.push_back("default " + std::string(target));
  if (fail) return std::unexpected(*fail);
  return {};
}

std::expected<void, std::string> FakeShell::open_folder(std::string_view path) {
  calls.push_back("folder " + std::string(path));
  if (fail) return std::unexpected(*fail);
  return {};
}

std::expected<void, std::string> FakeShell::launch(std::string_view program,
                                                   std::string_view argument) {
  calls.push_back("launch " + std::string(program) + " " + std::string(argument));
  if (fail) return std::unexpected(*fail);
  return {};
}

}  // namespace ombrel::platform::fake
