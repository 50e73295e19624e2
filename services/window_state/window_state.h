// The window-state store: remembers each window's size, position and state in a cache, writes
// it to ".window-state.json" at exit or on the page's request, and puts it back when the window
// is created again.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "runtime/bridge.h"
#include "runtime/service.h"
#include "services/window_state/geometry.h"

namespace ombrel::services::window_state {

// Label -> saved state. Main thread only, like the windows it mirrors, so nothing locks it.
// While a saved state is put back the window's own events report that very change: a restore
// scope is open then, and the event handlers skip their updates.
class GeometryCache {
 public:
  // Marks a restore for its lifetime; scopes nest, and the outermost one ends the restore.
  class [[nodiscard]] RestoreScope {
   public:
    explicit RestoreScope(GeometryCache& cache) : cache_(cache), was_(cache.restoring_) {
      cache_.restoring_ = true;
    }
    ~RestoreScope() { cache_.restoring_ = was_; }
    RestoreScope(const RestoreScope&) = delete;
    RestoreScope& operator=(const RestoreScope&) = delete;

   private:
    GeometryCache& cache_;
    bool was_;
  };

  RestoreScope restoring() { return RestoreScope(*this); }
  bool is_restoring() const { return restoring_; }
  GeometryMap& states() { return states_; }

 private:
  bool restoring_ = false;
  GeometryMap states_;
};

struct StoreFiles {
  // The folder of the file; an error when it cannot be found.
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
  // Replaces the file's whole content.
  std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>
      write;
};

// The production files: the application's configuration folder, replaced atomically.
StoreFiles default_files();

class WindowStateStore : public std::enable_shared_from_this<WindowStateStore> {
 public:
  explicit WindowStateStore(StoreFiles files);

  // Set-up: the file into the cache; a missing folder or file, or unreadable content, leaves
  // it empty.
  void load();
  // A window is ready: restore it with every flag, make sure it has an entry, track it.
  void window_created(platform::Window& window);
  // Updates `label`'s entry from the window. The first failing query ends it.
  std::expected<void, std::string> update(const std::string& label, platform::Window& window,
                                          GeometryFlags flags);
  std::expected<void, std::string> restore(platform::Window& window, GeometryFlags flags);
  // Updates every open window that has an entry, then writes the file.
  std::expected<void, std::string> save(platform::WindowSystem& windows, GeometryFlags flags);

  // "filename", "save_window_state", "restore_state".
  runtime::CommandTable commands(platform::WindowSystem& windows);

  GeometryCache& cache() { return cache_; }

 private:
  void on_event(const std::string& label, platform::Window& window,
                const platform::FrameEvent& event);

  StoreFiles files_;
  GeometryCache cache_;
  // Windows made hidden and not seen shown since: an unmapped window reports no maximized or
  // full-screen state, so their entries stay as the restore put them.
  std::set<std::string, std::less<>> unseen_;
};

// The service: loads at set-up, restores each created window, saves at exit.
runtime::ServiceFactory window_state_service(std::shared_ptr<WindowStateStore> store,
                                             platform::WindowSystem& windows);

}  // namespace ombrel::services::window_state
