// Speech output on the simulated roles and the manual clock: PlInterpret's queue of texts, rendering, the
// playback chain's calls, the lowered output volume and its ramps, resets; the bridge's two entry points;
// the roles' shared rules and the Linux backend's pure parts (voices, languages by script).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/runtime/clock.hpp"
#include "native_diag.hpp"
#include "pl_interpret.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/linux/linux_speech.hpp"
#include "platform/sim/sim_speech.hpp"
#include "voxquill/unicode.hpp"
#include "voxquill_native.h"

namespace {

using namespace std::chrono_literals;
using platform::PcmFormat;
using platform::SampleType;

struct Speech : ::testing::Test {
  runtime::ManualClock clock;
  platform::SimSynthesizer synth;
  platform::SimSpeechPlayer player;
  platform::SimOutputVolume volume;
  platform::SimLanguageRecognizer language;
  std::vector<std::string> lines;
  std::vector<int32_t> states;
  std::unique_ptr<native::PlInterpret> tts = make();

  std::unique_ptr<native::PlInterpret> make() {
    return std::make_unique<native::PlInterpret>(
        native::InterpretRoles{synth, player, volume, language}, clock,
        native::InterpretSinks{[this](std::string_view l) { lines.emplace_back(l); },
                               [this](int32_t s) { states.push_back(s); }});
  }
  // Both queues (the volume reads hand their answers back to the main one) until neither has work due.
  void run() {
    while (tts->queue().run_due() + tts->volume_queue().run_due() > 0) {
    }
  }
  std::optional<runtime::TimePoint> next_due() const {
    auto a = tts->queue().next_due(), b = tts->volume_queue().next_due();
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
  }
  void step(runtime::Duration d) {
    // Step by step, so each delayed task runs at its own time.
    const auto end = clock.now() + d;
    while (auto next = next_due()) {
      if (*next > end) break;
      clock.advance_to(*next);
      run();
    }
    clock.advance_to(end);
    run();
  }
  void say(std::string text) {
    tts->speak(std::move(text));
    run();
  }
  // Request `i` renders `frames` frames and ends.
  void render(size_t i, uint32_t frames = 22050, PcmFormat f = platform::SIM_SPEECH_FORMAT) {
    synth.deliver(i, frames, f);
    synth.end(i, f);
    run();
  }
  void finish(size_t i) {
    player.complete(i);
    run();
  }
  // With the user's 0.5 kept as the volume to come back to: lowered to 0.225, and back once text `i` has
  // played and speech output is idle.
  void lowers_from_the_users_volume_and_back(size_t i) {
    EXPECT_EQ(tts->snapshot().pre_duck, 0.5f);
    step(120ms);
    EXPECT_NEAR(volume.level(), 0.225f, 1e-6);
    render(i);
    finish(i);
    step(1s);
    EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  }
  bool said(std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count_prefix(std::string_view p) const {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(p); });
  }
};

TEST_F(Speech, OneTextSpeaksLowersTheVolumeAndRestoresItWhenIdle) {
  say("hello");
  EXPECT_EQ(states, (std::vector<int32_t>{1}));
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.225f, 1e-6);
  ASSERT_EQ(synth.request_count(), 1u);
  const auto u = synth.requests()[0];
  EXPECT_EQ(u.text, "hello");
  EXPECT_EQ(u.voice, "en-us");
  EXPECT_DOUBLE_EQ(u.rate_factor, 1.08);
  EXPECT_TRUE(said("tts speak 5ch rate=1.08 backlog=0"));

  render(0);
  ASSERT_EQ(player.scheduled_count(), 1u);
  EXPECT_EQ(player.connects(), (std::vector<PcmFormat>{platform::SIM_SPEECH_FORMAT}));
  EXPECT_EQ(player.starts(), 1);
  EXPECT_TRUE(player.playing());
  finish(0);
  EXPECT_TRUE(said("tts played pending=0 queued=0"));
  step(399ms);
  EXPECT_EQ(states.size(), 1u);
  step(1ms);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  EXPECT_EQ(count_prefix("tts duck-disabled"), 0u);
  // The engine keeps running between texts.
  say("again");
  render(1);
  EXPECT_EQ(player.starts(), 1);
}

