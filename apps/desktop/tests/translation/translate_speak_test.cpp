// Spoken output of translations, from the emission point to the simulated synthesizer: updates go through
// `emit_now` with interpretation on, speech leaves through the bridge wiring that start-up installs
// (`audio::SpeechCalls` → `pl_tts_speak` → the interpreter over the simulated roles), and each step reads
// what the synthesizer was asked to render. Time is the manual clock's.
#include "translation/translate/speak.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/shell/native_bridge.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "pl_interpret.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/sim/sim_speech.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;

class TranslateSpeakTest : public ::testing::Test {
 protected:
  TranslateSpeakTest() {
    native::set_shared_interpret_for_tests(std::make_unique<native::PlInterpret>(
        native::InterpretRoles{synth, player, volume, language}, clock,
        native::InterpretSinks{[this](std::string_view line) {
                                 // The interpreter starts each text with this line, then renders its pieces.
                                 if (line.starts_with("tts speak "))
                                   text_starts.insert(synth.request_count());
                               },
                               {}}));
    shell::install_native_bridge();
    EmitEnv env;
    env.holds = &holds;
    env.clock = &clock;
    env.dbg = [this](std::string_view line) { dbg_lines.emplace_back(line); };
    install_emit_env_for_tests(std::move(env));
    fresh_session();
  }
  ~TranslateSpeakTest() override {
    reset_emit_env_for_tests();
    audio::set_speech_calls({});
    native::set_shared_interpret_for_tests(nullptr);
    reset_spoken_state();
    INTERPRET = false;
    TRANSLATE_ACTIVE = false;
    PAUSED_BY_USER = false;
    PAUSED_BY_DICTATION = false;
  }

  // What a session start leaves: a running session, interpretation on, no pause, nothing said yet.
  void fresh_session() {
    reset_spoken_state();
    INTERPRET = true;
    TRANSLATE_ACTIVE = true;
    PAUSED_BY_USER = false;
    PAUSED_BY_DICTATION = false;
    dbg_lines.clear();
  }

  // A segment number above every one used so far (the numbers never repeat in the process).
  static uint64_t new_seg() { return SEG_COUNTER.fetch_add(1); }

  // Lets the interpreter render and play everything it was given; the texts the synthesizer rendered
  // since the last call, each put together from its pieces (a text is rendered sentence by sentence),
  // joined by " | ".
  std::string drain() {
    auto& q = native::PlInterpret::shared()->queue();
    auto& vq = native::PlInterpret::shared()->volume_queue();
    for (;;) {
      size_t work = q.run_due() + vq.run_due();
      for (; rendered < synth.request_count(); ++rendered, ++work) {
        synth.deliver(rendered, 2205);
        synth.end(rendered);
      }
      for (; completed < player.scheduled_count(); ++completed, ++work) player.complete(completed);
      if (work == 0) break;
    }
    std::string said;
    const auto requests = synth.requests();
    for (const size_t first = taken; taken < requests.size(); ++taken) {
      if (taken > first && text_starts.contains(taken)) said += " | ";
      said += requests[taken].text;
    }
    return said;
  }

  // Sends one update through the emission point; what it made the synthesizer say.
  std::string send(uint64_t seg, UpdateStatus status, std::string committed, std::string translated = "",
                   bool no_translation = false) {
    TranslateUpdate u;
    u.id = seg;
    u.status = status;
    u.source = "source";
    u.committed_translated = std::move(committed);
    u.translated = std::move(translated);
    u.no_translation = no_translation;
    emit_now(app, std::move(u));
    return drain();
  }

  std::vector<std::string> speak_lines() const {
    std::vector<std::string> out;
    for (const auto& l : dbg_lines) {
      if (l.rfind("SPEAK", 0) == 0) out.push_back(l);
    }
    return out;
  }

  runtime::ManualClock clock;
  runtime::SerialQueue holds{"test-holds", clock};
  platform::SimSynthesizer synth;
  platform::SimSpeechPlayer player;
  platform::SimOutputVolume volume;
  platform::SimLanguageRecognizer language;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle handle{emitter};
  const app::AppHandle* app = handle.handle();
  std::vector<std::string> dbg_lines;
  size_t rendered = 0, completed = 0, taken = 0;
  std::set<size_t> text_starts;  // synthesizer requests that began a text
};

// One update of a segment and what it should make the synthesizer say ("" for nothing).
struct Step {
  UpdateStatus status;
  std::string committed;
  std::string translated;
  std::string said;
};

