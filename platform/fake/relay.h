// An event loop and a web view that hand what they are given to the test's own functions: for
// code that only posts to the main thread and runs scripts in a page (the bridge), where the
// test decides when a posted task runs and reads the scripts as they come.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/event_loop.h"
#include "platform/thread_check.h"
#include "platform/webview.h"

namespace ombrel::platform::fake {

// Posted tasks go to `post`; delayed ones to `post_after`, or without it to `post` at once
// (no clock). Spawned tasks run where they are spawned; it has no loop to run or end.
class RelayLoop : public EventLoop {
 public:
  using Post = std::function<void(Task task)>;
  using PostAfter = std::function<void(std::chrono::milliseconds delay, Task task)>;

  explicit RelayLoop(Post post, PostAfter post_after = {})
      : post_(std::move(post)), post_after_(std::move(post_after)) {}
  // Every posted task runs inside the call that posts it.
  static Post at_once() {
    return [](Task task) { task(); };
  }

  int run(Task on_ready) override {
    if (on_ready) on_ready();
    return 0;
  }
  bool post(Task task) override {
    post_(std::move(task));
    return true;
  }
  bool post_after(std::chrono::milliseconds delay, Task task) override {
    if (post_after_) {
      post_after_(delay, std::move(task));
    } else {
      post_(std::move(task));
    }
    return true;
  }
  bool request_exit(int) override { return false; }
  void spawn(Task task) override { task(); }
  void spawn_remote(Task task) override { task(); }
  bool stop_workers(std::chrono::milliseconds) override { return true; }
  bool on_main_thread() const override { return is_main_thread(); }

 private:
  Post post_;
  PostAfter post_after_;
};

// Each evaluated script goes to `on_script`; without one it is dropped.
class RelayView : public WebView {
 public:
  explicit RelayView(std::function<void(std::string script)> on_script = {},
                     std::string label = "main")
      : on_script_(std::move(on_script)), label_(std::move(label)) {}

 protected:
  const std::string& do_label() const override { return label_; }
  void do_load(std::string_view) override {}
  void do_evaluate(std::string_view script) override {
    if (on_script_) on_script_(std::string(script));
  }
  std::string do_url() const override { return {}; }

 private:
  std::function<void(std::string)> on_script_;
  std::string label_;
};

}  // namespace ombrel::platform::fake
