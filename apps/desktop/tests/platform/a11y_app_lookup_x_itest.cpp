// The application of a process on a real accessibility bus under Xvfb, as applications come and go: the
// lookup remembers what it learnt of the applications it saw, and must never answer one that has quit nor
// miss one that started after it looked.
#include <gtest/gtest.h>

#include <memory>

#include "mpris_player.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "text_fixture_process.hpp"

namespace platform {
namespace {

using testing_support::eventually;

TEST(A11yAppLookupTest, ApplicationsThatStartLaterAreFoundAndOnesThatQuitAreNot) {
  auto ax = make_linux_accessibility();
  auto first = std::make_unique<testing_support::TextFixtureProcess>();
  ASSERT_TRUE(first->ok()) << "the text fixture did not start";
  const auto first_pid = first->pid();
  auto answers = [&](std::int32_t pid) {
    auto app = ax->application(pid);
    return app && ax->pid_of(app) == std::optional<std::int32_t>(pid);
  };
  ASSERT_TRUE(eventually([&] { return answers(first_pid); }));

  // Started after the first lookup had seen the desktop's applications.
  testing_support::TextFixtureProcess second;
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(eventually([&] { return answers(second.pid()); }));
  EXPECT_TRUE(answers(first_pid));

  first->stop();
  EXPECT_TRUE(eventually([&] { return ax->application(first_pid) == nullptr; }));
  EXPECT_TRUE(answers(second.pid()));
  // A process that never had an application on the bus.
  EXPECT_EQ(ax->application(1), nullptr);
}

}  // namespace
}  // namespace platform
