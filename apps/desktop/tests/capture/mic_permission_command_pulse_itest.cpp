// The microphone request through the command surface on the Linux backend, against the private sound
// server of support/with_pulseaudio.sh (its default source is mic_feed.monitor): Linux has no permission to
// ask for, so the request completes at once and the second reading finds the default source.
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "platform/linux/linux_platform.hpp"

namespace {

TEST(MicPermissionCommandPulse, TheRequestAnswersFromTheSoundServersDefaultSource) {
  auto linux_platform = platform::make_linux_platform();
  commands::Context context = commands::process_context(state::make_runtime_state(), "main");
  context.platform = linux_platform.get();
  testing_support::CommandHarness harness(commands::default_command_table(), context);
  for (int round = 0; round < 2; ++round) {  // the second call finds the status decided and asks nothing
    SCOPED_TRACE(round);
    auto reply = harness.call("request_mic_permission");
    ASSERT_TRUE(reply.found && reply.ok) << reply.value;
    EXPECT_EQ(vq::json::to_compact(reply.value), R"({"granted":true,"status":"authorized"})");
  }
  // Only the main window asks.
  EXPECT_EQ(harness.rejected_from("overlay", "request_mic_permission", "{}"),
            "command `request_mic_permission` is not available in window `overlay`");
}

}  // namespace