TEST_F(Speech, AtMostThreeTextsWaitAndTheOldestIsDropped) {
  say("t1");  // rendering
  for (std::string t : {"第二句话，比十个字更长一些", "t3", "t4", "t5", "t6"}) say(t);
  EXPECT_EQ(lines.size(), 3u);  // speak t1 and the two drops
  EXPECT_TRUE(said("tts drop backlog «第二句话，比十个字更»"));
  EXPECT_TRUE(said("tts drop backlog «t3»"));
  EXPECT_EQ(tts->snapshot().waiting, 3u);
  // The next rendering waits for the first; it sees two more waiting: the fast rate.
  render(0);
  ASSERT_EQ(synth.request_count(), 2u);
  EXPECT_EQ(synth.requests()[1].text, "t4");
  EXPECT_TRUE(said("tts speak 2ch rate=1.3 backlog=3"));
}

TEST_F(Speech, RateFollowsTheBacklog) {
  EXPECT_DOUBLE_EQ(native::rate_factor(0), 1.08);
  EXPECT_DOUBLE_EQ(native::rate_factor(1), 1.18);
  EXPECT_DOUBLE_EQ(native::rate_factor(2), 1.30);
  EXPECT_DOUBLE_EQ(native::rate_factor(7), 1.30);
  // One text waiting and one utterance pending: backlog 2.
  say("t1");
  say("t2");
  say("t3");
  render(0);
  EXPECT_TRUE(said("tts speak 2ch rate=1.3 backlog=2"));
  // At most two utterances pending: the third rendering waits for a completion.
  render(1);
  EXPECT_EQ(synth.request_count(), 2u);
  finish(0);
  ASSERT_EQ(synth.request_count(), 3u);
  EXPECT_TRUE(said("tts speak 2ch rate=1.18 backlog=1"));
}

TEST_F(Speech, EndMarkersRepeatedMissingLateOrOvertaken) {
  // Buffers that are not PCM are ignored; a second end marker schedules nothing more.
  say("t1");
  synth.deliver_other(0);
  synth.deliver(0, 100);
  synth.end(0);
  synth.end(0);
  run();
  ASSERT_EQ(player.scheduled_count(), 1u);
  EXPECT_EQ(player.scheduled(0).buffers.size(), 1u);
  finish(0);

  // A missing end marker holds the next text back until stop.
  say("t2");
  synth.deliver(1, 100);
  run();
  say("t3");
  EXPECT_EQ(synth.request_count(), 2u);
  EXPECT_TRUE(tts->snapshot().rendering);
  tts->stop();
  run();
  EXPECT_FALSE(tts->snapshot().rendering);
  // Its late end marker schedules nothing.
  say("t4");
  ASSERT_EQ(synth.request_count(), 3u);
  synth.end(1);
  run();
  EXPECT_EQ(player.scheduled_count(), 1u);
  // ... and does not release the flag of the newer rendering: t5 still waits for t4.
  EXPECT_TRUE(tts->snapshot().rendering);
  say("t5");
  EXPECT_EQ(synth.request_count(), 3u);
  render(2);
  EXPECT_EQ(player.scheduled_count(), 2u);
  EXPECT_EQ(synth.request_count(), 4u);
}

TEST_F(Speech, StopWhileRenderingPlaysNothingAndRestoresAtOnce) {
  say("t1");
  step(120ms);
  synth.deliver(0, 500);
  tts->stop();
  run();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  render(0);
  EXPECT_EQ(player.scheduled_count(), 0u);
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  // A stop while idle reports nothing.
  tts->stop();
  run();
  EXPECT_EQ(states.size(), 2u);
}

// Speech output that goes while the synthesizer is still rendering for it and the player still plays for it
// (the synthesizer and the player outlive it): what they hand back afterwards is dropped.
TEST_F(Speech, BuffersAndPlayedUtterancesAfterItIsGoneAreDropped) {
  say("One. Two.");
  step(120ms);
  render(0);
  ASSERT_EQ(player.scheduled_count(), 1u);
  ASSERT_EQ(synth.request_count(), 2u);  // the second sentence renders while the first plays
  tts.reset();
  synth.deliver(1, 500);
  synth.end(1);
  player.complete(0);
  EXPECT_EQ(player.scheduled_count(), 1u);
}

