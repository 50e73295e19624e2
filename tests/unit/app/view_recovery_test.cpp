#include "platform/view_recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = RemakeSchedule::Clock;

TEST(RemakeSchedule, BacksOffThenGivesUpAndQuietTimeForgives) {
  struct Case {
    const char* name;
    std::vector<Clock::duration> deaths;  // since the start
    std::vector<std::optional<std::chrono::milliseconds>> waits;
  };
  const Case cases[] = {
      {"a storm", {0s, 1s, 2s, 3s, 4s}, {1s, 5s, 30s, std::nullopt, std::nullopt}},
      {"deaths further apart than the steps still count",
       {0s, 2min, 4min, 6min},
       {1s, 5s, 30s, std::nullopt}},
      // Ten quiet minutes after the last death start the steps over, even once given up.
      {"quiet time", {0s, 1s, 11min, 12min}, {1s, 5s, 1s, 5s}},
      {"given up, then quiet", {0s, 1s, 2s, 3s, 14min}, {1s, 5s, 30s, std::nullopt, 1s}},
      // The quiet time runs from the last death, not the first.
      {"not quiet yet", {0s, 9min, 18min, 27min}, {1s, 5s, 30s, std::nullopt}},
  };
  const Clock::time_point start = Clock::now();
  for (const auto& c : cases) {
    RemakeSchedule schedule;
    for (std::size_t i = 0; i < c.deaths.size(); ++i)
      EXPECT_EQ(schedule.next(start + c.deaths[i]), c.waits[i]) << c.name << " death " << i;
  }
}

TEST(RemakeSchedule, TryingAgainStartsTheStepsOver) {
  RemakeSchedule schedule;
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(schedule.next(now));
  ASSERT_FALSE(schedule.next(now));
  schedule.reset();
  EXPECT_EQ(schedule.next(now), std::optional<std::chrono::milliseconds>(1s));
}

TEST(StuckPage, AsksOncePerEpisode) {
  StuckPage page;
  EXPECT_TRUE(page.unresponsive());
  // Said again while the question is up, and after the user chose to wait: no new question.
  EXPECT_FALSE(page.unresponsive());
  EXPECT_FALSE(page.answered(false));
  EXPECT_FALSE(page.unresponsive());
  EXPECT_FALSE(page.unresponsive());
  // The page answers: the next stall is a new episode.
  EXPECT_FALSE(page.responded());
  EXPECT_TRUE(page.unresponsive());
  EXPECT_TRUE(page.answered(true));
  EXPECT_FALSE(page.unresponsive());
  // The reload replaced the process: a new episode again.
  page.replaced();
  EXPECT_TRUE(page.unresponsive());
}

TEST(StuckPage, AnAnswerAfterThePageRecoveredDoesNothing) {
  StuckPage page;
  ASSERT_TRUE(page.unresponsive());
  // The page answers while the question is up: the question is to be taken down.
  EXPECT_TRUE(page.responded());
  EXPECT_FALSE(page.asking());
  // The user's late "reload" no longer reloads the page that recovered.
  EXPECT_FALSE(page.answered(true));
  // A process replaced while asking ends the episode too.
  ASSERT_TRUE(page.unresponsive());
  page.replaced();
  EXPECT_FALSE(page.answered(true));
  EXPECT_TRUE(page.unresponsive());
}

}  // namespace
}  // namespace ombrel::platform
