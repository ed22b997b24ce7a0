// The five commands of stored translation sessions through the command handler, against a temporary data
// folder: what each answers and what it leaves on disk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_harness.hpp"
#include "test_support.hpp"
#include "translation/translate/store.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandHarness;
using testing_support::read_file;
using translate::CURRENT_SESSION;
using translate::TranslateSession;
using vq::json::Value;

struct TranslateStoreCommandsTest : ::testing::Test {
  ~TranslateStoreCommandsTest() override { (void)CURRENT_SESSION.take(); }

  // Each command from the window that sends it: the translation window edits the running session, the main
  // window reads and deletes stored ones.
  static std::string_view owner(std::string_view name) {
    return name.ends_with("_current_segment") ? "translate" : "main";
  }
  Value ok(std::string_view name, std::string_view args = "{}") {
    return harness.ok_from(owner(name), name, args);
  }
  std::string rejected(std::string_view name, std::string_view args) {
    return harness.rejected_from(owner(name), name, args);
  }
  fs::path file(const std::string& id) const {
    return app.data_dir() / "translate_sessions" / (id + ".json");
  }

  // A running session with segments 1 ("你好", Chinese) and 2 ("hello"), written once.
  void start_running() {
    CURRENT_SESSION.start(TranslateSession{"500", 500, {}, "zh-en", "m", "e", {}, {}, {}, {}});
    translate::upsert_session_segment(1, "你好", "hello", 501);
    translate::upsert_session_segment(2, "hello", "你好", 502);
    translate::flush_current_session(app.handle());
  }

  testing_support::ScopedAppHandle app;
  CommandHarness harness;
};

TEST_F(TranslateStoreCommandsTest, GetFillsInTheSidesAndLeavesTheFileAlone) {
  start_running();
  const std::string before = read_file(file("500"));
  const Value s = ok("get_translate_session", R"({"id": "500"})");
  ASSERT_EQ(s["segments"].size(), 2u);
  EXPECT_EQ(s["segments"][0]["side"], "a");
  EXPECT_EQ(s["segments"][1]["side"], "b");
  EXPECT_EQ(read_file(file("500")), before);
  EXPECT_NE(before.find(R"("side": "")"), std::string::npos);

  for (const char* id :
       {R"({"id": "501"})", R"({"id": "../500"})", R"({"id": ""})", R"({"id": "500\u0000"})"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(ok("get_translate_session", id).is_null());
  }
  EXPECT_NE(rejected("get_translate_session", R"({"id": 500})").find("invalid argument `id`"),
            std::string::npos);
}

TEST_F(TranslateStoreCommandsTest, ListAndDelete) {
  start_running();
  const Value list = ok("list_translate_sessions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "500");
  EXPECT_EQ(list[0]["segmentCount"], 2);
  EXPECT_EQ(list[0]["endedAt"], nullptr);

  EXPECT_EQ(ok("delete_translate_session", R"({"id": "../translate_sessions/500"})"), false);
  EXPECT_TRUE(fs::exists(file("500")));
  EXPECT_EQ(ok("delete_translate_session", R"({"id": "500"})"), true);
  EXPECT_FALSE(fs::exists(file("500")));
  EXPECT_EQ(ok("delete_translate_session", R"({"id": "500"})"), false);
  EXPECT_EQ(ok("list_translate_sessions"), Value::array());
}

TEST_F(TranslateStoreCommandsTest, EditingTheRunningSession) {
  // No running session: nothing happens, null answers.
  EXPECT_TRUE(ok("edit_current_segment", R"({"segId": 1, "translated": "x"})").is_null());
  EXPECT_TRUE(ok("delete_current_segment", R"({"segId": 1})").is_null());
  EXPECT_FALSE(fs::exists(file("500").parent_path()));

  start_running();
  fs::remove(file("500"));
  // An edit that matches nothing writes nothing.
  EXPECT_TRUE(ok("edit_current_segment", R"({"segId": 9, "translated": "x"})").is_null());
  EXPECT_FALSE(fs::exists(file("500")));
  // A delete that matches nothing still writes the running session.
  EXPECT_TRUE(ok("delete_current_segment", R"({"segId": 9})").is_null());
  ASSERT_TRUE(fs::exists(file("500")));

  EXPECT_TRUE(ok("edit_current_segment", R"({"segId": 2, "translated": ""})").is_null());
  auto s = translate::load_session_from_disk(app.handle(), "500");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->segments.at(1).translated, "");
  EXPECT_TRUE(ok("delete_current_segment", R"({"segId": 1})").is_null());
  EXPECT_TRUE(ok("delete_current_segment", R"({"segId": 2})").is_null());
  s = translate::load_session_from_disk(app.handle(), "500");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->segments.empty());  // until the stop removes the file

  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"edit_current_segment", R"({"segId": "2", "translated": "x"})", "invalid argument `segId`"},
      {"edit_current_segment", R"({"segId": -2, "translated": "x"})", "invalid argument `segId`"},
      {"edit_current_segment", R"({"segId": 2.5, "translated": "x"})", "invalid argument `segId`"},
      {"edit_current_segment", R"({"segId": 2})", "missing the argument `translated`"},
      {"edit_current_segment", R"({"segId": 2, "translated": null})", "invalid argument `translated`"},
      {"delete_current_segment", R"({"segId": true})", "invalid argument `segId`"},
      {"delete_current_segment", "{}", "missing the argument `segId`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_NE(rejected(c.command, c.args).find(c.error), std::string::npos);
  }
}

}  // namespace
