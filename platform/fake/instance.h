// In-memory instance guard and scheme registrar for unit tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_guard.h"
#include "platform/scheme_registrar.h"

namespace ombrel::platform::fake {

// The test sets role and fail_send first, lets the code under test call in, then reads the
// counters and sent. Calling the stored receiver by hand plays the part of a later start handing
// over.
class FakeInstanceGuard : public InstanceGuard {
 public:
  Role acquire(Receiver r) override {
    receiver = std::move(r);
    ++acquired;
    return role;
  }
  std::expected<void, std::string> hand_over(std::string_view payload) override {
    // Recorded before the failure check, so a handoff that fails still appears in sent.
    sent.emplace_back(payload);
    if (fail_send) return std::unexpected(*fail_send);
    return {};
  }
  void release() override { ++released; }

  Role role = Role::First;
  std::optional<std::string> fail_send;
  Receiver receiver;
  std::vector<std::string> sent;
  int acquired = 0;
  int released = 0;
};

class FakeSchemeRegistrar : public SchemeRegistrar {
 public:
  Form form() const override { return kind; }
  std::expected<void, std::string> write(const SchemeRegistration& r) override {
    if (fail) return std::unexpected(*fail);
    // Writing a scheme again replaces its entry; with fail set, the map stays as it was.
    written[r.scheme] = r;
    return {};
  }
  std::expected<void, std::string> remove(const SchemeRegistration& r) override {
    if (fail) return std::unexpected(*fail);
    // Erasing a scheme that was never written changes nothing and still succeeds.
    written.erase(r.scheme);
    return {};
  }
  std::expected<std::optional<std::string>, std::string> command(
      const SchemeRegistration& r) override {
    if (fail) return std::unexpected(*fail);
    auto it = written.find(r.scheme);
    // An absent scheme is a success holding an empty optional, distinct from the error that fail
    // gives.
    if (it == written.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second.command);
  }

  Form kind = Form::Registry;
  std::optional<std::string> fail;
  std::map<std::string, SchemeRegistration> written;
};

}  // namespace ombrel::platform::fake
