#include "dictation/dictation_flow/transcript_rewrite.hpp"

#include <gtest/gtest.h>

#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "polish/agent/rules_polish.hpp"
#include "test_support.hpp"
#include "voxquill/disfluency.hpp"

namespace dictation_pipeline {
namespace {

using namespace std::chrono_literals;
using settings::EngineMode;
using settings::RewriteLevel;

class TranscriptRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override { settings::reset_user_settings_for_tests(); }
  void TearDown() override { settings::reset_user_settings_for_tests(); }

  void use(RewriteLevel level, EngineMode mode, std::string offline_llm = "qwen35_2b") {
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.output.rewrite_level = level;
      s.provider.mode = mode;
      s.provider.offline_llm = offline_llm;
      s.provider.online_text_model = "groq:openai/gpt-oss-20b";
    });
  }

  // An environment whose model answers `reply`; the load takes 5 s and the rewrite 1.5 s of clock time.
  RewriteEnv env(agent::RewriteResult reply) {
    RewriteEnv e;
    e.clock = &clock;
    e.learned_rules = [] { return std::vector<corrections::LearnedCorrection>{}; };
    e.ensure_local_loaded = [this](std::string_view variant) {
      loaded.emplace_back(variant);
      clock.advance(5s);
    };
    e.polish = [this, reply](const agent::PolishConfig&, runtime::TimePoint deadline,
                             std::string_view cleaned) {
      limits.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - clock.now()));
      polished.emplace_back(cleaned);
      clock.advance(1500ms);
      return reply;
    };
    return e;
  }

  testing_support::ScopedAppHandle handle;
  runtime::ManualClock clock;
  std::vector<std::string> loaded, polished;
  std::vector<std::chrono::seconds> limits;
};

agent::RewriteResult reply(std::string text, agent::RewriteOutcome outcome) {
  agent::RewriteResult r;
  r.text = std::move(text);
  r.model = "qwen35_2b";
  r.homophone_edits = {{"的", "得", homophone::HomophoneEditKind::Homophone}};
  r.diagnostics = rewrite_diagnostics::RewriteDiagnostics{"raw reply", {}, std::nullopt};
  r.outcome = outcome;
  return r;
}

TEST_F(TranscriptRewriteTest, TheModelDeadlineCountsFromAfterTheLoadAndFollowsThePiecesLength) {
  std::string sentences;
  for (int i = 0; i < 30; ++i) sentences += "This is one. ";
  const struct {
    const char* name;
    EngineMode mode;
    std::string text;
    std::chrono::seconds limit;
  } cases[] = {
      {"cloud", EngineMode::Online, std::string(100, 'a'), 9s},
      {"local, 100 characters in one sentence", EngineMode::Offline, std::string(100, 'a'), 28s},
      {"local, 3 characters", EngineMode::Offline, "abc", 12s},
      {"local, 30 sentences", EngineMode::Offline, sentences, 45s},
  };
  for (const auto& c : cases) {
    use(RewriteLevel::Polish, c.mode);
    limits.clear();
    loaded.clear();
    const SegmentResult r =
        rewrite_segment(c.text, std::nullopt, env(reply("x", agent::RewriteOutcome::Success)));
    ASSERT_EQ(limits.size(), 1u) << c.name;
    EXPECT_EQ(limits[0], c.limit) << c.name;
    EXPECT_EQ(loaded.size(), c.mode == EngineMode::Offline ? 1u : 0u) << c.name;
    EXPECT_EQ(r.rewrite_ms, c.mode == EngineMode::Offline ? 6500u : 1500u) << c.name;
  }
}

TEST_F(TranscriptRewriteTest, WithoutAPlanTheRulePolishIsTheTextAndNoModelIsAsked) {
  const struct {
    const char* name;
    RewriteLevel level;
    std::string offline_llm;
  } cases[] = {{"raw level", RewriteLevel::Raw, "qwen35_2b"},
               {"unresolved offline id", RewriteLevel::Polish, "no-such-model"},
               {"off", RewriteLevel::Organize, "off"}};
  const std::string input = "um so the meeting is at noon";
  for (const auto& c : cases) {
    use(c.level, EngineMode::Offline, c.offline_llm);
    polished.clear();
    const SegmentResult r =
        rewrite_segment(input, std::nullopt, env(reply("x", agent::RewriteOutcome::Success)));
    EXPECT_TRUE(polished.empty()) << c.name;
    EXPECT_FALSE(r.planned) << c.name;
    EXPECT_EQ(r.outcome, agent::RewriteOutcome::Disabled) << c.name;
    EXPECT_EQ(r.cleaned, disfluency::clean(input)) << c.name;
    EXPECT_EQ(r.text, rules_polish::polish(r.cleaned)) << c.name;
    EXPECT_EQ(r.level, c.level) << c.name;
    EXPECT_TRUE(r.model.empty() && r.homophone_edits.empty() && !r.diagnostics && !r.rules_text) << c.name;
  }
}

