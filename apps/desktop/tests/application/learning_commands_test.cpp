// The glossary and learning-ledger commands through the command handler, against a temporary data folder:
// what each answers, what it leaves in settings.json and the three ledger files, and when the glossary
// event goes out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/data_files/data_files.hpp"
#include "command_harness.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "test_support.hpp"
#include "voxquill/learn_ledger.hpp"

namespace {

namespace fs = std::filesystem;
using learn_ledger::BlockedTerm;
using learn_ledger::LearnedTerm;
using learn_ledger::NotifyState;
using testing_support::CommandHarness;
using testing_support::read_file;
using testing_support::RecordingEmitter;
using vq::json::Value;

struct LearningCommandsTest : ::testing::Test {
  LearningCommandsTest() { settings::reset_user_settings_for_tests(); }
  ~LearningCommandsTest() override { settings::reset_user_settings_for_tests(); }

  // Each command from the window that sends it: the notice card restores, the main window does the rest.
  static std::string_view owner(std::string_view name) { return name == "learn_restore" ? "notice" : "main"; }
  Value ok(std::string_view name, std::string_view args = "{}") {
    return harness.ok_from(owner(name), name, args);
  }
  std::string rejected(std::string_view name, std::string_view args) {
    return harness.rejected_from(owner(name), name, args);
  }
  void set_glossary(const std::string& text) {
    settings::with_settings_mut([&](settings::UserSettings& s) { s.output.custom_vocabulary = text; });
    emitter->clear();
  }
  std::string glossary() {
    return settings::with_settings(
        [](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
  }
  std::vector<LearnedTerm> learned() {
    return data_files::read_json_file<std::vector<LearnedTerm>>(app.file("learned-terms.json"));
  }
  std::vector<BlockedTerm> blocked() {
    return data_files::read_json_file<std::vector<BlockedTerm>>(app.file("learn-blocklist.json"));
  }
  bool ledger_written() { return fs::exists(app.file("learned-terms.json")); }
  std::vector<Value> vocabulary_events() { return emitter->payloads("voxquill://custom-vocabulary"); }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  CommandHarness harness;
};

TEST_F(LearningCommandsTest, ArgumentsOfTheWrongShapeChangeNothing) {
  set_glossary("Figma");
  const std::string before = read_file(app.file("settings.json"));
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"glossary_add_terms", R"({"terms": "Figma"})",
       "invalid argument `terms` of command `glossary_add_terms`: invalid type: string \"Figma\", expected a "
       "sequence"},
      {"glossary_add_terms", R"({"terms": ["a", 1]})", ""},
      {"glossary_set", "{}", "command `glossary_set` is missing the argument `vocabulary`"},
      {"learn_undo", R"({"ids": null})", ""},
      {"learn_restore", R"({"term": 3})", ""},
      {"learn_blocklist_block", R"({"term": "x", "observed": 4})", ""},
      {"learn_blocklist_allow", "{}", "command `learn_blocklist_allow` is missing the argument `term`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const std::string error = rejected(c.command, c.args);
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(error.find(c.command), std::string::npos) << error;
  }
  EXPECT_EQ(read_file(app.file("settings.json")), before);
  EXPECT_FALSE(ledger_written());
  EXPECT_TRUE(vocabulary_events().empty());
}

TEST_F(LearningCommandsTest, GlossarySetStoresTheTextAsReceivedAndAnnouncesOnlyAChange) {
  const std::string text = "  Figma；Notion\n卡尔文 = Calvin,  ";
  EXPECT_EQ(ok("glossary_set", R"({"vocabulary": "  Figma；Notion\n卡尔文 = Calvin,  "})"), Value());
  EXPECT_EQ(glossary(), text);
  EXPECT_EQ(vocabulary_events(), std::vector<Value>{text});
  EXPECT_FALSE(ledger_written());

  // The same text again: no event, settings.json not rewritten.
  emitter->clear();
  const auto written = fs::last_write_time(app.file("settings.json"));
  fs::remove(app.file("settings.json"));
  ok("glossary_set", R"({"vocabulary": "  Figma；Notion\n卡尔文 = Calvin,  "})");
  EXPECT_FALSE(fs::exists(app.file("settings.json")));
  EXPECT_TRUE(vocabulary_events().empty());
  (void)written;

  // Beyond the 300 characters a glossary may grow to by adding: stored all the same, later adds refuse.
  const std::string long_text(320, 'a');
  ok("glossary_set", R"({"vocabulary": ")" + long_text + R"("})");
  EXPECT_EQ(glossary(), long_text);
  EXPECT_EQ(rejected("glossary_add_terms", R"({"terms": ["Figma"]})"), "The glossary is full");
  EXPECT_EQ(glossary(), long_text);
}

TEST_F(LearningCommandsTest, AddTermsAppendsNewTermsAndReturnsTheRefusedOnes) {
  ok("learn_blocklist_block", R"({"term": "Notion"})");
  set_glossary("");
  EXPECT_EQ(ok("glossary_add_terms", R"({"terms": ["Figma", "  figma  ", "a,b", "", "notion", "Lark"]})"),
            vq::json::parse(R"(["a,b", "notion"])").value());
  EXPECT_EQ(glossary(), "Figma, Lark");
  EXPECT_EQ(vocabulary_events(), std::vector<Value>{"Figma, Lark"});
  EXPECT_TRUE(learned().empty());  // adding by hand records nothing as learned

  // One term that does not fit drops the whole call, byte for byte.
  const std::string full = "Figma, Lark, " + std::string(280, 'x');
  set_glossary(full);
  const std::string before = read_file(app.file("settings.json"));
  EXPECT_EQ(rejected("glossary_add_terms", R"({"terms": ["ok", "this one does not fit"]})"),
            "The glossary is full");
  EXPECT_EQ(read_file(app.file("settings.json")), before);
  EXPECT_TRUE(vocabulary_events().empty());
}

TEST_F(LearningCommandsTest, UndoBlocksALearnedWordAndRestoreBringsItBack) {
  data_files::write_json_file(app.file("learned-terms.json"),
                              std::vector<LearnedTerm>{{"Figma", "Fiegma", 10}, {"Lark", "Feishu", 11}});
  data_files::write_json_file(app.file("learn-notify.json"), NotifyState{10, {{"Fiegma", "Figma"}}});
  set_glossary("Figma, Lark");

  EXPECT_EQ(ok("learn_undo", R"({"ids": [" Figma "]})"), Value());
  EXPECT_EQ(glossary(), "Lark");
  EXPECT_EQ(learned(), (std::vector<LearnedTerm>{{"Lark", "Feishu", 11}}));
  ASSERT_EQ(blocked().size(), 1u);
  EXPECT_EQ(blocked()[0].term, "Figma");
  EXPECT_EQ(blocked()[0].observed, "Fiegma");
  EXPECT_GT(blocked()[0].blocked_at, 1'700'000'000'000u);  // stamped with the time of the call
  EXPECT_TRUE(data_files::read_json_file<NotifyState>(app.file("learn-notify.json")).pending.empty());
  EXPECT_EQ(vocabulary_events(), std::vector<Value>{"Lark"});
  EXPECT_EQ(ok("learned_terms_list"), vq::json::write(learned()));
  EXPECT_EQ(ok("learn_blocklist_list"), vq::json::write(blocked()));

  emitter->clear();
  EXPECT_EQ(ok("learn_restore", R"({"term": "Figma"})"), Value(true));
  EXPECT_EQ(glossary(), "Lark, Figma");
  EXPECT_TRUE(blocked().empty());
  ASSERT_EQ(learned().size(), 2u);
  EXPECT_EQ(learned()[1].term, "Figma");
  EXPECT_EQ(learned()[1].observed, "Fiegma");
  EXPECT_EQ(vocabulary_events(), std::vector<Value>{"Lark, Figma"});

  // A word that was never learned is still taken out of the glossary and blocked.
  emitter->clear();
  EXPECT_EQ(ok("learn_undo", R"({"ids": ["Lark", "Nowhere"]})"), Value());
  EXPECT_EQ(glossary(), "Figma");
  ASSERT_EQ(blocked().size(), 2u);
  EXPECT_EQ(blocked()[1].term, "Nowhere");
  EXPECT_EQ(blocked()[1].observed, "");

  // Restore refuses an empty or ill-formed term and changes nothing.
  emitter->clear();
  for (const char* args : {R"({"term": "  "})", R"({"term": "a;b"})"}) {
    EXPECT_EQ(ok("learn_restore", args), Value(false)) << args;
  }
  EXPECT_EQ(glossary(), "Figma");
  EXPECT_TRUE(vocabulary_events().empty());
}

TEST_F(LearningCommandsTest, BlockAndAllowChangeOnlyTheBlockList) {
  set_glossary("Figma");
  EXPECT_EQ(ok("learn_blocklist_block", R"({"term": " notion ", "observed": null})"), Value());
  ok("learn_blocklist_block", R"({"term": "NOTION", "observed": "Notoin"})");  // already blocked
  ok("learn_blocklist_block", R"({"term": "   "})");
  ok("learn_blocklist_block", R"({"term": "Lark", "observed": "Feishu"})");
  ASSERT_EQ(blocked().size(), 2u);
  EXPECT_EQ(blocked()[0].term, "notion");
  EXPECT_EQ(blocked()[0].observed, "");
  EXPECT_EQ(blocked()[1].observed, "Feishu");

  EXPECT_EQ(ok("learn_blocklist_allow", R"({"term": "NOTION"})"), Value());
  ok("learn_blocklist_allow", R"({"term": "never blocked"})");
  ASSERT_EQ(blocked().size(), 1u);
  EXPECT_EQ(blocked()[0].term, "Lark");
  EXPECT_EQ(glossary(), "Figma");
  EXPECT_TRUE(vocabulary_events().empty());
}

TEST_F(LearningCommandsTest, ListsReadMissingFilesAsEmptyAndWriteNothing) {
  EXPECT_EQ(ok("learned_terms_list"), Value::array());
  EXPECT_EQ(ok("learn_blocklist_list"), Value::array());
  EXPECT_FALSE(ledger_written());
}

}  // namespace

namespace {

// Words learned before learning refused secret-shaped ones leave the glossary, the learned list and the
// pending words the first time the ledger is loaded; what the user typed and terms restored by hand stay,
// and a later load changes nothing.
TEST_F(LearningCommandsTest, SecretsLearnedEarlierAreDroppedOnceAtTheFirstLoad) {
  struct Entry {
    const char* term;
    const char* observed;  // "" for a term restored by hand
    bool stays;
  };
  const Entry learned_before[] = {
      {"Kubernetes", "Cooper Netties", true},    // a real word
      {"O'Neill", "O Neil", true},               // a name
      {"hunter2Xy9q", "hunter", false},          // letters with digits
      {"Xk9#mP2$vL", "ex", false},               // symbols
      {"deadbeefcafe0123", "dead beef", false},  // a hex run
      {"pa55w0rd42", "", true},                  // put back by the user by hand
  };
  std::vector<LearnedTerm> files;
  std::string text = "iPhone15, Figma";  // typed by the user: secret-shaped or not, they stay
  for (const auto& e : learned_before) {
    files.push_back(LearnedTerm{e.term, e.observed, 1700000000000});
    text += std::string(", ") + e.term;
  }
  data_files::write_json_file(app.file("learned-terms.json"), files);
  data_files::write_json_file(app.file("learn-notify.json"),
                              NotifyState{0, {{"hunter", "hunter2Xy9q"}, {"Cooper Netties", "Kubernetes"}}});
  set_glossary(text);

  testing_support::LogCapture log;
  ok("learned_terms_list");
  std::string expected_text = "iPhone15, Figma";
  std::vector<LearnedTerm> expected_files;
  for (const auto& e : learned_before) {
    SCOPED_TRACE(e.term);
    if (!e.stays) continue;
    expected_text += std::string(", ") + e.term;
    expected_files.push_back(LearnedTerm{e.term, e.observed, 1700000000000});
  }
  EXPECT_EQ(glossary(), expected_text);
  EXPECT_EQ(learned(), expected_files);
  const auto notify = data_files::read_json_file<NotifyState>(app.file("learn-notify.json"));
  EXPECT_EQ(notify.pending, (std::vector<learn_ledger::LearnedWord>{{"Cooper Netties", "Kubernetes"}}));
  const std::string settings_file = read_file(app.file("settings.json"));
  for (const char* secret : {"hunter2Xy9q", "Xk9#mP2$vL", "deadbeefcafe0123"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(settings_file.find(secret), std::string::npos);
    EXPECT_EQ(read_file(app.file("learned-terms.json")).find(secret), std::string::npos);
    EXPECT_EQ(read_file(app.file("learn-blocklist.json")).find(secret), std::string::npos);
  }
  EXPECT_TRUE(blocked().empty());
  // One line, with the count and none of the words.
  std::vector<std::string> said;
  for (const auto& l : log.lines()) {
    if (l.message.find("look like passwords") != std::string::npos) said.push_back(l.message);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Learning: removed 3 learned glossary entries that look like passwords or keys"}));
  EXPECT_EQ(vocabulary_events().size(), 1u);

  // Later loads change nothing (a term learned from now on has passed the word test already).
  data_files::write_json_file(app.file("learned-terms.json"), files);
  ok("learned_terms_list");
  EXPECT_EQ(learned(), files);
  EXPECT_EQ(glossary(), expected_text);
}

}  // namespace
