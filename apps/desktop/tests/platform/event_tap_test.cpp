// The event-tap role's pure parts: the XKB-name map of the Linux backend and the simulated tap.
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/x11/keycode_map.hpp"
#include "platform/sim/sim_event_tap.hpp"

namespace platform {
namespace {

using x11::KeycodeMap;

// The evdev names of a US keyboard at their usual keycodes.
std::array<std::string, 256> evdev_names() {
  std::array<std::string, 256> n;
  const std::pair<int, const char*> keys[] = {
      {9, "ESC"},   {10, "AE01"},  {19, "AE10"},  {22, "BKSP"},  {23, "TAB"},   {24, "AD01"},  {36, "RTRN"},
      {37, "LCTL"}, {38, "AC01"},  {50, "LFSH"},  {52, "AB01"},  {62, "RTSH"},  {64, "LALT"},  {65, "SPCE"},
      {66, "CAPS"}, {105, "RCTL"}, {108, "RALT"}, {133, "LWIN"}, {134, "RWIN"}, {135, "COMP"}, {55, "AB04"}};
  for (auto [kc, name] : keys) n[kc] = name;
  return n;
}

TEST(KeycodeMapTest, XkbNamesGiveTheUsPositionsAndNamedKeys) {
  struct Case {
    const char* name;
    uint16_t kvk;
  };
  const Case cases[] = {{"AC01", 0},  {"AC02", 1},  {"AB04", 9},   {"AD01", 12}, {"AE01", 18}, {"AE12", 24},
                        {"AE10", 29}, {"AD12", 30}, {"RTRN", 36},  {"AC11", 39}, {"BKSL", 42}, {"AB10", 44},
                        {"TAB", 48},  {"SPCE", 49}, {"TLDE", 50},  {"BKSP", 51}, {"ESC", 53},  {"LWIN", 55},
                        {"RWIN", 54}, {"LFSH", 56}, {"RTSH", 60},  {"CAPS", 57}, {"LALT", 58}, {"RALT", 61},
                        {"LCTL", 59}, {"RCTL", 62}, {"FK01", 122}, {"UP", 126}};
  for (const auto& c : cases) EXPECT_EQ(x11::kvk_for_xkb_name(c.name), c.kvk) << c.name;
  EXPECT_FALSE(x11::kvk_for_xkb_name("COMP"));
  EXPECT_FALSE(x11::kvk_for_xkb_name(""));
}

TEST(KeycodeMapTest, TheFnStandInIsReportedAs63AndNoLongerControl) {
  auto m = KeycodeMap::from_names(evdev_names(), std::string("RCTL"));
  EXPECT_EQ(m.kvk_of(105), 63);
  EXPECT_EQ(m.fn_keycode(), 105);
  EXPECT_EQ(m.keycode_of(63), 105);
  EXPECT_FALSE(m.keycode_of(62));  // Right Control is Fn now
  EXPECT_EQ(m.kvk_of(37), 59);
  EXPECT_EQ(m.kvk_of(38), 0);
  EXPECT_EQ(m.keycode_of(0), 38);
  // A key without a kVK code: 128 + keycode, both ways.
  EXPECT_EQ(m.kvk_of(135), 128 + 135);
  EXPECT_EQ(m.keycode_of(128 + 135), 135);
  EXPECT_FALSE(m.keycode_of(7));  // the X server's keymap has no Z here
}

TEST(KeycodeMapTest, FnSettingNamesAnotherKeyNoneOrFallsBack) {
  EXPECT_EQ(x11::fn_key_name(nullptr), "RCTL");
  EXPECT_EQ(x11::fn_key_name(""), "RCTL");
  EXPECT_EQ(x11::fn_key_name("none"), std::nullopt);
  EXPECT_EQ(x11::fn_key_name("COMP"), "COMP");

  auto menu = KeycodeMap::from_names(evdev_names(), std::string("COMP"));
  EXPECT_EQ(menu.kvk_of(135), 63);
  EXPECT_EQ(menu.kvk_of(105), 62);
  auto none = KeycodeMap::from_names(evdev_names(), std::nullopt);
  EXPECT_EQ(none.fn_keycode(), 0);
  EXPECT_EQ(none.kvk_of(105), 62);
  EXPECT_FALSE(none.keycode_of(63));
  auto unknown = KeycodeMap::from_names(evdev_names(), std::string("NOPE"));
  EXPECT_EQ(unknown.kvk_of(105), 63);
}

TEST(EventTapTest, ModifierKeyFlags) {
  EXPECT_EQ(modifier_flag_of_key(55), tap_flags::COMMAND);
  EXPECT_EQ(modifier_flag_of_key(54), tap_flags::COMMAND);
  EXPECT_EQ(modifier_flag_of_key(56), tap_flags::SHIFT);
  EXPECT_EQ(modifier_flag_of_key(60), tap_flags::SHIFT);
  EXPECT_EQ(modifier_flag_of_key(58), tap_flags::OPTION);
  EXPECT_EQ(modifier_flag_of_key(61), tap_flags::OPTION);
  EXPECT_EQ(modifier_flag_of_key(59), tap_flags::CONTROL);
  EXPECT_EQ(modifier_flag_of_key(62), tap_flags::CONTROL);
  EXPECT_EQ(modifier_flag_of_key(63), tap_flags::FN);
  EXPECT_EQ(modifier_flag_of_key(57), 0u);
  EXPECT_EQ(modifier_flag_of_key(9), 0u);
  EXPECT_TRUE(is_modifier_key(57));
  EXPECT_FALSE(is_modifier_key(49));
}

TEST(SimEventTapTest, PostsAreRecordedAndComeBackTagged) {
  SimEventTap sim;
  std::vector<TapEvent> seen;
  auto tap = sim.create_tap([&](const TapEvent& e) {
    seen.push_back(e);
    return TapVerdict::PassOn;
  });
  ASSERT_TRUE(tap);
  std::thread runner([&] { (*tap)->run(); });
  ASSERT_TRUE(sim.wait_running());
  const EventTap::PostedKey keys[] = {{55, true, tap_flags::COMMAND},
                                      {9, true, tap_flags::COMMAND},
                                      {9, false, tap_flags::COMMAND},
                                      {55, false, 0}};
  ASSERT_TRUE(sim.post_tagged(keys));
  sim.wait_idle();
  EXPECT_EQ(sim.posts(), std::vector<EventTap::PostedKey>(std::begin(keys), std::end(keys)));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].type, TapEventType::FlagsChanged);
  EXPECT_EQ(seen[1].type, TapEventType::KeyDown);
  EXPECT_EQ(seen[2].type, TapEventType::KeyUp);
  for (const auto& e : seen) EXPECT_TRUE(e.tagged);
  EXPECT_FALSE(sim.key_state(9));
  EXPECT_EQ(sim.flags_state(), 0u);
  (*tap)->stop();
  runner.join();
}

TEST(SimEventTapTest, DisabledTapLosesEventsButSessionStateMoves) {
  SimEventTap sim;
  int calls = 0;
  auto tap = sim.create_tap([&](const TapEvent&) {
    ++calls;
    return TapVerdict::Swallow;
  });
  ASSERT_TRUE(tap);
  std::thread runner([&] { (*tap)->run(); });
  ASSERT_TRUE(sim.wait_running());
  EXPECT_EQ(sim.key_down(0), TapVerdict::Swallow);
  sim.disable_tap();
  EXPECT_EQ(calls, 2);  // the key and the disabled event
  EXPECT_FALSE(sim.tap_enabled());
  EXPECT_EQ(sim.key_up(0), std::nullopt);
  EXPECT_FALSE(sim.key_state(0));
  (*tap)->set_enabled(true);
  EXPECT_EQ(sim.key_down(1), TapVerdict::Swallow);
  sim.end_run_loop();
  runner.join();
  EXPECT_EQ(sim.key_down(2), std::nullopt);
  sim.set_creation_fails(true);
  EXPECT_FALSE(sim.create_tap([](const TapEvent&) { return TapVerdict::PassOn; }));
  EXPECT_EQ(sim.creations(), 2u);
}

}  // namespace
}  // namespace platform
