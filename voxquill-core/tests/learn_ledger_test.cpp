#include "voxquill/learn_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace learn_ledger {
namespace {

using vq::json::DuplicateKeys;

constexpr TimeMs DAY = 86'400'000;

// ---- JSON forms ---------------------------------------------------------------------------------------

template <class T>
vq::Result<T> read_text(std::string_view text) {
  auto v = vq::json::parse(text, DuplicateKeys::Error);
  if (!v) return vq::Unexpected(v.error());
  return vq::json::read<T>(*v);
}

TEST(LearnLedgerJsonTest, ReadsLearnedTerms) {
  using Terms = std::vector<LearnedTerm>;
  struct Case {
    const char* text;
    std::optional<Terms> expect;
    const char* error;
  } cases[] = {
      {R"([{"term":"Figma","observed":"Fiegma","learnedAt":1700000000000}])",
       Terms{{"Figma", "Fiegma", 1700000000000}}, nullptr},
      {R"([{"learnedAt":5,"term":"Figma","extra":{"x":[1]}}])", Terms{{"Figma", "", 5}}, nullptr},
      {R"([])", Terms{}, nullptr},
      {R"([{"term":"Figma","observed":"Fiegma"}])", std::nullopt, "element 0: missing field `learnedAt`"},
      {R"([{"term":"a","learnedAt":1},{"observed":"x","learnedAt":2}])", std::nullopt,
       "element 1: missing field `term`"},
      {R"([{"term":"Figma","observed":null,"learnedAt":1}])", std::nullopt,
       "element 0: observed: invalid type: null, expected a string"},
      {R"([{"term":"Figma","learnedAt":1.0}])", std::nullopt, nullptr},
      {R"([{"term":"Figma","learnedAt":-1}])", std::nullopt, nullptr},
      {R"([{"term":"Figma","learnedAt":18446744073709551616}])", std::nullopt, nullptr},
      {R"([{"term":"Figma","term":"Notion","learnedAt":1}])", std::nullopt, "duplicate field `term`"},
      {R"([["Figma","Fiegma",1]])", std::nullopt, nullptr},
      {R"({"term":"Figma","learnedAt":1})", std::nullopt, nullptr},
      {R"(null)", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Terms>(c.text);
    if (c.expect) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.expect);
    } else {
      ASSERT_FALSE(r);
      if (c.error) {
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
      }
    }
  }
  // The largest time reads back.
  auto big = read_text<Terms>(R"([{"term":"x","learnedAt":18446744073709551615}])");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)[0].learned_at, UINT64_MAX);
}

TEST(LearnLedgerJsonTest, ReadsBlockListAndNotifyState) {
  auto blocked = read_text<std::vector<BlockedTerm>>(R"([{"term":"Figma","blockedAt":7,"note":1}])");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(*blocked, (std::vector<BlockedTerm>{{"Figma", "", 7}}));
  EXPECT_FALSE(read_text<std::vector<BlockedTerm>>(R"([{"term":"Figma","learnedAt":7}])"));
  EXPECT_FALSE(read_text<std::vector<BlockedTerm>>(R"([{"term":"Figma","blockedAt":"7"}])"));

  auto notify = read_text<NotifyState>(
      R"({"pending":[{"observed":"Fiegma","canonical":"Figma","at":3}],"lastNotifiedMs":9})");
  ASSERT_TRUE(notify);
  EXPECT_EQ(*notify, (NotifyState{9, {{"Fiegma", "Figma"}}}));
  const char* bad[] = {
      R"({"lastNotifiedMs":9})",
      R"({"pending":[]})",
      R"({"lastNotifiedMs":9,"pending":[{"observed":"Fiegma"}]})",
      R"({"lastNotifiedMs":9,"pending":null})",
      R"({"lastNotifiedMs":9,"pending":[],"pending":[]})",
      R"([9,[]])",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_text<NotifyState>(text));
  }
}

