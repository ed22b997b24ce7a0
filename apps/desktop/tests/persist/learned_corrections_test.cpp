#include "persist/learned_corrections/learned_corrections.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/app/app_handle_testing.hpp"
#include "test_support.hpp"

namespace learned_corrections {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::write_file;

LearnedCorrectionDto rule(std::string observed, std::string canonical, std::string scope = "global",
                          std::optional<std::string> bundle = std::nullopt, uint32_t confirmed = 1,
                          bool automatic = false) {
  return {
      std::move(observed), std::move(canonical), std::move(scope), std::move(bundle), confirmed, automatic};
}

LearnedCorrectionDto auto_rule(std::string observed, std::string canonical) {
  return rule(std::move(observed), std::move(canonical), "global", std::nullopt, 1, true);
}

Rules parse_rules(const std::string& text) {
  auto parsed = vq::json::parse(text);
  EXPECT_TRUE(parsed) << text;
  auto rules = vq::json::read<Rules>(*parsed);
  return rules ? *rules : Rules{};
}

TEST(LearnedCorrectionsFileTest, ReadsObjectsAndArraysWithDefaultsAndWritesEveryKey) {
  const Rules rules = parse_rules(R"([
    {"observed": "pel lorin", "canonical": "Pellorin", "scope": "app", "bundleId": "net.example.mail",
     "confirmedCount": 3, "auto": false, "extra": [1, 2]},
    {"observed": "vox quill", "canonical": "VoxQuill", "scope": "global"},
    ["张 三", "Zhang San", "global", null, 1, true],
    ["a", "b", "elsewhere"]
  ])");
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0], rule("pel lorin", "Pellorin", "app", "net.example.mail", 3, false));
  EXPECT_EQ(rules[1], rule("vox quill", "VoxQuill", "global", std::nullopt, 0, false));
  EXPECT_EQ(rules[2], auto_rule("张 三", "Zhang San"));
  EXPECT_EQ(rules[3], rule("a", "b", "elsewhere", std::nullopt, 0, false));

  EXPECT_EQ(vq::json::to_pretty(vq::json::write(Rules{rules[1]})),
            "[\n  {\n    \"observed\": \"vox quill\",\n    \"canonical\": \"VoxQuill\",\n    \"scope\": "
            "\"global\",\n"
            "    \"bundleId\": null,\n    \"confirmedCount\": 0,\n    \"auto\": false\n  }\n]");
}

TEST(LearnedCorrectionsFileTest, OneBadRuleMakesTheWholeFileReadAsEmpty) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing scope", R"([{"observed": "a", "canonical": "b"}])"},
      {"short array", R"([["a", "b"]])"},
      {"repeated key", R"([{"observed": "a", "observed": "c", "canonical": "b", "scope": "global"}])"},
      {"negative count", R"([{"observed": "a", "canonical": "b", "scope": "global", "confirmedCount": -1}])"},
      {"null auto", R"([{"observed": "a", "canonical": "b", "scope": "global", "auto": null}])"},
      {"not a list", R"({"observed": "a", "canonical": "b", "scope": "global"})"},
      {"invalid JSON", "[{"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ScopedAppHandle h;
    write_file(h.file(std::string(FILE_NAME)), text);
    EXPECT_TRUE(load_learned_corrections().empty());
  }
  app::reset_app_handle_for_tests();
  EXPECT_TRUE(load_learned_corrections().empty());
}

