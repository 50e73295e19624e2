// Camera, microphone and location requests of the window's pages: only the web app's own
// origin may ask, only while the window is shown, and each answer holds for the rest of the run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/media_permissions.h"

namespace ombrel::app {

class PermissionGate {
 public:
  enum class Verdict { kAllow, kDeny, kAsk };

  // `app_origin`: the only origin that may ask, e.g. "https://app.example".
  explicit PermissionGate(std::string app_origin);

  // Without asking anyone: a request from any other origin (top-level document or any possible
  // requester), or made while the window is hidden, is denied; a kind the user denied this run
  // denies the whole request; kinds all allowed before are allowed; anything else is asked.
  Verdict decide(const platform::PermissionRequest& request) const;

  // Keeps the user's answer for the kinds of `request` not answered before.
  void remember(const platform::PermissionRequest& request, bool allowed);

  // The question the prompt shows, naming the origin, the page's frames that may have asked
  // instead of the page, and what it asks for.
  std::string question(const platform::PermissionRequest& request) const;

  // The whole flow: decide, ask through `prompt` when needed, remember, answer `done` once.
  // A dismissed prompt denies this request only.
  void handle(const platform::PermissionRequest& request, const platform::PermissionPrompt& prompt,
              std::function<void(bool)> done);

 private:
  std::string app_origin_;
  std::map<std::pair<std::string, unsigned>, bool> answers_;  // (origin, kind) -> allowed
};

// The handler the main window's web view takes; `auto_answer`, where set (test builds), stands
// in for the web view's prompt.
platform::PermissionHandler permission_handler(std::shared_ptr<PermissionGate> gate,
                                               platform::PermissionPrompt auto_answer = {});

}  // namespace ombrel::app