TEST_F(TranscriptRewriteTest, OnlyASuccessUsesTheModelsTextAndKeepsTheRulePolishBesideIt) {
  use(RewriteLevel::Polish, EngineMode::Offline);
  const std::string input = "the meeting is at noon";
  const std::string rules = rules_polish::polish(disfluency::clean(input));

  const SegmentResult ok = rewrite_segment(
      input, std::nullopt, env(reply("The meeting is at noon!", agent::RewriteOutcome::Success)));
  EXPECT_EQ(ok.text, "The meeting is at noon!");
  EXPECT_EQ(ok.rules_text, rules);
  EXPECT_TRUE(ok.planned);

  for (auto outcome : {agent::RewriteOutcome::GateRejected, agent::RewriteOutcome::Timeout,
                       agent::RewriteOutcome::ModelFailed, agent::RewriteOutcome::ModelNotReady}) {
    const SegmentResult r = rewrite_segment(input, std::nullopt, env(reply("Sure! Here it is", outcome)));
    EXPECT_EQ(r.text, rules) << agent::outcome_name(outcome);
    EXPECT_FALSE(r.rules_text) << agent::outcome_name(outcome);
    EXPECT_EQ(r.outcome, outcome);
    // The rejected attempt's model, edits and diagnostics stay for the recording.
    EXPECT_EQ(r.model, "qwen35_2b");
    EXPECT_EQ(r.homophone_edits.size(), 1u);
    ASSERT_TRUE(r.diagnostics);
    EXPECT_EQ(r.diagnostics->rewrite_raw, "raw reply");
  }
}

TEST_F(TranscriptRewriteTest, LearnedCorrectionsApplyForTheirApplicationBeforeTheRewrite) {
  use(RewriteLevel::Raw, EngineMode::Offline);
  RewriteEnv e = env(reply("x", agent::RewriteOutcome::Success));
  e.learned_rules = [] {
    return std::vector<corrections::LearnedCorrection>{
        {"VoxQuill", "vox quill", "net.example.mail", 1, false}};
  };
  EXPECT_EQ(rewrite_segment("send vox quill notes", std::string("net.example.mail"), e).cleaned,
            "send VoxQuill notes");
  EXPECT_EQ(rewrite_segment("send vox quill notes", std::string("net.example.other"), e).cleaned,
            "send vox quill notes");
  EXPECT_EQ(rewrite_segment("send vox quill notes", std::nullopt, e).learned_rules.size(), 1u);
}

TEST_F(TranscriptRewriteTest, AnAutomaticRuleLivesOnlyWhileItsWordIsAGlossaryTerm) {
  using learned_corrections::LearnedCorrectionDto;
  ASSERT_TRUE(learned_corrections::save_learned_corrections({
      LearnedCorrectionDto{"pel lorin", "Pellorin", "global", std::nullopt, 1, true},
      LearnedCorrectionDto{"moor fen", "Moorfen", "global", std::nullopt, 1, false},
      LearnedCorrectionDto{"zhang san", "ZhangSan", "global", std::nullopt, 1, true},
  }));
  auto canonicals = [] {
    std::vector<std::string> out;
    for (const auto& r : live_learned_rules()) out.push_back(r.canonical);
    return out;
  };
  const struct {
    const char* vocabulary;
    std::vector<std::string> live;
  } cases[] = {
      {"PELLORIN, Zhang San", {"Pellorin", "Moorfen"}},  // ASCII case folded; spelling must match
      {"", {"Moorfen"}},                                 // the manual rule stays whatever the glossary holds
      {"heard=Pellorin; ZhangSan", {"Pellorin", "Moorfen", "ZhangSan"}},
  };
  for (const auto& c : cases) {
    settings::with_settings_mut(
        [&](settings::UserSettings& s) { s.output.custom_vocabulary = c.vocabulary; });
    EXPECT_EQ(canonicals(), c.live) << c.vocabulary;
  }
}

}  // namespace
}  // namespace dictation_pipeline
