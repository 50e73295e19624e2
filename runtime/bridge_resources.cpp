// The bridge's resource tables: objects a web view's commands hand to the page by id.
#include "runtime/bridge_state.h"

namespace ombrel::runtime {

namespace {

constexpr ArgList kCloseArgs{"rid"};

}  // namespace

void BridgeState::add_resource_commands() {
  std::weak_ptr<BridgeState> weak = weak_from_this();

  CommandTable resources;
  resources["close"] = declare(
      "close", kCloseArgs, [weak](const Args& args, const CommandCall& call, Responder respond) {
        auto self = weak.lock();
        if (!self) return;
        auto rid = args.get<Id>(kCloseArgs["rid"]);
        if (!rid) return respond(CommandReply::error(rid.error()));
        // The table is picked by the calling web view, so a page can close only its own resources.
        // The same id in another web view's table is a different object.
        const View* v = self->view(call.webview_label);
        if (!v || !v->resources->close(*rid))
          return respond(
              CommandReply::error("resource id " + std::to_string(rid->value) + " not found"));
        respond(CommandReply::null());
      });
  services["resources"] = std::move(resources);
}

std::uint32_t ResourceTable::add_typed(std::shared_ptr<void> resource, const std::type_info& type) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid;
  do {
    // The counter may wrap from 4294967295 to 0, so 0 and ids still open are skipped.
    rid = next_++;
  } while (rid == 0 || items_.contains(rid));
  items_.emplace(rid, Entry{std::move(resource), &type});
  return rid;
}

// Returns a copy, so the object stays alive for the caller even if another thread closes the id
// once the lock is released. An unknown id gives an empty Entry.
ResourceTable::Entry ResourceTable::entry(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? Entry{} : it->second;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const { return entry(rid).object; }

// Drops only the table's reference; a command still holding the pointer keeps the object. A second
// close returns false.
bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return items_.erase(rid) > 0;
}

std::shared_ptr<ResourceTable> Bridge::resources(std::string_view webview_label) const {
  platform::main_thread_only("Bridge::resources");
  const auto* v = state_->view(webview_label);
  // Shared ownership lets the table outlive a detach.
  return v ? v->resources : nullptr;
}

}  // namespace ombrel::runtime