// The updates of one segment, in order: committed sentences are said as each one completes, the final only
// when nothing of the segment was said before.
TEST_F(TranslateSpeakTest, ASegmentsUpdatesSayEachFinishedSentenceOnce) {
  using enum UpdateStatus;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"sentence by sentence, the open tail waits, the final adds nothing",
       {{Partial, "Good morning. How a", "How are", "Good morning."},
        {Partial, "Good morning. How are you? I am f", "I am fine", "How are you?"},
        {PartialSource, "Good morning. How are you? I am fine", "", ""},
        {Final, "", "Good morning. How are you? I am fine, thanks.", ""}}},
      {"several sentences completed at once are one text",
       {{Partial, "It rains. Take a coat. And", "", "It rains. Take a coat."}}},
      {"a comma ends no sentence", {{Partial, "Well, then, if you", "", ""}}},
      {"full-width ends and line feeds end sentences",
       {{Partial, "我们开始吧。今天", "", "我们开始吧。"},
        {Partial, "我们开始吧。今天很冷！明天\n再见", "", "今天很冷！明天"},
        {Partial, "我们开始吧。今天很冷！明天\n再见了朋友……好吗", "", "再见了朋友……"}}},
      {"white space around a committed piece is not said",
       {{Partial, "  First things first.   Then", "", "First things first."}}},
      {"a final with nothing said before is said whole",
       {{Final, "", "  See you tomorrow.  ", "See you tomorrow."}}},
      {"a final without its own translation says the committed one",
       {{Final, "Thank you very much.", "", "Thank you very much."}}},
      {"a final after only open committed text is said whole",
       {{Partial, "Nothing finished", "", ""},
        {Final, "Nothing finished yet.", "Nothing finished yet.", "Nothing finished yet."}}},
      {"a shorter committed text says nothing and keeps what was said",
       {{Partial, "One two three. Four five six.", "", "One two three. Four five six."},
        {Partial, "One two three.", "", ""},
        {Partial, "One two three. Four five six. Seven eight nine.", "", "Seven eight nine."}}},
      {"a discarded segment says nothing and forgets what it said",
       {{Partial, "Keep this part. More", "", "Keep this part."},
        {Discarded, "Keep this part. More words.", "", ""},
        {Final, "", "Another text entirely.", "Another text entirely."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_session();
    const uint64_t seg = new_seg();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      EXPECT_EQ(send(seg, s.status, s.committed, s.translated), s.said);
    }
  }
}

// A committed translation that was rewritten rather than extended: speech resumes after the last sentence
// end the old and the new text share (the start when none), never inside a character, and a sentence
// already said is not said again.
TEST_F(TranslateSpeakTest, ARewrittenCommittedTextResumesAtASharedSentenceEnd) {
  using enum UpdateStatus;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"the old offset falls inside an accented letter",
       {{Partial, "Creme brulee. Th", "", "Creme brulee."},
        {Partial, "Crème brûlée. The dessert is ready. And", "", "Crème brûlée. | The dessert is ready."}}},
      {"the old offset falls inside a Chinese character",
       {{Partial, "Hi, there. 今", "", "Hi, there."},
        {Partial, "你好，朋友。今天很好。", "", "你好，朋友。 | 今天很好。"}}},
      {"a changed second sentence resumes after the first",
       {{Partial, "It is raining. Take", "", "It is raining."},
        {Partial, "It is raining. Take an umbrella. And", "", "Take an umbrella."},
        {Partial, "It is raining. Take a coat. Stay warm.", "", "Take a coat. | Stay warm."}}},
      {"an unchanged sentence after a changed one is not said again",
       {{Partial, "Good day. See you soon. Bye", "", "Good day. See you soon."},
        {Partial, "Good morning. See you soon. Bye now.", "", "Good morning. | Bye now."}}},
      {"a rewrite without a new sentence end waits",
       {{Partial, "Creme brulee. Th", "", "Creme brulee."},
        {Partial, "Crème brûlée, th", "", ""},
        {Partial, "Creme brulee. The end.", "", "The end."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_session();
    const uint64_t seg = new_seg();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      EXPECT_EQ(send(seg, s.status, s.committed, s.translated), s.said);
    }
  }
}

// The SPEAK line counts the text's characters, not its bytes; a repeat writes SPEAK-DUP instead and is not
// said; a key of fewer than 3 letters or digits writes nothing.
TEST_F(TranslateSpeakTest, DebugLinesNameTheSegmentAndTheLength) {
  const uint64_t a = new_seg(), b = new_seg(), c = new_seg();
  EXPECT_EQ(send(a, UpdateStatus::Final, "", "你好世界。"), "你好世界。");
  EXPECT_EQ(send(b, UpdateStatus::Final, "", "你好，世界"), "");
  EXPECT_EQ(send(c, UpdateStatus::Final, "", "OK."), "");
  EXPECT_EQ(speak_lines(), (std::vector<std::string>{"SPEAK id=" + std::to_string(a) + " 5ch",
                                                     "SPEAK-DUP id=" + std::to_string(b)}));
}