// A long text is spoken sentence by sentence: the first sentence plays as soon as it is rendered, the next
// renders while it plays, and no more than two wait on the player. Voice and rate stay the text's own.
TEST_F(Speech, ALongTextPlaysFromItsFirstSentenceOn) {
  say("First sentence here. Second one follows! Third? Fourth and last.");
  ASSERT_EQ(synth.request_count(), 1u);
  EXPECT_EQ(synth.requests()[0].text, "First sentence here. ");
  EXPECT_TRUE(said("tts speak 64ch rate=1.08 backlog=0"));
  render(0);
  EXPECT_EQ(player.scheduled_count(), 1u);  // playing before the rest is rendered
  ASSERT_EQ(synth.request_count(), 2u);
  render(1);
  EXPECT_EQ(player.scheduled_count(), 2u);
  EXPECT_EQ(synth.request_count(), 2u);  // two on the player: the third waits for one to play
  EXPECT_EQ(tts->snapshot().pieces_left, 2u);
  finish(0);
  ASSERT_EQ(synth.request_count(), 3u);
  render(2);
  finish(1);
  render(3);
  finish(2);
  finish(3);
  std::vector<std::string> texts;
  for (const auto& u : synth.requests()) {
    texts.push_back(u.text);
    EXPECT_EQ(u.voice, "en-us");
    EXPECT_DOUBLE_EQ(u.rate_factor, 1.08);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"First sentence here. ", "Second one follows! ", "Third? ",
                                             "Fourth and last."}));
  EXPECT_EQ(count_prefix("tts speak "), 1u);
  // Idle once the last piece has played, not between pieces.
  EXPECT_EQ(states, (std::vector<int32_t>{1}));
  step(400ms);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
}

// A stop while a piece renders cancels the synthesizer and drops the pieces still to come; a stop with
// nothing rendering leaves the synthesizer alone.
TEST_F(Speech, AStopCancelsTheRenderingAndTheRestOfTheText) {
  say("One. Two. Three.");
  render(0);
  ASSERT_EQ(synth.request_count(), 2u);
  tts->stop();
  run();
  EXPECT_EQ(synth.cancels(), (std::vector<size_t>{2}));
  EXPECT_EQ(tts->snapshot().pieces_left, 0u);
  render(1);  // what the cancelled rendering still sends is dropped
  EXPECT_EQ(player.scheduled_count(), 1u);
  EXPECT_EQ(synth.request_count(), 2u);
  tts->stop();
  run();
  EXPECT_EQ(synth.cancels().size(), 1u);
  // The next text starts with its own first piece.
  say("Next.");
  ASSERT_EQ(synth.request_count(), 3u);
  EXPECT_EQ(synth.requests()[2].text, "Next.");
}

