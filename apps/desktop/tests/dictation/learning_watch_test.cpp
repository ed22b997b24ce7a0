// Learning from the user's edits on the simulated desktop and the manual clock: a watch thread over a field
// whose value, focus and readability follow a timeline, with the real ledger files, the real settings and
// the real learned-corrections file in a temporary data folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/data_files/data_files.hpp"
#include "dictation/learning/commit.hpp"
#include "dictation/learning/hooks.hpp"
#include "dictation/learning/ledger.hpp"
#include "dictation/learning/watch.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "insertion_fixture.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "test_support.hpp"
#include "voxquill/unicode.hpp"

namespace {

using namespace std::chrono_literals;
using learn_ledger::BlockedTerm;
using learn_ledger::LearnedTerm;
using learn_ledger::LearnedWord;
using learn_ledger::NotifyState;
using platform::SimDesktop;
using testing_support::InsertionFixture;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;

const std::string PASTED = "我用 Fiegma 做设计";
const std::string FIXED = "我用 Figma 做设计";

std::string glossary() {
  return settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
}

// One change of the desktop at a time after the watch took its baseline.
struct Event {
  std::chrono::milliseconds at;
  std::function<void(InsertionFixture&)> apply;
};

struct LearningWatchTest : ::testing::Test, InsertionFixture {
  LearningWatchTest() {
    settings::reset_user_settings_for_tests();
    other_field = sim.add_node({.pid = OTHER, .value = "elsewhere"});
    sim.focus(OTHER, other_field);
  }
  ~LearningWatchTest() override { settings::reset_user_settings_for_tests(); }

  learning::WatchEnv env() {
    return learning::WatchEnv{desktop, handle.handle(), runtime, learning::learning_on};
  }

  // Runs one watch of `pasted` in the field (`ref`; none: the focused one) to its end, applying `events` at
  // their times (from the start of the watch) while stepping the clock to every deadline the watch sleeps
  // until. Answers whether it learned.
  bool watch(std::vector<Event> events, const std::string& pasted = PASTED,
             platform::AxElement ref = nullptr) {
    const uint64_t generation = learning::advance_newest_paste();
    start = clock.now();
    std::atomic<bool> done{false};
    bool learned = false;
    if (!ref) ref = element(field).ref();
    std::thread worker([&] {
      learned = learning::run_watch_thread(env(), EDITOR, ref, pasted, generation);
      done = true;
    });
    size_t next = 0;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < give_up) {
      const auto deadline = clock.next_deadline();
      // The watch is the clock's only sleeper; a deadline not yet reached means it really sleeps.
      if (clock.parked() != 1 || !deadline || *deadline <= clock.now()) {
        std::this_thread::yield();
        continue;
      }
      // An event due before the deadline, or at it, happens while the watch still sleeps.
      if (next < events.size() && start + events[next].at <= *deadline) {
        if (start + events[next].at < *deadline) clock.advance_to(start + events[next].at);
        events[next++].apply(*this);
        continue;
      }
      clock.advance_to(*deadline);
    }
    worker.join();
    EXPECT_TRUE(done) << "the watch did not end";
    ended = clock.now() - start;
    return learned;
  }

  static Event value_at(std::chrono::milliseconds at, std::optional<std::string> v) {
    return {at, [v](InsertionFixture& f) {
              f.sim.change_node(f.field, [&](SimDesktop::Node& n) { n.value = v; });
            }};
  }
  Event focus_other_at(std::chrono::milliseconds at) {
    return {at, [](InsertionFixture& f) { f.sim.set_frontmost(OTHER); }};
  }

  std::vector<LearnedTerm> learned_terms() {
    return data_files::read_json_file<std::vector<LearnedTerm>>(handle.file("learned-terms.json"));
  }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle handle{emitter};
  state::SharedRuntimeState runtime = state::make_runtime_state();
  int other_field = -1;
  runtime::TimePoint start;
  runtime::Duration ended{};
};

