/*
 * Checks the gate that decides whether a page may use the camera, the microphone or the location.
 * A request first gets a verdict from decide, which looks at origin, visibility and kinds; handle
 * then answers from memory or puts the question to a prompt, and passes the result to a callback.
 * Answers are kept per kind inside the gate, so the order of calls within a test matters and each
 * test makes its own gate. Prompts are replaced by lambdas that answer at once or hold the answer
 * back, so no dialog appears.
 */
#include "src/lib/media_permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrel::app {
namespace {

using platform::kPermissionCamera;
using platform::kPermissionLocation;
using platform::kPermissionMicrophone;
using platform::PermissionRequest;
using Verdict = PermissionGate::Verdict;

constexpr char kApp[] = "https://app.example";

// The baseline that the gate would ask about: the app's page as the only requester, in a visible
// window. Tests alter a copy of it, so a refusal can be traced to the alteration.
PermissionRequest from_app(unsigned kinds) {
  return {kinds, "https://app.example/chats", {"https://app.example/chats"}, true};
}

// A prompt that records its questions and answers with what the test put in `next`.
struct FakePrompt {
  std::vector<std::string> asked;
  // nullopt stands for a prompt closed without an answer, which is not the same as false.
  std::optional<bool> next = true;
  // The returned function keeps a pointer to this object, so the FakePrompt must outlive it. It
  // answers before returning, which run relies on.
  platform::PermissionPrompt prompt() {
    return [this](const std::string& q, platform::PermissionAnswer answer) {
      asked.push_back(q);
      answer(next);
    };
  }
};

// Returns nullopt if the gate never answered, so a comparison with true or false also proves that
// the callback ran. The callback writes to a local, so this fits only prompts that answer inside
// handle; a later answer would write to a variable that is gone.
std::optional<bool> run(PermissionGate& gate, const PermissionRequest& r, FakePrompt& p) {
  std::optional<bool> granted;
  gate.handle(r, p.prompt(), [&](bool g) { granted = g; });
  return granted;
}

TEST(PermissionGate, OnlyTheAppsOwnVisibleDocumentsAreAsked) {
  struct Case {
    const char* what;
    PermissionRequest request;
    Verdict expected;
  };
  // Applies a change to the camera baseline, so that each row departs from an accepted request
  // only in what its label says.
  auto with = [](auto change) {
    PermissionRequest r = from_app(kPermissionCamera);
    change(r);
    return r;
  };
  // All requesters must be the app's origin, scheme and port included, and so must the page around
  // them; one foreign or unnamed entry denies the whole request. An empty list is denied too,
  // though no entry in it is foreign. The unknown bit is added beside the camera, so a known kind
  // does not carry an unknown one through.
  const Case cases[] = {
      {"the app's page", from_app(kPermissionCamera), Verdict::kAsk},
      {"a frame of the app's origin",
       with([](auto& r) { r.requesters.push_back("https://app.example/frame?x#y"); }),
       Verdict::kAsk},
      {"a foreign frame", with([](auto& r) { r.requesters.push_back("https://evil.example/"); }),
       Verdict::kDeny},
      {"a frame that could not be seen (a closed shadow root)",
       with([](auto& r) { r.requesters.push_back(""); }), Verdict::kDeny},
      {"a foreign page",
       with([](auto& r) { r.page_url = r.requesters[0] = "https://evil.example/"; }),
       Verdict::kDeny},
      {"the app's page in a foreign page",
       with([](auto& r) { r.page_url = "https://evil.example/"; }), Verdict::kDeny},
      {"same host, other port",
       with([](auto& r) { r.requesters[0] = "https://app.example:8443/"; }), Verdict::kDeny},
      {"same host over http", with([](auto& r) { r.requesters[0] = "http://app.example/"; }),
       Verdict::kDeny},
      {"a subdomain", with([](auto& r) { r.requesters[0] = "https://x.app.example/"; }),
       Verdict::kDeny},
      {"an opaque origin", with([](auto& r) { r.requesters[0] = "data:text/html,x"; }),
       Verdict::kDeny},
      {"no address", with([](auto& r) { r.requesters[0] = ""; }), Verdict::kDeny},
      {"nobody named", with([](auto& r) { r.requesters.clear(); }), Verdict::kDeny},
      {"the window hidden", with([](auto& r) { r.window_visible = false; }), Verdict::kDeny},
      {"nothing asked for", with([](auto& r) { r.kinds = 0; }), Verdict::kDeny},
      {"an unknown kind", with([](auto& r) { r.kinds |= 64; }), Verdict::kDeny},
  };
  // One gate can serve all rows: decide is given no prompt, so no row leaves an answer behind for
  // the next.
  PermissionGate gate(kApp);
  for (const auto& c : cases) EXPECT_EQ(gate.decide(c.request), c.expected) << c.what;
}

TEST(PermissionGate, AnswersAreRememberedPerKindForTheRun) {
  PermissionGate gate(kApp);
  FakePrompt prompt;
  // Two kinds make one question, but the yes is stored for each of them, which the single-kind
  // request below depends on.
  EXPECT_EQ(run(gate, from_app(kPermissionCamera | kPermissionMicrophone), prompt), true);
  ASSERT_EQ(prompt.asked, std::vector<std::string>{
                              "https://app.example에서 카메라 및 마이크를 사용하려고 합니다."});
  // Allowed kinds come back without a prompt, alone or together.
  EXPECT_EQ(run(gate, from_app(kPermissionCamera), prompt), true);
  EXPECT_EQ(run(gate, from_app(kPermissionMicrophone | kPermissionCamera), prompt), true);
  EXPECT_EQ(prompt.asked.size(), 1u);

  prompt.next = false;
  EXPECT_EQ(run(gate, from_app(kPermissionLocation), prompt), false);
  EXPECT_EQ(prompt.asked.back(), "https://app.example에서 위치 정보를 사용하려고 합니다.");
  // A denied kind denies every request that holds it, and an allowed one is not overwritten.
  prompt.next = true;
  // The prompt would now say yes, so a false here can come only from the remembered denial.
  EXPECT_EQ(run(gate, from_app(kPermissionLocation), prompt), false);
  // The denial wins over the allowed camera, and the camera keeps its own answer, as the next
  // check shows.
  EXPECT_EQ(run(gate, from_app(kPermissionLocation | kPermissionCamera), prompt), false);
  EXPECT_EQ(run(gate, from_app(kPermissionCamera), prompt), true);
  EXPECT_EQ(prompt.asked.size(), 2u);

  // Remembered answers never reach a hidden window or another origin.
  PermissionRequest hidden = from_app(kPermissionCamera);
  hidden.window_visible = false;
  EXPECT_EQ(run(gate, hidden, prompt), false);
  PermissionRequest framed = from_app(kPermissionCamera);
  framed.requesters.push_back("https://evil.example/");
  EXPECT_EQ(run(gate, framed, prompt), false);
  // Still two questions: both requests were refused without bothering the user, although the
  // camera is allowed.
  EXPECT_EQ(prompt.asked.size(), 2u);
}

TEST(PermissionGate, TheQuestionNamesThePagesFramesThatMayHaveAsked) {
  PermissionGate gate(kApp);
  PermissionRequest one = from_app(kPermissionLocation);
  one.requesters.push_back("https://app.example/map");
  one.requesters.push_back("https://app.example/chats");  // the page again: not a frame
  // The requesters are /chats, /map, /chats. Entries equal to the page are left out, so one frame
  // remains and the singular wording is used.
  EXPECT_EQ(gate.question(one),
            "https://app.example (페이지 또는 그 프레임 https://app.example/map)에서 위치 정보를 "
            "사용하려고 합니다.");
  PermissionRequest two = one;
  two.requesters.push_back("https://app.example/call");
  two.requesters.push_back("https://app.example/map");
  // Now /chats, /map, /chats, /call, /map: each frame is named once, in the order first seen, and
  // the wording changes to "one of".
  EXPECT_EQ(gate.question(two),
            "https://app.example (페이지 또는 그 프레임 중 하나: https://app.example/map, "
            "https://app.example/call)에서 위치 정보를 사용하려고 합니다.");
}

TEST(PermissionGate, ADismissedOrMissingPromptDeniesOnce) {
  PermissionGate gate(kApp);
  FakePrompt prompt;
  prompt.next = std::nullopt;
  EXPECT_EQ(run(gate, from_app(kPermissionLocation), prompt), false);
  // The dismissal denied that request but was not stored, so the user can still be asked later.
  EXPECT_EQ(gate.decide(from_app(kPermissionLocation)), Verdict::kAsk);

  std::optional<bool> granted;
  // With no prompt to show, the request must still be answered, and with a denial; otherwise the
  // page would wait forever.
  gate.handle(from_app(kPermissionLocation), {}, [&](bool g) { granted = g; });
  EXPECT_EQ(granted, false);
}

TEST(PermissionGate, TheFirstOfTwoOpenPromptsWins) {
  PermissionGate gate(kApp);
  std::vector<platform::PermissionAnswer> open;
  // Keeps a copy of each answer function so the test can call them after handle has returned, as a
  // real dialog would.
  auto hold = [&](const std::string&, platform::PermissionAnswer a) { open.push_back(a); };
  std::optional<bool> first, second;
  gate.handle(from_app(kPermissionCamera), hold, [&](bool g) { first = g; });
  gate.handle(from_app(kPermissionCamera), hold, [&](bool g) { second = g; });
  // Both questions open because neither has an answer yet. The assertion also guards the indexing
  // below.
  ASSERT_EQ(open.size(), 2u);
  open[0](false);
  // The late yes does not replace the stored no, and the second request gets the stored answer, so
  // both callers hear the same.
  open[1](true);
  EXPECT_EQ(first, false);
  EXPECT_EQ(second, false);
}

TEST(PermissionHandler, TheTestAnswerStandsInForThePrompt) {
  auto gate = std::make_shared<PermissionGate>(kApp);
  int shown = 0, auto_answered = 0;
  auto handler = permission_handler(
      gate, [&](const std::string&, platform::PermissionAnswer a) { ++auto_answered, a(true); });
  std::optional<bool> granted;
  // The prompt passed here would say no, so a granted result can come only from the answer given
  // to permission_handler.
  handler(
      from_app(kPermissionMicrophone),
      [&](const std::string&, platform::PermissionAnswer a) { ++shown, a(false); },
      [&](bool g) { granted = g; });
  EXPECT_EQ(granted, true);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(auto_answered, 1);
}

}  // namespace
}  // namespace ombrel::app