TEST(SpeechPieces, SentencesAndOverlongRuns) {
  const std::string words = [] {
    std::string w;
    for (int i = 0; i < 60; ++i) w += "word ";
    return w;
  }();  // 300 characters, no sentence end
  const std::string unbroken(300, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"one sentence", "Hello there.", {"Hello there."}},
      {"spaces stay with the sentence before", "A.  B!\tC? D", {"A.  ", "B!\t", "C? ", "D"}},
      {"a dot inside a word does not end it",
       "Version 1.5 is out. v2.0 soon",
       {"Version 1.5 is out. ", "v2.0 soon"}},
      {"an ellipsis ends it", "Well\u2026 maybe", {"Well\u2026 ", "maybe"}},
      {"a line break ends it", "line one\nline two", {"line one\n", "line two"}},
      {"Chinese ends at once",
       "\u4eca\u5929\u3002\u660e\u5929\uff01\u597d",
       {"\u4eca\u5929\u3002", "\u660e\u5929\uff01", "\u597d"}},
      {"overlong: at its last space", words, {words.substr(0, 240), words.substr(240)}},
      {"overlong without a space: at the limit", unbroken, {unbroken.substr(0, 240), unbroken.substr(240)}},
      {"empty", "", {""}},
      {"spaces only", "   ", {"   "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pieces = native::speech_pieces(c.text);
    EXPECT_EQ(pieces, c.pieces);
    std::string joined;
    for (const auto& p : pieces) {
      joined += p;
      EXPECT_LE(vq::unicode::char_count(p), native::MAX_PIECE_CHARS);
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST_F(Speech, AFormatChangeWithPendingUtterancesDropsThemAndTheWaitingTexts) {
  const PcmFormat other{24000, 2, SampleType::Float32};
  say("t1");
  say("t2");
  say("t3");
  render(0);                // pending 1, t2 rendering, t3 waiting
  render(1, 24000, other);  // reconnects at the new format
  EXPECT_EQ(player.connects(), (std::vector<PcmFormat>{platform::SIM_SPEECH_FORMAT, other}));
  EXPECT_TRUE(player.scheduled(0).dropped);
  ASSERT_EQ(player.scheduled_count(), 2u);
  EXPECT_EQ(tts->snapshot().waiting, 0u);
  EXPECT_EQ(tts->snapshot().pending, 1);
  finish(0);  // the old utterance's completion is void
  EXPECT_EQ(count_prefix("tts played"), 0u);
  finish(1);
  EXPECT_TRUE(said("tts played pending=0 queued=0"));
  EXPECT_EQ(synth.request_count(), 2u);
}

TEST_F(Speech, AnEngineThatCannotStartDropsTheUtteranceAndTheNextTextTriesAgain) {
  player.fail_start("Connection refused: no sound server answers on this machine");
  say("t1");
  render(0);
  EXPECT_TRUE(said("tts engine-start FAILED Connection refused: no sound server answ"));
  EXPECT_EQ(player.scheduled_count(), 0u);
  EXPECT_EQ(tts->snapshot().pending, 0);
  step(400ms);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  player.fail_start(std::nullopt);
  say("t2");
  render(1);
  EXPECT_EQ(player.scheduled_count(), 1u);
}

TEST_F(Speech, AStallResetsAndThenEndsSpeakingWhenNothingWaits) {
  say("t1");
  render(0, 22050);  // one second
  step(7s - 1ms);
  EXPECT_EQ(count_prefix("tts stall-reset"), 0u);
  step(1ms);
  EXPECT_TRUE(said("tts stall-reset pending=1"));
  EXPECT_TRUE(player.scheduled(0).dropped);
  step(400ms);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  // A completion that comes after all is void.
  finish(0);
  EXPECT_EQ(count_prefix("tts played"), 0u);
}

TEST_F(Speech, ProgressInTimeMeansNoStall) {
  say("t1");
  say("t2");
  render(0, 22050);
  render(1, 22050);
  step(1s);
  finish(0);
  step(6s + 500ms);  // t1's check passes: something played meanwhile
  EXPECT_EQ(count_prefix("tts stall-reset"), 0u);
}

TEST_F(Speech, TheUserChangingTheVolumeWhileLoweredDisablesLoweringUntilStop) {
  say("t1");
  step(120ms);
  volume.set_level(0.6f);
  render(0);
  finish(0);
  step(600ms);
  EXPECT_TRUE(said("tts duck-disabled (user adjusted volume)"));
  EXPECT_FLOAT_EQ(volume.level(), 0.6f);
  say("t2");
  step(200ms);
  EXPECT_FLOAT_EQ(volume.level(), 0.6f);
  render(1);
  finish(1);
  step(600ms);
  tts->stop();
  run();
  say("t3");
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.27f, 1e-6);
}

TEST_F(Speech, VolumesAboveFullComeBackAndMissingVolumesAreLeftAlone) {
  volume.set_level(1.2f);
  say("t1");
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.54f, 1e-6);
  tts->stop();
  step(120ms);
  EXPECT_NEAR(volume.level(), 1.2f, 1e-6);

  volume.set_has_control(false);
  const size_t writes = volume.writes().size();
  say("t2");
  step(120ms);
  tts->stop();
  step(120ms);
  EXPECT_EQ(volume.writes().size(), writes);
  EXPECT_FALSE(tts->snapshot().pre_duck);
}

TEST_F(Speech, AStopDuringTheLoweringRampRestoresTheUsersVolume) {
  say("t1");
  step(60ms);  // halfway down
  tts->stop();
  step(300ms);
  EXPECT_NEAR(volume.level(), 0.5f, 1e-6);
  EXPECT_EQ(count_prefix("tts duck-disabled"), 0u);
  // Lowering still works afterwards.
  say("t2");
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.225f, 1e-6);
}

TEST_F(Speech, ATextDuringTheRestoreRampComesBackToTheUsersVolume) {
  say("t1");
  step(120ms);
  render(0);
  finish(0);
  step(400ms + 60ms);  // idle, restore ramp halfway up
  EXPECT_GT(volume.level(), 0.3f);
  EXPECT_LT(volume.level(), 0.45f);
  say("t2");
  lowers_from_the_users_volume_and_back(1);
}

// The lowering's reads run on the volume queue: the synthesizer is asked first, and the lowering follows
// only once they are back. Here the main queue runs alone until the test lets the volume queue answer.
TEST_F(Speech, ALoweringStillBeingReadIsCalledOffByAStop) {
  tts->speak("t1");
  tts->queue().run_due();
  EXPECT_EQ(synth.request_count(), 1u);
  EXPECT_FALSE(tts->snapshot().pre_duck);
  tts->stop();
  tts->queue().run_due();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  // The read comes back after the stop: nothing is lowered, and nothing stays lowered.
  step(300ms);
  EXPECT_TRUE(volume.writes().empty());
  EXPECT_FLOAT_EQ(volume.level(), 0.5f);
  say("t2");
  step(120ms);
  EXPECT_NEAR(volume.level(), 0.225f, 1e-6);
}

TEST_F(Speech, ARestoreStepWrittenAfterTheLoweringsReadIsWhereTheLoweringStarts) {
  say("t1");
  step(120ms);
  render(0);
  finish(0);
  step(400ms + 90ms);  // idle, three of the four restore steps written
  EXPECT_NEAR(volume.level(), 0.43125f, 1e-6);
  tts->speak("t2");
  tts->queue().run_due();
  clock.advance(30ms);
  tts->volume_queue().run_due();  // reads 0.43125
  tts->queue().run_due();         // the last restore step (0.5), then the lowering
  lowers_from_the_users_volume_and_back(1);
  EXPECT_EQ(count_prefix("tts duck-disabled"), 0u);
}

TEST_F(Speech, VoiceFollowsTheLanguageThenTheScript) {
  struct Case {
    std::string text;
    std::optional<std::string> language;
    std::optional<std::string> voice;
  };
  const std::vector<Case> cases = {
      {"こんにちは", "ja", "ja"},       {"你好世界", std::nullopt, "cmn"},  // no language: Han → zh-CN
      {"你好世界", "xx", "cmn"},                                            // a language without a voice
      {"你好", "zh-Hant", "cmn"},                                           // zh-TW
      {"hello", std::nullopt, "en-us"},
  };
  synth.set_voices({{"zh-CN", "cmn"}, {"zh-TW", "cmn"}, {"en-US", "en-us"}, {"ja-JP", "ja"}});
  for (size_t i = 0; i < cases.size(); ++i) {
    language.set_answer(cases[i].text, cases[i].language);
    language.set_default(std::nullopt);
    say(cases[i].text);
    ASSERT_EQ(synth.request_count(), i + 1);
    EXPECT_EQ(synth.requests()[i].voice, cases[i].voice) << cases[i].text;
    render(i);
    finish(i);
  }
  // No voice at all: the synthesizer's default.
  synth.set_voices({});
  say("hello");
  EXPECT_EQ(synth.requests().back().voice, std::nullopt);
}

TEST(SpeechNames, Bcp47Tags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"en", "en-US"}, {"ja", "ja-JP"},
      {"ko", "ko-KR"}, {"fr", "fr-FR"},      {"de", "de-DE"},      {"es", "es-ES"}, {"pt-BR", "pt-BR"}};
  for (const auto& [code, tag] : cases) EXPECT_EQ(native::bcp47(code), tag) << code;
  EXPECT_EQ(platform::espeak_voice_for("zh-CN"), "cmn");
  EXPECT_EQ(platform::espeak_voice_for("zh-TW"), "cmn");
  EXPECT_EQ(platform::espeak_voice_for("en-US"), "en-us");
  EXPECT_EQ(platform::espeak_voice_for("ja-JP"), "ja");
  EXPECT_EQ(platform::espeak_voice_for("pt-BR"), std::nullopt);
}