TEST(LearnLedgerJsonTest, WritesEveryKeyInOrder) {
  const std::vector<LearnedTerm> terms = {{"Figma", "", 12}};
  EXPECT_EQ(vq::json::to_pretty(vq::json::write(terms)),
            "[\n  {\n    \"term\": \"Figma\",\n    \"observed\": \"\",\n    \"learnedAt\": 12\n  }\n]");
  const std::vector<BlockedTerm> blocked = {{"菲格玛", "x\"y", 3}};
  EXPECT_EQ(vq::json::to_compact(vq::json::write(blocked)),
            R"([{"term":"菲格玛","observed":"x\"y","blockedAt":3}])");
  EXPECT_EQ(vq::json::to_pretty(vq::json::write(NotifyState{})),
            "{\n  \"lastNotifiedMs\": 0,\n  \"pending\": []\n}");
  const LearnedNotice notice{{{"Fiegma", "Figma"}}};
  EXPECT_EQ(vq::json::to_compact(vq::json::write(notice)),
            R"({"words":[{"observed":"Fiegma","canonical":"Figma"}]})");
  auto back = read_text<LearnedNotice>(vq::json::to_compact(vq::json::write(notice)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, notice);
  const NotifyState state{UINT64_MAX, {{"a", "b"}, {"c", "d"}}};
  auto state_back = read_text<NotifyState>(vq::json::to_pretty(vq::json::write(state)));
  ASSERT_TRUE(state_back);
  EXPECT_EQ(*state_back, state);
}

// ---- the glossary text
// -------------------------------------------------------------------------------------

