// The Linux key names: the tray's hints and the pages' platform record against the table the pages' compact
// form is tested on too (data/shortcuts/key_names.json), so a binding reads the same in the tray and on the
// pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "application/bridge/bridge.hpp"
#include "input/hotkey/bindings.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace {

vq::json::Value shared_table() {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  if (dir == nullptr) return {};
  const std::string text =
      testing_support::read_file(std::filesystem::path(dir) / "shortcuts" / "key_names.json");
  auto table = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
  return table ? *table : vq::json::Value{};
}

TEST(KeyNamesTest, TrayHintsWriteTheSharedTable) {
  const vq::json::Value table = shared_table();
  ASSERT_TRUE(table.contains("cases"));
  ASSERT_FALSE(table["cases"].empty());
  const std::string fn = table["fnKey"].get<std::string>();
  for (const auto& row : table["cases"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    const auto keys = row["keys"].get<settings::KeyList>();
    const std::string en = row["en"].get<std::string>(), zh = row["zh"].get<std::string>();
    EXPECT_EQ(hotkey::hotkey_hint(keys, false, true, fn), "Hold " + en);
    EXPECT_EQ(hotkey::hotkey_hint(keys, false, false, fn), "Tap " + en);
    EXPECT_EQ(hotkey::hotkey_hint(keys, true, true, fn), "按住 " + zh);
    EXPECT_EQ(hotkey::hotkey_hint(keys, true, false, fn), "点按 " + zh);
  }
}

// The pages receive the same names (VOXQUILL_FN_KEY unset: Fn is Right Ctrl) in their platform record.
TEST(KeyNamesTest, PlatformRecordCarriesTheSharedNames) {
  const vq::json::Value table = shared_table();
  ASSERT_TRUE(table.contains("names"));
  EXPECT_EQ(bridge::platform_record(nullptr, "")["keyNames"], table["names"]);
  // The stand-in key named by the setting is the record's Fn in both languages.
  const auto caps = bridge::platform_record("CAPS", "")["keyNames"];
  EXPECT_EQ(caps["en"]["Fn"], "Caps Lock");
  EXPECT_EQ(caps["zh"]["Fn"], "Caps Lock");
}

TEST(KeyNamesTest, NoKeysNoHint) {
  EXPECT_EQ(hotkey::hotkey_hint(settings::KeyList{}, false, true, "Right Ctrl"), "");
  EXPECT_EQ(hotkey::hotkey_hint(std::nullopt, true, false, "Right Ctrl"), "");
}

}  // namespace