TEST(SpeechNames, LinuxLanguageByScript) {
  auto r = platform::make_linux_language_recognizer();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"こんにちは、元気ですか", "ja"}, {"안녕하세요", "ko"},     {"今天天气很好", "zh"},
      {"The weather is fine", "en"},    {"123 !!", std::nullopt}, {"Привет мир", std::nullopt}};
  for (const auto& [text, lang] : cases) EXPECT_EQ(r->dominant_language(text), lang) << text;
}

TEST(SpeechRoles, RateAndChainLimits) {
  EXPECT_EQ(platform::words_per_minute(1.0), 175);
  EXPECT_EQ(platform::words_per_minute(1.08), 189);
  EXPECT_EQ(platform::words_per_minute(0.1), 80);
  EXPECT_EQ(platform::words_per_minute(10.0), 450);
  EXPECT_EQ(platform::words_per_minute(std::nan("")), 175);

  // Quiet speech is raised by 10 dB; loud or broken samples never pass full scale.
  platform::ChainLimiter quiet;
  std::vector<float> q(64, 0.1f);
  quiet.process(q, 1);
  EXPECT_NEAR(q.back(), 0.316228f, 1e-5);
  platform::ChainLimiter loud;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> s(48000);
  for (auto& x : s) x = d(rng);
  s[10] = 1.0f;
  s[11] = std::nanf("");
  s[12] = -std::numeric_limits<float>::infinity();
  loud.process(s, 2);
  for (float x : s) ASSERT_LE(std::fabs(x), platform::LIMITER_CEILING + 1e-6f);
}

