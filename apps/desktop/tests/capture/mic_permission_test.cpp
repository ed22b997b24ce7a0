#include "capture/mic_permission/mic_permission.hpp"

#include <gtest/gtest.h>

#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using permissions::MicPermissionStatus;

TEST(MicPermission, TextsRoundTripInTheirFixedOrder) {
  const std::pair<MicPermissionStatus, std::string_view> cases[] = {
      {MicPermissionStatus::NotDetermined, "notDetermined"},
      {MicPermissionStatus::Restricted, "restricted"},
      {MicPermissionStatus::Denied, "denied"},
      {MicPermissionStatus::Authorized, "authorized"},
  };
  int raw = 0;
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(permissions::mic_permission_text(status), text);
    EXPECT_EQ(permissions::mic_permission_from_raw(raw++), status);
  }
  EXPECT_EQ(permissions::mic_permission_from_raw(4), MicPermissionStatus::Restricted);
  EXPECT_EQ(permissions::mic_permission_from_raw(-1), MicPermissionStatus::Restricted);
}

TEST(MicPermission, AuthorizedExactlyWhileADefaultSourceIsNamed) {
  platform::SimPlatform p;
  EXPECT_EQ(permissions::mic_permission_status(p.audio_input()), MicPermissionStatus::Authorized);
  p.sim_audio_input().unplug();
  EXPECT_EQ(permissions::mic_permission_status(p.audio_input()), MicPermissionStatus::NotDetermined);
  p.sim_audio_input().plug("USB Mic");
  EXPECT_EQ(permissions::mic_permission_status(p.audio_input()), MicPermissionStatus::Authorized);
  // A forced answer (what a system with a real permission would say) wins over the device rule.
  p.sim_audio_input().set_authorization(platform::MicAuthorization::Denied);
  EXPECT_EQ(permissions::mic_permission_status(p.audio_input()), MicPermissionStatus::Denied);
  EXPECT_TRUE(permissions::mic_permission_blocks(permissions::mic_permission_status(p.audio_input())));
}

TEST(MicPermission, ProcessWideQueryUsesTheInstalledPlatform) {
  platform::reset_current_for_tests();
  EXPECT_EQ(permissions::mic_permission_status(), MicPermissionStatus::NotDetermined);
  auto sim = platform::make_sim_platform();
  auto* raw = sim.get();
  ASSERT_TRUE(platform::install(std::move(sim)));
  EXPECT_EQ(permissions::mic_permission_status(), MicPermissionStatus::Authorized);
  raw->sim_audio_input().unplug();
  EXPECT_EQ(permissions::mic_permission_status(), MicPermissionStatus::NotDetermined);
  platform::reset_current_for_tests();
}

}  // namespace
