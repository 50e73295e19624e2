// One running instance per user session: the first start holds the guard and receives the
// handoffs of later starts as payload bytes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ombrel::platform {

// The number that marks a handoff message as ours.
inline constexpr unsigned kHandoffMessageId = 1542;

class InstanceGuard {
 public:
  enum class Role {
    First,      // this process holds the guard and receives handoffs
    Second,     // another instance holds it and can be reached: hand over, then end
    Unguarded,  // another instance holds it but cannot be reached: run on, without the guard
  };
  // Called on the main thread with the bytes of one handoff, as sent.
  using Receiver = std::function<void(std::string_view payload)>;

  virtual ~InstanceGuard() = default;
  // Once, on the main thread, before any window exists.
  virtual Role acquire(Receiver receiver) = 0;
  // Second only: sends the payload and waits until the first instance has handled it.
  virtual std::expected<void, std::string> hand_over(std::string_view payload) = 0;
  // Gives the guard up (exit clean-up); later handoffs find no instance.
  virtual void release() = 0;
};

// The backend's guard, its objects named from `identifier`.
std::unique_ptr<InstanceGuard> make_instance_guard(std::string_view identifier);

}  // namespace ombrel::platform
