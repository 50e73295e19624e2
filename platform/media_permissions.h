// What a page asks the user for (camera, microphone, location), and how the web view and the
// core meet over it: the web view describes the request, the core decides, the web view shows
// the question when the core asks it to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::platform {

enum PermissionKind : unsigned {
  kPermissionCamera = 1,
  kPermissionMicrophone = 2,
  kPermissionLocation = 4,
};

struct PermissionRequest {
  unsigned kinds = 0;    // PermissionKind bits, at least one
  std::string page_url;  // the top-level document
  // Every document the request may have come from: the requesting frame where the web view
  // tells it, else the top-level document and each frame the web view cannot rule out (an
  // empty address for one whose address cannot be read or that cannot be seen at all).
  std::vector<std::string> requesters;
  bool window_visible = true;
};

// The user's answer: true Allow, false Deny, none when the question was dismissed.
using PermissionAnswer = std::function<void(std::optional<bool>)>;
// Shows `question` (Allow / Deny) modal to the request's window; answers once.
using PermissionPrompt = std::function<void(const std::string& question, PermissionAnswer answer)>;
// Decides one request; calls `done` once with true to grant it. Main thread.
using PermissionHandler =
    std::function<void(const PermissionRequest& request, const PermissionPrompt& prompt,
                       std::function<void(bool granted)> done)>;

}  // namespace ombrel::platform
