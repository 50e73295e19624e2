#include "src/lib/media_permissions.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/url.h"

namespace ombrel::app {

namespace {

using platform::PermissionRequest;

constexpr std::array<std::pair<unsigned, const char*>, 3> kWhat = {{
    {platform::kPermissionCamera, "카메라"},
    {platform::kPermissionMicrophone, "마이크"},
    {platform::kPermissionLocation, "위치 정보"},
}};
constexpr unsigned kKnownKinds =
    platform::kPermissionCamera | platform::kPermissionMicrophone | platform::kPermissionLocation;

std::string origin_of(const std::string& address) {
  auto url = base::parse_url(address);
  return url ? url->origin() : "null";
}

}  // namespace

// The origin is compared as plain text, so it must be written just as a parsed address reports its
// own, without a trailing slash.
PermissionGate::PermissionGate(std::string app_origin) : app_origin_(std::move(app_origin)) {}

PermissionGate::Verdict PermissionGate::decide(const PermissionRequest& request) const {
  // Zero kinds must be refused here: the loop below would find nothing unanswered and allow the
  // request. Unknown bits are refused because the question could not name them.
  if (request.kinds == 0 || (request.kinds & ~kKnownKinds) != 0) return Verdict::kDeny;
  // An opaque or foreign origin anywhere, or no way to tell who asked, is never asked about.
  if (request.requesters.empty() || origin_of(request.page_url) != app_origin_) {
    return Verdict::kDeny;
  }
  for (const auto& requester : request.requesters) {
    if (origin_of(requester) != app_origin_) return Verdict::kDeny;
  }
  // Comes before the stored answers, so a hidden window is denied even what was allowed earlier.
  if (!request.window_visible) return Verdict::kDeny;
  bool all_allowed = true;
  for (const auto& [kind, name] : kWhat) {
    if (!(request.kinds & kind)) continue;
    auto it = answers_.find({app_origin_, kind});
    if (it == answers_.end()) {
      all_allowed = false;
    } else if (!it->second) {
      // One denied kind settles the request at once, even if other kinds were allowed or are still
      // unanswered.
      return Verdict::kDeny;
    }
  }
  return all_allowed ? Verdict::kAllow : Verdict::kAsk;
}

void PermissionGate::remember(const PermissionRequest& request, bool allowed) {
  for (const auto& [kind, name] : kWhat) {
    // try_emplace keeps the first answer. If camera was allowed and a request for camera and
    // microphone is then denied, camera stays allowed and only microphone is stored as denied.
    if (request.kinds & kind) answers_.try_emplace({app_origin_, kind}, allowed);
  }
}

std::string PermissionGate::question(const PermissionRequest& request) const {
  std::vector<const char*> names;
  for (const auto& [kind, name] : kWhat) {
    if (request.kinds & kind) names.push_back(name);
  }
  std::string what;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) what += i + 1 == names.size() ? " 및 " : ", ";
    what += names[i];
  }
  // The page's own frames may ask as well as the page, and which one did is not told: each of
  // them is named.
  std::vector<std::string> frames;
  for (std::size_t i = 1; i < request.requesters.size(); ++i) {
    const std::string& frame = request.requesters[i];
    if (!frame.empty() && frame != request.page_url &&
        std::find(frames.begin(), frames.end(), frame) == frames.end()) {
      frames.push_back(frame);
    }
  }
  std::string who = origin_of(request.page_url);
  if (!frames.empty()) {
    who += frames.size() == 1 ? " (페이지 또는 그 프레임 " : " (페이지 또는 그 프레임 중 하나: ";
    for (std::size_t i = 0; i < frames.size(); ++i) who += (i > 0 ? ", " : "") + frames[i];
    who += ")";
  }
  // Every name ends in a vowel: the object particle is 를.
  return who + "에서 " + what + "를 사용하려고 합니다.";
}

void PermissionGate::handle(const PermissionRequest& request,
                            const platform::PermissionPrompt& prompt,
                            std::function<void(bool)> done) {
  switch (decide(request)) {
    case Verdict::kAllow:
      done(true);
      return;
    case Verdict::kDeny:
      done(false);
      return;
    case Verdict::kAsk:
      break;
  }
  if (!prompt) {
    done(false);
    return;
  }
  // The request is copied because the prompt may answer after this call returns. `this` is not
  // owned by the callback, so the caller must keep the gate alive until then, as
  // permission_handler does.
  prompt(question(request), [this, request, done = std::move(done)](std::optional<bool> answer) {
    // A dismissed prompt stores nothing, so the next request can ask again. Deciding anew also
    // denies the request if the window was hidden while the prompt was open.
    if (answer) remember(request, *answer);
    // Another prompt for the same kinds may have been answered first: its answer stands.
    done(answer.has_value() && decide(request) == Verdict::kAllow);
  });
}

platform::PermissionHandler permission_handler(std::shared_ptr<PermissionGate> gate,
                                               platform::PermissionPrompt auto_answer) {
  return [gate, auto_answer](const PermissionRequest& request,
                             const platform::PermissionPrompt& prompt,
                             std::function<void(bool)> done) {
    // The answer keeps the gate alive while a prompt is open.
    gate->handle(request, auto_answer ? auto_answer : prompt,
                 [gate, done = std::move(done)](bool granted) { done(granted); });
  };
}

}  // namespace ombrel::app