TEST(SpeechBridge, SpeakChecksItsArgumentsAndRepairsUtf8) {
  runtime::ManualClock clock;
  platform::SimSynthesizer synth;
  platform::SimSpeechPlayer player;
  platform::SimOutputVolume volume;
  platform::SimLanguageRecognizer language;
  std::vector<int32_t> states;
  native::set_shared_interpret_for_tests(std::make_unique<native::PlInterpret>(
      native::InterpretRoles{synth, player, volume, language}, clock,
      native::InterpretSinks{{}, [&](int32_t s) { states.push_back(s); }}));
  auto& q = native::PlInterpret::shared()->queue();
  const uint8_t text[] = {'a', 'b', 0xE3, 0x81};  // ends inside a three-byte sequence
  pl_tts_speak(nullptr, 4);
  pl_tts_speak(text, 0);
  pl_tts_speak(text, -1);
  EXPECT_EQ(q.pending(), 0u);
  pl_tts_speak(text, 4);
  q.run_due();
  ASSERT_EQ(synth.request_count(), 1u);
  EXPECT_EQ(synth.requests()[0].text, "ab\uFFFD");
  EXPECT_EQ(states, (std::vector<int32_t>{1}));
  pl_tts_stop();
  q.run_due();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  native::set_shared_interpret_for_tests(nullptr);
}

TEST(SpeechBridge, RepairReplacesEachInvalidSequenceOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "ok"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // 你好
      {"a\xE3\x81", "a\uFFFD"},                                  // cut short: one
      {"a\xF0\x9F\x98", "a\uFFFD"},
      {"\xE3\x81x", "\uFFFDx"},
      {"\x80\x80", "\uFFFD\uFFFD"},                      // stray continuations: one each
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(native::repaired_utf8(in), want) << in;
}

}  // namespace