TEST(LearnedCorrectionsFileTest, DtoToCoreScopesConfirmsAndCopies) {
  struct Case {
    const char* name;
    LearnedCorrectionDto dto;
    std::optional<std::string> bundle;
    uint32_t confirmed;
  };
  const std::vector<Case> cases = {
      {"app rule", rule("o", "c", "app", "net.example.mail", 2), "net.example.mail", 2},
      {"app rule without bundle", rule("o", "c", "app", std::nullopt, 1), "", 1},
      {"global ignores bundle", rule("o", "c", "global", "net.example.mail", 1), std::nullopt, 1},
      {"other scope acts as global", rule("o", "c", "App", "net.example.mail", 1), std::nullopt, 1},
      {"automatic app rule applies everywhere", rule("o", "c", "app", "net.example.mail", 1, true),
       std::nullopt, 1},
      {"zero confirmations become one", rule("o", "c", "global", std::nullopt, 0), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const corrections::LearnedCorrection core = dto_to_core(c.dto);
    EXPECT_EQ(core.observed, "o");
    EXPECT_EQ(core.canonical, "c");
    EXPECT_EQ(core.bundle_id, c.bundle);
    EXPECT_EQ(core.confirmed_count, c.confirmed);
    EXPECT_EQ(core.automatic, c.dto.automatic);
  }
}

TEST(LearnedCorrectionsFileTest, LiveRulesKeepConfirmedAndAutomaticRulesOfGlossaryTerms) {
  const Rules stored = {
      auto_rule("zhang san", "Zhang San"), rule("vox quill", "VoxQuill"),   auto_rule("li si", "Li Si"),
      auto_rule("e clair", "Éclair"),      auto_rule("wang wu", "WANG WU"),
  };
  const std::vector<std::string> terms = {"zhang san", "éclair", "Wang Wu"};
  std::vector<std::string> kept;
  for (const auto& r : live_rules(stored, terms)) kept.push_back(r.observed);
  // "Éclair" differs from the term in a non-ASCII capital, so it does not match.
  EXPECT_EQ(kept, (std::vector<std::string>{"zhang san", "vox quill", "wang wu"}));
  EXPECT_EQ(live_rules(stored, {}).size(), 1u);
}

TEST(ReviewRuleTest, RulesForTheTargetAppNeedAKnownApp) {
  Rules rules;
  ASSERT_TRUE(add_review_rule(rules, "pel lorin", "Pellorin", ReviewScope::App, "net.example.mail"));
  ASSERT_TRUE(add_review_rule(rules, "pel lorin", "Pellorin", ReviewScope::Global, "net.example.mail"));
  ASSERT_TRUE(add_review_rule(rules, "pel lorin", "Pellorin", ReviewScope::Global, std::nullopt));
  EXPECT_EQ(rules, (Rules{rule("pel lorin", "Pellorin", "app", "net.example.mail", 1),
                          rule("pel lorin", "Pellorin", "global", std::nullopt, 1),
                          rule("pel lorin", "Pellorin", "global", std::nullopt, 1)}));

  for (const std::optional<std::string>& unknown :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(unknown ? "empty bundle" : "no bundle");
    auto refused = add_review_rule(rules, "x", "y", ReviewScope::App, unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "This correction cannot be kept for the app it was made in, because that app is not known. "
              "Remember it for all apps instead.");
    EXPECT_EQ(rules.size(), 3u);
  }
}

TEST(NameRuleTest, AutomaticRulesFollowTheGlossary) {
  struct Case {
    const char* name;
    Rules before;
    std::string vocabulary;
    NamePair pair;
    Rules after;
  };
  const std::vector<Case> cases = {
      {"new term adds a rule",
       {rule("vox quill", "VoxQuill")},
       "Zhang San",
       {"张三", "Zhang San"},
       {rule("vox quill", "VoxQuill"), auto_rule("张三", "Zhang San")}},
      {"canonical not a term adds nothing but drops stale automatic rules",
       {auto_rule("李四", "Li Si"), rule("vox quill", "VoxQuill"), auto_rule("王五", "Wang Wu")},
       "wang wu\nheard=Other",
       {"张三", "Zhang San"},
       {rule("vox quill", "VoxQuill"), auto_rule("王五", "Wang Wu")}},
      {"rule entries count by their right side",
       {},
       "zs=Zhang San",
       {"张三", "zhang san"},
       {auto_rule("张三", "zhang san")}},
      {"same name core replaces the automatic rule, not the confirmed one",
       {auto_rule("张 三", "Zhang San"), rule("张三", "Zhang San"), auto_rule("张·三", "Zhang San")},
       "Zhang San",
       {"张三", "Zhang San"},
       {rule("张三", "Zhang San"), auto_rule("张三", "Zhang San")}},
      {"no terms drops every automatic rule",
       {auto_rule("张三", "Zhang San"), rule("a", "b")},
       "",
       {"张三", "Zhang San"},
       {rule("a", "b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rules rules = c.before;
    upsert_name_rule(rules, c.vocabulary, c.pair.observed, c.pair.canonical);
    EXPECT_EQ(rules, c.after);
  }
}

TEST(NameRuleTest, TheHundredAndFirstAutomaticRuleDropsTheOldestAutomaticOne) {
  std::string vocabulary;
  Rules rules = {rule("first confirmed", "x")};
  for (int i = 0; i < 100; ++i) {
    const std::string name = "Name" + std::to_string(i);
    vocabulary += name + "\n";
    rules.push_back(auto_rule("名" + std::to_string(i), name));
    if (i == 0) rules.push_back(rule("second confirmed", "y"));
  }
  vocabulary += "Newest";
  add_name_rules(rules, vocabulary, std::vector<NamePair>{{"新名", "Newest"}});
  ASSERT_EQ(rules.size(), 102u);
  EXPECT_EQ(rules[0], rule("first confirmed", "x"));
  EXPECT_EQ(rules[1], rule("second confirmed", "y"));
  EXPECT_EQ(rules[2].canonical, "Name1");
  EXPECT_EQ(rules.back(), auto_rule("新名", "Newest"));
}

TEST(EditLearnedCorrectionsTest, EditsLoadChangeAndReplaceTheFile) {
  ScopedAppHandle h;
  const fs::path path = h.file(std::string(FILE_NAME));
  ASSERT_TRUE(edit_learned_corrections([](Rules& r) {
    return add_review_rule(r, "pel lorin", "Pellorin", ReviewScope::App, "net.example.mail");
  }));
  ASSERT_TRUE(edit_learned_corrections([](Rules& r) -> vq::Result<void> {
    add_name_rules(r, "Zhang San", std::vector<NamePair>{{"张三", "Zhang San"}});
    return {};
  }));
  const Rules expected = {rule("pel lorin", "Pellorin", "app", "net.example.mail", 1),
                          auto_rule("张三", "Zhang San")};
  EXPECT_EQ(load_learned_corrections(), expected);
  EXPECT_EQ(read_file(path), vq::json::to_pretty(vq::json::write(expected)));
  // Only the file itself is left in the folder: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.data_dir()), fs::directory_iterator()), 1);

  // A refused edit saves nothing.
  auto refused = edit_learned_corrections([](Rules& r) {
    r.clear();
    return add_review_rule(r, "x", "y", ReviewScope::App, std::nullopt);
  });
  EXPECT_FALSE(refused);
  EXPECT_EQ(load_learned_corrections(), expected);
}

TEST(EditLearnedCorrectionsTest, AnUnreadableFileIsNeverOverwritten) {
  ScopedAppHandle h;
  const fs::path path = h.file(std::string(FILE_NAME));
  const std::string damaged =
      R"([{"observed": "pel lorin", "canonical": "Pellorin", "scope": "global"}, {"observed": 1}])";
  write_file(path, damaged);
  int edits = 0;
  auto result = edit_learned_corrections([&](Rules& r) {
    ++edits;
    return add_review_rule(r, "x", "y", ReviewScope::Global, std::nullopt);
  });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("cannot be read"), std::string::npos) << result.error().message();
  EXPECT_NE(result.error().message().find(path.string()), std::string::npos);
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(read_file(path), damaged);
  // Readers still take it as empty.
  EXPECT_TRUE(load_learned_corrections().empty());
}

TEST(EditLearnedCorrectionsTest, WithoutDataFolderTheEditFails) {
  app::reset_app_handle_for_tests();
  auto result = edit_learned_corrections([](Rules&) -> vq::Result<void> { return {}; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "could not save the learned corrections: the application data folder is not available");
}

TEST(EditLearnedCorrectionsTest, ConcurrentEditsLoseNoRule) {
  ScopedAppHandle h;
  constexpr int THREADS = 6;
  constexpr int EDITS = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < EDITS; ++i) {
        const std::string observed = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(edit_learned_corrections(
            [&](Rules& r) { return add_review_rule(r, observed, "c", ReviewScope::Global, std::nullopt); }));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_learned_corrections().size(), static_cast<size_t>(THREADS * EDITS));
}

}  // namespace
}  // namespace learned_corrections