TEST_F(LearningWatchTest, FieldTimelinesDecideWhatIsLearned) {
  struct Case {
    const char* name;
    std::function<std::vector<Event>(LearningWatchTest&)> timeline;
    bool learned;
    std::chrono::milliseconds ends_before;
  };
  const std::vector<Case> cases = {
      {"the edit settles for 1.5 s",
       [](LearningWatchTest&) { return std::vector<Event>{value_at(300ms, FIXED)}; }, true, 2500ms},
      {"emptied right after the edit, as a sent message",
       [](LearningWatchTest&) {
         return std::vector<Event>{value_at(300ms, FIXED), value_at(520ms, "")};
       },
       true, 700ms},
      {"emptied after a pause of more than 100 ms since the reading before",
       [](LearningWatchTest&) {
         return std::vector<Event>{value_at(300ms, FIXED), value_at(520ms, std::nullopt),
                                   value_at(800ms, "")};
       },
       false, 31s},
      {"the user leaves the field after editing",
       [](LearningWatchTest& t) {
         return std::vector<Event>{value_at(300ms, FIXED), t.focus_other_at(600ms)};
       },
       true, 2300ms},
      {"the user leaves without editing",
       [](LearningWatchTest& t) { return std::vector<Event>{t.focus_other_at(600ms)}; }, false, 2300ms},
      {"still typing at the deadline",
       [](LearningWatchTest&) {
         std::vector<Event> typing;
         for (int i = 1; i <= 28; ++i) typing.push_back(value_at(i * 1000ms, FIXED + std::string(i, 'x')));
         for (int i = 0; i < 60; ++i)
           typing.push_back(value_at(29000ms + i * 50ms, FIXED + std::string(i, 'y')));
         return typing;
       },
       false, 31s},
      {"a newer paste ends the watch",
       [](LearningWatchTest&) {
         return std::vector<Event>{{300ms, [](InsertionFixture&) { learning::advance_newest_paste(); }},
                                   value_at(350ms, FIXED)};
       },
       false, 450ms},
      {"learning switched off ends the watch",
       [](LearningWatchTest&) {
         return std::vector<Event>{{300ms,
                                    [](InsertionFixture&) {
                                      settings::with_settings_mut([](settings::UserSettings& s) {
                                        s.output.learn_from_edits = false;
                                      });
                                    }},
                                   value_at(350ms, FIXED)};
       },
       false, 450ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_user_settings_for_tests();
    set_field(PASTED);
    sim.set_frontmost(EDITOR);
    emitter->clear();
    EXPECT_EQ(watch(c.timeline(*this)), c.learned);
    EXPECT_LT(ended, c.ends_before);
    EXPECT_EQ(glossary(), c.learned ? "Figma" : "");
    if (c.learned) {
      ASSERT_EQ(learned_terms().size(), 1u);
      EXPECT_EQ(learned_terms()[0].term, "Figma");
      EXPECT_EQ(learned_terms()[0].observed, "Fiegma");
      EXPECT_EQ(emitter->payloads("voxquill://custom-vocabulary"), std::vector<vq::json::Value>{"Figma"});
    } else {
      EXPECT_TRUE(emitter->payloads("voxquill://custom-vocabulary").empty());
    }
    handle.clear_data_dir();
  }
}

// What the user types over a pasted word is learned only when it is a word or a name; a password or a key
// typed there (a field the user reused, a chat sent with a secret) never reaches the glossary, the ledger or
// the next transcription prompt.
TEST_F(LearningWatchTest, OnlyWordsAndNamesAreLearnedNeverASecret) {
  struct Case {
    const char* typed;
    bool learned;
  };
  const std::vector<Case> cases = {
      {"Figma", true},
      {"Jean-Luc", true},
      {"O'Brien", true},
      {"Node.js", true},
      {"macOS", true},
      {"WhatsApp", true},
      {"rhythm", true},
      {"Zoë", true},
      {"Kubernetes", true},
      {"hunter2!", false},
      {"Xk9mQ2pL7w", false},
      {"P@ssw0rd", false},
      {"Tr0ub4dor&3", false},
      {"abcdefabcdef", false},
      {"QWxhZGRpbjpvcGVu", false},
      {"xkcdqzwv", false},
      {"sk-proj-4fJ8kQ", false},
      {"7f3a9c2e41d8", false},
      {"ghp_x8Rk2mZq", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    settings::reset_user_settings_for_tests();
    set_field(PASTED);
    sim.set_frontmost(EDITOR);
    const std::string edited = "我用 " + std::string(c.typed) + " 做设计";
    EXPECT_EQ(watch({value_at(300ms, edited)}), c.learned);
    EXPECT_EQ(glossary(), c.learned ? c.typed : "");
    const std::vector<LearnedTerm> terms = learned_terms();
    ASSERT_EQ(terms.size(), c.learned ? 1u : 0u);
    if (c.learned) {
      EXPECT_EQ(terms[0].term, c.typed);
    }
    handle.clear_data_dir();
  }
}

TEST_F(LearningWatchTest, LearnedWordsAreLoggedAndAnnouncedQuietly) {
  set_field(PASTED);
  EXPECT_TRUE(watch({value_at(300ms, FIXED)}));
  EXPECT_EQ(runtime->lock()->log_entries.back().message, "Learned 1 word(s) from your edit");
  EXPECT_EQ(emitter->names(), (std::vector<std::string>{"voxquill://custom-vocabulary", "voxquill://log",
                                                        "voxquill://word-learned"}));
  EXPECT_EQ(emitter->payloads("voxquill://word-learned")[0].dump(),
            R"({"words":[{"observed":"Fiegma","canonical":"Figma"}]})");
}

TEST_F(LearningWatchTest, ABlockedWordIsDroppedAndTheOtherLearned) {
  data_files::write_json_file(handle.file("learn-blocklist.json"),
                              std::vector<BlockedTerm>{{"notion", "Notoin", 5}});
  const std::string pasted = "我们用 Fiegma 和 Notoin 协作";
  set_field(pasted);
  EXPECT_TRUE(watch({value_at(300ms, "我们用 Figma 和 Notion 协作")}, pasted));
  EXPECT_EQ(glossary(), "Figma");
  ASSERT_EQ(learned_terms().size(), 1u);
  EXPECT_EQ(learned_terms()[0].term, "Figma");
}

TEST_F(LearningWatchTest, TheWatchEndsQuietlyWithoutItsFieldOrItsText) {
  struct Case {
    const char* name;
    std::function<void(LearningWatchTest&)> setup;
    std::chrono::milliseconds ends_at;
  };
  const std::vector<Case> cases = {
      {"another application stays in front", [](LearningWatchTest& t) { t.sim.set_frontmost(OTHER); },
       6000ms},
      {"the pasted text is not in the field", [](LearningWatchTest& t) { t.set_field("something else"); },
       2000ms},
      {"the field has no readable role",
       [](LearningWatchTest& t) {
         t.sim.change_node(t.field, [](SimDesktop::Node& n) { n.role = "AXSecureTextField"; });
       },
       2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_field(PASTED);
    sim.change_node(field, [](SimDesktop::Node& n) { n.role = "AXTextField"; });
    sim.set_frontmost(EDITOR);
    c.setup(*this);
    EXPECT_FALSE(watch({value_at(300ms, FIXED)}));
    EXPECT_GE(ended, c.ends_at);
    EXPECT_LT(ended, c.ends_at + 200ms);
    EXPECT_EQ(glossary(), "");
  }
}

// A Firefox whose accessibility came on after its field took the focus names the page's document focused,
// without a caret, until the focus really moves: that document stands for the pasted field it holds. A
// document with a caret, or one that does not hold the field, is another focus.
TEST_F(LearningWatchTest, APagesDocumentNamedFocusedStandsForTheFieldItHolds) {
  struct Case {
    const char* name;
    bool holds_the_field;
    std::optional<platform::AxRange> document_caret;
    bool learned;
  };
  const std::vector<Case> cases = {
      {"the document holds the field", true, std::nullopt, true},
      {"the document has a caret of its own", true, platform::AxRange{0, 0}, false},
      {"another page's document", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_user_settings_for_tests();
    const int page = sim.add_node({.pid = EDITOR,
                                   .role = "AXWebArea",
                                   .value = "\xEF\xBF\xBC",
                                   .selection = c.document_caret,
                                   .parent = window});
    sim.change_node(field, [&](SimDesktop::Node& n) { n.parent = c.holds_the_field ? page : window; });
    set_field(PASTED);
    sim.set_frontmost(EDITOR);
    const platform::AxElement pasted_into = element(field).ref();
    sim.focus(EDITOR, page);
    sim.keys_to(EDITOR, field);
    EXPECT_EQ(watch({value_at(300ms, FIXED)}, PASTED, pasted_into), c.learned);
    EXPECT_EQ(glossary(), c.learned ? "Figma" : "");
    sim.keys_to(EDITOR, std::nullopt);
    sim.focus(EDITOR, field);
    sim.change_node(field, [&](SimDesktop::Node& n) { n.parent = window; });
    handle.clear_data_dir();
  }
}

TEST_F(LearningWatchTest, ThreePendingWordsAreAnnouncedWhenAWatchStarts) {
  const NotifyState pending{logging::now_epoch_ms(), {{"a1", "A1"}, {"b1", "B1"}, {"c1", "C1"}}};
  data_files::write_json_file(handle.file("learn-notify.json"), pending);
  sim.set_frontmost(OTHER);  // the watch finds no field and ends after 6 s
  EXPECT_FALSE(watch({}));
  const auto notices = emitter->payloads("voxquill://learned-words");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].dump(),
            R"({"words":[{"observed":"a1","canonical":"A1"},{"observed":"b1","canonical":"B1"},)"
            R"({"observed":"c1","canonical":"C1"}]})");
  const auto after = data_files::read_json_file<NotifyState>(handle.file("learn-notify.json"));
  EXPECT_TRUE(after.pending.empty());
  // Stamped with the watch's start: the manual clock's wall time before any step.
  EXPECT_EQ(after.last_notified_ms,
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      (clock.system_now() - ended).time_since_epoch())
                                      .count()));

  // Two pending words announced less than a day ago wait.
  emitter->clear();
  data_files::write_json_file(handle.file("learn-notify.json"),
                              NotifyState{after.last_notified_ms, {{"a1", "A1"}, {"b1", "B1"}}});
  EXPECT_FALSE(watch({}));
  EXPECT_TRUE(emitter->payloads("voxquill://learned-words").empty());
}