TEST(LearnLedgerGlossaryTest, AppendTerm) {
  const std::string g295(295, 'x');
  const std::string han294 = [] {
    std::string s;
    for (int i = 0; i < 294; ++i) s += "字";
    return s;
  }();
  struct Case {
    const char* name;
    std::string glossary;
    std::string term;
    bool ok;
    std::string expect;
  } cases[] = {
      {"empty glossary", "", "Figma", true, "Figma"},
      {"only separators", " ,；\n", "Figma", true, "Figma"},
      {"trailing comma and spaces", "Figma,  ", "Notion", true, "Figma, Notion"},
      {"mixed trailing separators", "a;，；\n\t,", "b", true, "a, b"},
      {"rule last", "ai=AI\n", "b", true, "ai=AI, b"},
      {"301 characters", g295, "abcd", false, g295},
      {"300 characters", g295, "abc", true, g295 + ", abc"},
      {"counted in characters", han294, "四个字词", true, han294 + ", 四个字词"},
      {"already too long", std::string(301, 'y'), "z", false, std::string(301, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string g = c.glossary;
    EXPECT_EQ(append_term(g, c.term), c.ok);
    EXPECT_EQ(g, c.expect);
  }
}

TEST(LearnLedgerGlossaryTest, BreaksGrammar) {
  for (const char* t : {"a=b", "A＝B", "x, y", "甲；乙", "a;b", "甲，乙"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(breaks_grammar(t));
  }
  for (const char* t : {"R&D", "AT&T", "open ai", "甲、乙", "a\nb", ""}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(breaks_grammar(t));
  }
}

TEST(LearnLedgerGlossaryTest, RemoveTerm) {
  struct Case {
    std::string glossary;
    std::string term;
    std::optional<std::string> expect;
  } cases[] = {
      {"Figma, Notion\nA=B, figma", "figma", "Notion\nA=B"},
      {"Notion", "figma", std::nullopt},
      {"  Notion ,, x  ", "y", std::nullopt},
      {"figma=Figma, Figma", "figma=Figma", std::nullopt},
      {"a=b", "a=b", std::nullopt},
      {"a\r\nb\r\n", "b", "a"},
      {"a\n\n  b ,c", "c", "a\nb"},
      {"甲；乙，丙;丁", "乙", "甲, 丙, 丁"},
      {"Figma", "FIGMA", ""},
      {"Figma, figma, x", "Figma", "x"},
      {"Figmä", "FIGMÄ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glossary + " - " + c.term);
    EXPECT_EQ(remove_term(c.glossary, c.term), c.expect);
  }
}

// ---- the ledger -------------------------------------------------------------------------------------

learn::Replacement rep(std::string observed, std::string canonical) {
  return {std::move(observed), std::move(canonical), true};
}

TEST(LearnLedgerTest, FirstWordIsAnnouncedAlone) {
  LearnLedger ledger;
  std::string glossary = "Notion";
  const LearnOutcome out = ledger.learn_and_announce(glossary, {rep("Fiegma", "Figma")}, 1000);
  EXPECT_EQ(out, (LearnOutcome{1, {Announcement::Kind::Learned, {{"Fiegma", "Figma"}}}}));
  EXPECT_EQ(glossary, "Notion, Figma");
  EXPECT_EQ(ledger.learned, (std::vector<LearnedTerm>{{"Figma", "Fiegma", 1000}}));
  EXPECT_EQ(ledger.notify, (NotifyState{1000, {{"Fiegma", "Figma"}}}));
  EXPECT_TRUE(ledger.dirty);
  EXPECT_EQ(out.announcement.notice(), (LearnedNotice{{{"Fiegma", "Figma"}}}));
}

TEST(LearnLedgerTest, BatchRule) {
  LearnLedger ledger;
  std::string glossary;
  EXPECT_EQ(ledger.learn_and_announce(glossary, {rep("a1", "Alpha")}, 10).announcement.kind,
            Announcement::Kind::Learned);
  EXPECT_EQ(ledger.learn_and_announce(glossary, {rep("b1", "Beta")}, 20).announcement.kind,
            Announcement::Kind::Learned);
  // The third pending word: all three at once.
  const LearnOutcome third = ledger.learn_and_announce(glossary, {rep("g1", "Gamma")}, 30);
  EXPECT_EQ(third, (LearnOutcome{
                       1, {Announcement::Kind::Batch, {{"a1", "Alpha"}, {"b1", "Beta"}, {"g1", "Gamma"}}}}));
  EXPECT_EQ(ledger.notify, (NotifyState{30, {}}));
  EXPECT_EQ(glossary, "Alpha, Beta, Gamma");

  // One pending word: announced alone, then as a batch once a day has passed since the last batch, even by
  // a call that learns nothing.
  ledger.learn_and_announce(glossary, {rep("d1", "Delta")}, 40);
  ledger.dirty = false;
  EXPECT_EQ(ledger.learn_and_announce(glossary, {}, 30 + DAY - 1), (LearnOutcome{}));
  EXPECT_FALSE(ledger.dirty);
  EXPECT_EQ(ledger.learn_and_announce(glossary, {}, 30 + DAY),
            (LearnOutcome{0, {Announcement::Kind::Batch, {{"d1", "Delta"}}}}));
  EXPECT_TRUE(ledger.dirty);
  EXPECT_EQ(ledger.notify, (NotifyState{30 + DAY, {}}));

  // Nothing pending: nothing to announce, however old the last batch.
  ledger.dirty = false;
  EXPECT_EQ(ledger.learn_and_announce(glossary, {}, 100 * DAY), (LearnOutcome{}));
  EXPECT_FALSE(ledger.dirty);
}

TEST(LearnLedgerTest, PendingWordsWithoutATime) {
  // Last-notified 0 with words already pending (a hand-edited file): only a learned word sets the time, so
  // the pending words count as more than a day old at once.
  LearnLedger ledger;
  ledger.notify = {0, {{"x1", "Xray"}}};
  std::string glossary = "Xray";
  EXPECT_EQ(ledger.learn_and_announce(glossary, {}, 5 * DAY).announcement,
            (Announcement{Announcement::Kind::Batch, {{"x1", "Xray"}}}));
  // A clock that went backwards counts as no time passed.
  ledger.notify = {500, {{"x1", "Xray"}}};
  EXPECT_EQ(ledger.learn_and_announce(glossary, {}, 100).announcement.kind, Announcement::Kind::Nothing);
}

TEST(LearnLedgerTest, SkippedReplacements) {
  struct Case {
    const char* name;
    std::string glossary;
    std::vector<learn::Replacement> replacements;
    std::vector<std::string> blocked;
    size_t added;
    std::string expect_glossary;
  } cases[] = {
      {"already a term in another case", "figma", {rep("Fiegma", "FIGMA")}, {}, 0, "figma"},
      {"right side of a rule", "fig ma=Figma", {rep("Fiegma", "Figma")}, {}, 0, "fig ma=Figma"},
      {"left side of a rule is no term", "Figma=Fx", {rep("Fiegma", "Figma")}, {}, 1, "Figma=Fx, Figma"},
      {"breaks the syntax", "", {rep("ab", "a,b"), rep("cd", "c=d")}, {}, 0, ""},
      {"blocked in another case", "", {rep("Fiegma", "Figma")}, {"FIGMA"}, 0, ""},
      {"no room", std::string(296, 'x'), {rep("Fiegma", "Figma")}, {}, 0, std::string(296, 'x')},
      {"same canonical twice", "", {rep("Fiegma", "Figma"), rep("Figmaa", "figma")}, {}, 1, "Figma"},
      {"trimmed", "", {rep("Fiegma", " Figma\t")}, {}, 1, "Figma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LearnLedger ledger;
    for (const auto& b : c.blocked) ledger.blocked.push_back({b, "", 1});
    std::string glossary = c.glossary;
    const LearnOutcome out = ledger.learn_and_announce(glossary, c.replacements, 50);
    EXPECT_EQ(out.added, c.added);
    EXPECT_EQ(glossary, c.expect_glossary);
    EXPECT_EQ(ledger.learned.size(), c.added);
    EXPECT_EQ(ledger.notify.pending.size(), c.added);
    EXPECT_EQ(ledger.dirty, c.added > 0);
    EXPECT_EQ(out.announcement.kind, c.added > 0 ? Announcement::Kind::Learned : Announcement::Kind::Nothing);
  }
}

TEST(LearnLedgerTest, KnownEntriesAreNotDuplicated) {
  // A term learned before (and taken out of the glossary by hand since) goes back into the glossary and is
  // announced, without a second learned entry; a word already pending is not queued twice.
  LearnLedger ledger;
  ledger.learned = {{"Figma", "Fiegma", 1}};
  ledger.notify = {100, {{"Fiegma", "figma"}}};
  std::string glossary;
  const LearnOutcome out = ledger.learn_and_announce(glossary, {rep("Figmma", "Figma")}, 200);
  EXPECT_EQ(out, (LearnOutcome{1, {Announcement::Kind::Learned, {{"Figmma", "Figma"}}}}));
  EXPECT_EQ(ledger.learned, (std::vector<LearnedTerm>{{"Figma", "Fiegma", 1}}));
  EXPECT_EQ(ledger.notify, (NotifyState{100, {{"Fiegma", "figma"}}}));
  EXPECT_EQ(glossary, "Figma");
}

TEST(LearnLedgerTest, UndoBlocksAndRestoreOrAllowLetsBack) {
  LearnLedger ledger;
  std::string glossary = "Notion";
  ledger.learn_and_announce(glossary, {rep("Fiegma", "Figma")}, 10);
  ledger.dirty = false;

  ledger.undo(glossary, {" figma "}, 20);
  EXPECT_EQ(glossary, "Notion");
  EXPECT_TRUE(ledger.learned.empty());
  EXPECT_TRUE(ledger.notify.pending.empty());
  EXPECT_EQ(ledger.blocked, (std::vector<BlockedTerm>{{"figma", "Fiegma", 20}}));
  EXPECT_TRUE(ledger.dirty);
  EXPECT_TRUE(ledger.is_blocked("FIGMA"));
  EXPECT_FALSE(ledger.is_blocked(" figma"));

  // Blocked: learning the same word again skips it.
  EXPECT_EQ(ledger.learn_and_announce(glossary, {rep("Fiegma", "Figma")}, 30).added, 0u);
  EXPECT_EQ(glossary, "Notion");

  // Restore puts it back with the blocked entry's observed text, and unblocks it.
  ledger.dirty = false;
  EXPECT_TRUE(ledger.restore(glossary, " Figma ", 40));
  EXPECT_EQ(glossary, "Notion, Figma");
  EXPECT_EQ(ledger.learned, (std::vector<LearnedTerm>{{"Figma", "Fiegma", 40}}));
  EXPECT_TRUE(ledger.blocked.empty());
  EXPECT_TRUE(ledger.dirty);

  // Undo of a term that was never learned still blocks it (without an observed text); an empty list still
  // marks the ledger changed.
  ledger.undo(glossary, {"Notion"}, 50);
  EXPECT_EQ(glossary, "Figma");
  EXPECT_EQ(ledger.blocked, (std::vector<BlockedTerm>{{"Notion", "", 50}}));
  ledger.dirty = false;
  ledger.undo(glossary, {}, 60);
  EXPECT_TRUE(ledger.dirty);

  // Allow takes it off the block list; learning works again.
  ledger.dirty = false;
  ledger.allow(" notion");
  EXPECT_TRUE(ledger.blocked.empty());
  EXPECT_TRUE(ledger.dirty);
  ledger.dirty = false;
  ledger.allow("notion");
  EXPECT_FALSE(ledger.dirty);
  EXPECT_EQ(ledger.learn_and_announce(glossary, {rep("Notoin", "Notion")}, 70).added, 1u);
}

TEST(LearnLedgerTest, Restore) {
  {
    SCOPED_TRACE("still in the glossary: only unblocked");
    LearnLedger ledger;
    ledger.blocked = {{"Figma", "Fiegma", 1}};
    std::string glossary = "figma";
    EXPECT_TRUE(ledger.restore(glossary, "Figma", 5));
    EXPECT_EQ(glossary, "figma");
    EXPECT_TRUE(ledger.learned.empty());
    EXPECT_TRUE(ledger.blocked.empty());
    EXPECT_TRUE(ledger.dirty);
  }
  {
    SCOPED_TRACE("already in the learned history");
    LearnLedger ledger;
    ledger.learned = {{"Figma", "Fiegma", 1}};
    std::string glossary;
    EXPECT_TRUE(ledger.restore(glossary, "Figma", 5));
    EXPECT_EQ(glossary, "Figma");
    EXPECT_EQ(ledger.learned, (std::vector<LearnedTerm>{{"Figma", "Fiegma", 1}}));
    EXPECT_FALSE(ledger.dirty);  // nothing of the ledger changed, only the glossary
  }
  struct Refused {
    const char* name;
    std::string glossary;
    std::string term;
  } refused[] = {
      {"empty", "", "  "},
      {"syntax", "", "a=b"},
      {"no room", std::string(299, 'x'), "Figma"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    LearnLedger ledger;
    ledger.blocked = {{"a=b", "", 1}, {"Figma", "", 1}};
    std::string glossary = c.glossary;
    EXPECT_FALSE(ledger.restore(glossary, c.term, 5));
    EXPECT_EQ(glossary, c.glossary);
    EXPECT_EQ(ledger.blocked.size(), 2u);
    EXPECT_FALSE(ledger.dirty);
  }
}

TEST(LearnLedgerTest, Block) {
  LearnLedger ledger;
  ledger.block("  ", "x", 1);
  EXPECT_TRUE(ledger.blocked.empty());
  EXPECT_FALSE(ledger.dirty);
  ledger.block(" Figma ", "Fiegma", 2);
  ledger.dirty = false;
  ledger.block("FIGMA", "other", 3);
  EXPECT_EQ(ledger.blocked, (std::vector<BlockedTerm>{{"Figma", "Fiegma", 2}}));
  EXPECT_FALSE(ledger.dirty);
}

TEST(LearnLedgerTest, AddTerms) {
  LearnLedger ledger;
  ledger.blocked = {{"Blocked", "", 1}};
  const LearnLedger before = ledger;
  {
    std::string glossary = "Notion";
    auto r =
        ledger.add_terms(glossary, {" Figma ", "a,b", "", "notion", "x\ny", "blocked", "Figma", "甲＝乙"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"a,b", "x\ny", "blocked", "甲＝乙"}));
    EXPECT_EQ(glossary, "Notion, Figma");
  }
  {
    // No room for the second term: nothing of this call is kept.
    std::string glossary(290, 'x');
    auto r = ledger.add_terms(glossary, {"abc", "Figma"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VocabularyFull{});
    EXPECT_EQ(glossary, std::string(290, 'x'));
  }
  EXPECT_EQ(ledger.blocked, before.blocked);
  EXPECT_FALSE(ledger.dirty);
}

}  // namespace
}  // namespace learn_ledger