TEST_F(TranslateSpeakTest, TextsWithFewerThanThreeLettersOrDigitsAreNotSaid) {
  struct Case {
    const char* text;
    bool said;
  };
  const std::vector<Case> cases{
      {"OK.", false}, {"……", false},      {"Hi!", false},  {"好的。", false}, {"A1 ?", false},
      {"Yes.", true}, {"好的吧。", true}, {"A 1 b", true}, {"ÀÉÎ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh_session();
    EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", c.text), c.said ? std::string(c.text) : "");
  }
}

// The repeat key ignores case and punctuation; a text said stays recent for 120 s of the clock and among
// the last 8 texts said.
TEST_F(TranslateSpeakTest, ARepeatIsSaidAgainOnlyAfter120SecondsOrEightOtherTexts) {
  struct Case {
    const char* name;
    runtime::Duration after;  // from the first saying to the repeat
    int others;               // distinct texts said in between
    bool said_again;
  };
  const std::vector<Case> cases{
      {"at once", 0s, 0, false},
      {"119.9 s later", 119900ms, 0, false},
      {"120 s later", 120s, 0, true},
      {"after seven others", 10s, 7, false},
      {"after eight others", 10s, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_session();
    EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", "Hello, World!"), "Hello, World!");
    for (int i = 0; i < c.others; ++i) {
      const std::string other = "Other text number " + std::to_string(i) + ".";
      EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", other), other);
    }
    clock.advance(c.after);
    const uint64_t seg = new_seg();
    EXPECT_EQ(send(seg, UpdateStatus::Final, "", "hello world"), c.said_again ? "hello world" : "");
    const std::string last = speak_lines().back();
    EXPECT_EQ(last.rfind(c.said_again ? "SPEAK id=" : "SPEAK-DUP id=", 0), 0u) << last;
  }
}

// A repeat that was dropped does not renew the text's time: it is said again 120 s after its first saying.
TEST_F(TranslateSpeakTest, ADroppedRepeatDoesNotRenewTheWindow) {
  EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", "The same sentence."), "The same sentence.");
  clock.advance(100s);
  EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", "The same sentence."), "");
  clock.advance(20s);
  EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", "The same sentence."), "The same sentence.");
}

// Speech never goes back to an older segment once a newer one was said; the newer one may go on.
TEST_F(TranslateSpeakTest, AnOlderSegmentIsNotSaidAfterANewerOne) {
  const uint64_t five = new_seg(), six = new_seg();
  EXPECT_EQ(send(six, UpdateStatus::Partial, "Segment six begins. And", ""), "Segment six begins.");
  EXPECT_EQ(send(five, UpdateStatus::Final, "", "Segment five at last."), "");
  EXPECT_EQ(send(six, UpdateStatus::Partial, "Segment six begins. And goes on.", ""), "And goes on.");
  EXPECT_EQ(send(new_seg(), UpdateStatus::Final, "", "Segment seven."), "Segment seven.");
}

// Paused by the user or by a dictation, or with the session stopped, nothing is said, and the texts left
// out do not hold back an older segment afterwards.
TEST_F(TranslateSpeakTest, NothingIsSaidWhilePausedOrStopped) {
  struct Case {
    const char* name;
    std::atomic<bool>* flag;
    bool value;
  };
  const std::vector<Case> cases{
      {"paused by the user", &PAUSED_BY_USER, true},
      {"paused by a dictation", &PAUSED_BY_DICTATION, true},
      {"stopped", &TRANSLATE_ACTIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_session();
    const uint64_t older = new_seg(), newer = new_seg();
    c.flag->store(c.value);
    EXPECT_EQ(send(newer, UpdateStatus::Partial, "While it waits. Then", ""), "");
    EXPECT_EQ(send(newer, UpdateStatus::Final, "", "While it waits, nothing."), "");
    EXPECT_TRUE(speak_lines().empty());
    c.flag->store(!c.value);
    EXPECT_EQ(send(older, UpdateStatus::Final, "", "The older one now."), "The older one now.");
  }
}

// A row without a translation of its own, or any row with interpretation off, says nothing and leaves the
// segment's spoken part as it was.
TEST_F(TranslateSpeakTest, RowsWithoutTranslationOrWithInterpretationOffAreLeftAlone) {
  struct Case {
    const char* name;
    bool no_translation;
    bool interpret;
  };
  const std::vector<Case> cases{
      {"noTranslation", true, true},
      {"interpretation off", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_session();
    const uint64_t seg = new_seg();
    EXPECT_EQ(send(seg, UpdateStatus::Partial, "First one here. Second", ""), "First one here.");
    INTERPRET = c.interpret;
    EXPECT_EQ(
        send(seg, UpdateStatus::Partial, "First one here. Second one here. Third", "", c.no_translation), "");
    // Not taken for a final either: the segment's spoken part is still there.
    EXPECT_EQ(send(seg, UpdateStatus::Final, "", "Quite another final.", c.no_translation), "");
    INTERPRET = true;
    EXPECT_EQ(send(seg, UpdateStatus::Partial, "First one here. Second one here. Third", ""),
              "Second one here.");
  }
}

// A session start forgets what each segment said and the recent texts; the segment order stays.
TEST_F(TranslateSpeakTest, ASessionStartForgetsSpokenPartsButNotTheSegmentOrder) {
  const uint64_t older = new_seg(), seg = new_seg();
  EXPECT_EQ(send(seg, UpdateStatus::Partial, "Said before the start. Rest", ""), "Said before the start.");
  reset_spoken_state();
  EXPECT_EQ(send(seg, UpdateStatus::Final, "", "Said before the start."), "Said before the start.");
  EXPECT_EQ(send(older, UpdateStatus::Final, "", "An older segment."), "");
}

}  // namespace
}  // namespace translate