// ---- the commit's name rules ---------------------------------------------------------------------------

lexicon::Lexicon pack_without_names() {
  lexicon::Lexicon lex;
  lexicon::add_zh_lines(lex, {"世界\t120\tshi'jie\tn"});
  return lex;
}

learned_corrections::LearnedCorrectionDto auto_rule(std::string observed, std::string canonical) {
  return {std::move(observed), std::move(canonical), "global", std::nullopt, 1, true};
}

TEST_F(LearningWatchTest, CommitUpsertsNameRulesForWordsTheGlossaryHolds) {
  const lexicon::Lexicon lex = pack_without_names();
  const learn::Replacement calvin{"卡尔文", "Calvin", true};
  struct Case {
    const char* name;
    learned_corrections::Rules before;
    std::vector<std::string> blocked;
    std::string glossary;
    learned_corrections::Rules after;
  };
  // A hundred automatic rules for one-character terms (so that the glossary has room for one more word).
  learned_corrections::Rules hundred;
  std::string hundred_terms;
  for (int i = 0; i < 100; ++i) {
    const std::string term = vq::unicode::encode(static_cast<char32_t>(0x4E00 + i));
    hundred.push_back(auto_rule("名字" + std::to_string(i), term));
    hundred_terms += (i ? "," : "") + term;
  }
  learned_corrections::Rules hundred_after(hundred.begin() + 1, hundred.end());
  hundred_after.push_back(auto_rule("卡尔文", "Calvin"));
  const learned_corrections::Rules confirmed = {{"卡尔文", "Kalvin", "app", "com.example.editor", 2, false}};

  const std::vector<Case> cases = {
      {"a rule with the same name core is replaced",
       {auto_rule("卡尔·文", "Kalvin")},
       {},
       "Kalvin",
       {auto_rule("卡尔文", "Calvin")}},
      {"the 101st automatic rule pushes out the oldest", hundred, {}, hundred_terms, hundred_after},
      {"a confirmed rule stays", confirmed, {}, "", {confirmed[0], auto_rule("卡尔文", "Calvin")}},
      {"a blocked word gets no rule and stale automatic rules go",
       {auto_rule("某某某", "Gone")},
       {"calvin"},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::reset_user_settings_for_tests();
    handle.clear_data_dir();
    settings::with_settings_mut([&](settings::UserSettings& s) { s.output.custom_vocabulary = c.glossary; });
    ASSERT_TRUE(learned_corrections::save_learned_corrections(handle.handle(), c.before));
    std::vector<BlockedTerm> blocked;
    for (const auto& b : c.blocked) blocked.push_back({b, "", 1});
    data_files::write_json_file(handle.file("learn-blocklist.json"), blocked);

    learning::commit(handle.handle(), runtime, {calvin}, 1000, &lex);
    EXPECT_EQ(learned_corrections::load_learned_corrections(handle.handle()), c.after);
  }
  // Without a loaded pack every name counts as known: the word is learned, no rule is made.
  handle.clear_data_dir();
  settings::reset_user_settings_for_tests();
  EXPECT_EQ(learning::commit(handle.handle(), runtime, {calvin}, 1000, nullptr), 1u);
  EXPECT_EQ(glossary(), "Calvin");
  EXPECT_TRUE(learned_corrections::load_learned_corrections(handle.handle()).empty());
}

// ---- the hooks -----------------------------------------------------------------------------------------

TEST(LearningHooksTest, FillsPasteLastAndTheWatch) {
  dictation_pipeline::FlowHooks hooks;
  learning::fill_learning_hooks(hooks);
  ASSERT_TRUE(hooks.paste_last);
  ASSERT_TRUE(hooks.start_learning_watch);
  {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
  auto state = state::make_runtime_state();
  hooks.paste_last(state);
  EXPECT_EQ(state->lock()->log_entries.back().message, "Paste last: no dictation pasted yet");
}

}  // namespace
