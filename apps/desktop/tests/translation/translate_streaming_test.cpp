// The streaming recognition thread on the manual clock with a scripted recognizer stream: 60 ms batches of
// 48 kHz audio (silence at 0.001, voice at 0.05) are appended to the capture buffer and one pass of the
// thread runs per batch. The passes it starts are recorded (retire, finalize) or run inline (partial
// translations); the rows go through the real ordered emission to a recording emitter.
#include "translation/translate/streaming.hpp"
#include "translation/translate/streaming_testing.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "test_support.hpp"
#include "translate_session_state.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/records.hpp"
#include "translation/translate/store.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr uint32_t RATE = 48000;
constexpr size_t BATCH = RATE * 60 / 1000;
constexpr float QUIET = 0.001f;
constexpr float VOICE = 0.05f;

// What the scripted stream answers; the test sets `text` before each batch.
struct Script {
  std::mutex mu;
  std::string text;
  std::string final_text;
  int renews = 0;
  size_t fed = 0;  // 16 kHz samples fed, in all
};

class ScriptedStream final : public RecognizerStream {
 public:
  explicit ScriptedStream(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::string feed(std::span<const int16_t> pcm) override {
    std::lock_guard lock(script_->mu);
    script_->fed += pcm.size();
    return script_->text;
  }
  void renew(std::string_view) override {
    std::lock_guard lock(script_->mu);
    ++script_->renews;
  }
  std::string finalize() override {
    std::lock_guard lock(script_->mu);
    return script_->final_text;
  }
  bool cased() const override { return true; }

 private:
  std::shared_ptr<Script> script_;
};

struct Retired {
  size_t pcm = 0;
  std::string previous;
  std::string retire_text;  // the row's retire text when the pass was started
};

class World : public testing_support::TranslateWorld {
 public:
  explicit World(local_stt::Engine engine = local_stt::Engine::Nemotron, bool open_fails = false) {
    PAUSED_BY_DICTATION = false;

    start.app = app.handle();
    start.samples = samples;
    start.sample_rate = RATE;
    start.engine = engine;
    start.language_pair = "zh-en";
    start.model = "local";
    start.voice_threshold = 0.002f;
    start.stop = stop;
    start.capture_ended = capture_ended;

    env.clock = &clock;
    env.open = [this, open_fails](const app::AppHandle*, local_stt::Engine,
                                  std::string_view) -> vq::Result<std::unique_ptr<RecognizerStream>> {
      if (open_fails) return vq::fail("no model");
      return std::unique_ptr<RecognizerStream>(std::make_unique<ScriptedStream>(script));
    };
    env.punctuate = [this](const app::AppHandle*, std::string_view text) -> std::optional<std::string> {
      std::lock_guard lock(mu);
      punctuated.emplace_back(text);
      return std::string(text) + " ok";
    };
    env.role = [](settings::SttProvider p, std::span<const local_stt::Engine>) { return p; };
    env.retire = [this](const app::AppHandle*, std::shared_ptr<ConfirmCtx> ctx, std::vector<int16_t> pcm,
                        std::string previous, std::string) {
      std::lock_guard lock(mu);
      retires.push_back({pcm.size(), previous, ctx->retiring_tail()});
    };
    env.finalize = [this](FinalizeJob job) {
      std::lock_guard lock(mu);
      finals.push_back(std::move(job));
    };
    env.dbg = [this](std::string_view line) { note(line); };
    env.diag = [this](std::string_view line) {
      std::lock_guard lock(mu);
      diag_lines.emplace_back(line);
    };
    env.passes = passes();
  }
  ~World() {
    PAUSED_BY_DICTATION = false;
    FINALIZING_TRANSLATIONS = 0;
  }

  PassEnv passes() {
    PassEnv e;
    e.clock = &clock;
    e.spawn = [](std::function<void()> job) { job(); };
    e.gate = gate.get();
    e.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> {
      return vq::fail("not decoded here");
    };
    e.polish = [](std::string_view text) {
      agent::RewriteResult r;
      r.text = std::string(text);
      r.outcome = agent::RewriteOutcome::Success;
      return r;
    };
    e.translation.translate_text_streaming = [this](std::string_view text, std::string_view,
                                                    OnPartial) -> vq::Result<Translated> {
      std::lock_guard lock(mu);
      translations.emplace_back(text);
      return Translated{"T(" + std::string(text) + ")", "fake"};
    };
    e.translation.translate_text = [](std::string_view text, std::string_view) -> vq::Result<Translated> {
      return Translated{std::string(text), "fake"};
    };
    e.skip_same_language = [this] { return skip_same_language; };
    e.dbg = [](std::string_view) {};
    return e;
  }

  StreamingThread& thread() {
    if (!thread_) {
      thread_.emplace(start, env);
      EXPECT_TRUE(thread_->open());
    }
    return *thread_;
  }

  // One 60 ms batch at a constant level with the stream's text for it, then one pass.
  StreamingThread::Pass batch(float level, std::string text = "") {
    StreamingThread& t = thread();
    clock.advance(60ms);
    {
      std::lock_guard lock(script->mu);
      script->text = std::move(text);
    }
    {
      std::lock_guard lock(samples->mutex);
      samples->data.insert(samples->data.end(), BATCH, level);
    }
    return t.pass();
  }
  void batches(int n, float level, const std::string& text = "") {
    for (int i = 0; i < n; ++i) batch(level, text);
  }

  // "status|id|source" of every update but the partial translations.
  Strings updates() const {
    Strings out;
    for (const auto& p : rows_sent()) {
      out.push_back(p["status"].get<std::string>() + "|" + std::to_string(p["id"].get<uint64_t>()) + "|" +
                    p["source"].get<std::string>());
    }
    return out;
  }
  std::vector<vq::json::Value> rows_sent() const {
    std::vector<vq::json::Value> out;
    for (auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT))
      if (p["status"].get<std::string>() != "partial") out.push_back(p);
    return out;
  }

  std::vector<std::function<void()>> parked_decodes;
  std::shared_ptr<DecodeGate> gate =
      DecodeGate::make([this](std::function<void()> job) { parked_decodes.push_back(std::move(job)); });
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<audio::SampleBuffer> samples = std::make_shared<audio::SampleBuffer>();
  Flag stop = std::make_shared<std::atomic<bool>>(false);
  Flag capture_ended = std::make_shared<std::atomic<bool>>(false);
  bool skip_same_language = false;
  StreamingStart start;
  StreamingEnv env;
  std::mutex mu;
  Strings punctuated;
  Strings translations;
  Strings diag_lines;
  std::vector<Retired> retires;
  std::vector<FinalizeJob> finals;

 private:
  std::optional<StreamingThread> thread_;
};

// ---- voice measure ------------------------------------------------------------------------------------

TEST(StreamingVoiceTest, CountsVoiceOnlyAboveTheFloorAndAdaptsTheFloorOnlyOnSilence) {
  struct Case {
    const char* name;
    std::vector<float> levels;
    size_t voiced;
    size_t trailing;
    float floor;
  };
  const std::vector<Case> cases = {
      {"the first batch is never voice", {VOICE}, 0, BATCH, VOICE},
      // 0.0001 pulls the floor to its minimum 0.0005: the threshold is the setting, 0.002.
      {"a level equal to the threshold is silence", {0.0001f, 0.002f}, 0, 2 * BATCH, 0.0005f * 1.002f},
      {"just above the threshold is voice", {0.0001f, 0.00201f}, BATCH, 0, 0.0005f},
      {"voice resets the trailing silence and leaves the floor",
       {QUIET, QUIET, VOICE},
       BATCH,
       0,
       QUIET * 1.002f},
      // The first quiet batch after voice creeps the floor up, the second pulls it back down to its level.
      {"silence after voice grows from zero",
       {QUIET, VOICE, VOICE, QUIET, QUIET},
       2 * BATCH,
       2 * BATCH,
       QUIET},
      // Three times the floor rules once it is above the setting.
      {"under three times a raised floor is silence", {0.001f, 0.0029f}, 0, 2 * BATCH, 0.001f * 1.002f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (float level : c.levels) w.batch(level);
    EXPECT_EQ(w.thread().voiced_samples(), c.voiced);
    EXPECT_EQ(StreamingThreadTesting::trailing_silence_for_tests(w.thread()), c.trailing);
    EXPECT_FLOAT_EQ(w.thread().noise_floor(), c.floor);
  }
}

TEST(StreamingVoiceTest, SegmentStartFollowsTheFirstVoiceAndMeaningfulText) {
  World w;
  w.batch(QUIET);
  w.batch(QUIET);
  const uint64_t before_voice = w.epoch_ms();
  EXPECT_EQ(w.thread().segment_start_ms(), before_voice);
  w.batch(VOICE, "a");  // voice, but text without meaning
  EXPECT_EQ(w.thread().segment_start_ms(), w.epoch_ms());
  const uint64_t spoken = w.epoch_ms();
  w.batch(VOICE, "hello there");
  w.batch(VOICE, "hello there again");
  EXPECT_EQ(w.thread().segment_start_ms(), spoken);
}

TEST(StreamingVoiceTest, SegmentAudioIsCappedBeforeAndAfterTheFirstVoice) {
  World w;
  w.batches(20, QUIET);  // 1.2 s of silence
  {
    std::lock_guard lock(w.thread().row()->samples->mutex);
    EXPECT_EQ(w.thread().row()->samples->data.size(), RATE / 2);
  }
  w.batches(350, VOICE, "a");  // 21 s of voice
  std::lock_guard lock(w.thread().row()->samples->mutex);
  EXPECT_EQ(w.thread().row()->samples->data.size(), RATE * 20);
}

// A session's silence is not decoded: a stream that has heard nothing is fed nothing until the first voice,
// which comes with the quarter second before it. Once the stream has heard something it hears everything,
// the trailing silence included, until the segment closes and a new stream starts quiet again.
TEST(StreamingVoiceTest, AStreamThatHasHeardNothingIsFedNoSilence) {
  World w;
  auto fed = [&] {
    std::lock_guard lock(w.script->mu);
    return w.script->fed;
  };
  w.batches(20, QUIET);
  EXPECT_EQ(fed(), 0U);
  w.batch(VOICE, "hello");
  const size_t onset = (RATE / 4 + BATCH) / 3;  // at 16 kHz; the resampler may still hold a few
  EXPECT_LE(fed(), onset);
  EXPECT_GE(fed(), onset - 64);
  w.batches(10, VOICE, "hello there");
  const size_t spoken = fed();
  w.batch(QUIET, "hello there");
  EXPECT_GT(fed(), spoken);
  w.batches(40, QUIET, "hello there");  // the pause closes the segment
  ASSERT_EQ(w.finals.size(), 1U);
  w.batch(QUIET);  // the new stream's first answer: it has heard nothing
  const size_t closed = fed();
  w.batches(20, QUIET);
  EXPECT_EQ(fed(), closed);
}

// ---- display text -------------------------------------------------------------------------------------

TEST(StreamingTextTest, PunctuatesChangedTextAtMostEvery300ms) {
  struct Step {
    runtime::Duration wait;  // before the batch, on top of its 60 ms
    const char* raw;
    const char* shown;  // the row's source, or "" when no row goes out
  };
  struct Case {
    const char* name;
    local_stt::Engine engine;
    std::vector<Step> steps;
    Strings punctuated;
  };
  const std::vector<Case> cases = {
      {"zipformer",
       local_stt::Engine::Zipformer,
       {
           {0ms, "hello there", "hello there"},                   // 120 ms after the start: too soon
           {300ms, "hello there", "hello there ok"},              // changed since the last run (empty)
           {0ms, "hello there", "hello there ok"},                // unchanged: the cache alone
           {0ms, "hello there friend", "hello there ok friend"},  // grown, too soon: cache + new words
           {300ms, "hello there friend", "hello there friend ok"},
           {0ms, "bye now", "hello there friend ok"},  // not grown, too soon: the cache alone
           {300ms, "bye now", "bye now ok"},
       },
       {"hello there", "hello there friend", "bye now"}},
      {"nemotron shows the raw text",
       local_stt::Engine::Nemotron,
       {{300ms, "hello there", "hello there"}, {300ms, "hello there friend", "hello there friend"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.engine);
    w.batch(QUIET);
    Strings want;
    for (const auto& s : c.steps) {
      w.clock.advance(s.wait);
      w.batch(VOICE, s.raw);
      if (*s.shown)
        want.push_back(std::string("partial-source|") + std::to_string(w.thread().segment_id()) + "|" +
                       s.shown);
    }
    // A row equal to the last is not sent again.
    Strings got = w.updates();
    Strings dedup;
    for (const auto& u : want)
      if (dedup.empty() || dedup.back() != u) dedup.push_back(u);
    EXPECT_EQ(got, dedup);
    EXPECT_EQ(w.punctuated, c.punctuated);
  }
}

// ---- rows ---------------------------------------------------------------------------------------------

TEST(StreamingRowTest, RowsGoOutAgainOnlyWhenTheyChangeOrAreRefreshed) {
  World w;
  w.batch(QUIET);
  w.batch(VOICE, "hello there");
  w.batch(VOICE, "hello there");  // unchanged: nothing
  EXPECT_EQ(w.updates().size(), 1u);
  w.thread().row()->rows_changed.store(true);  // a confirm pass changed the row
  w.batch(VOICE, "hello there");
  EXPECT_EQ(w.updates().size(), 2u);
  EXPECT_FALSE(w.thread().row()->rows_changed.load());
  // The same row text with a committed prefix: its committed length changed.
  w.thread().row()->confirmed_source.set("hello");
  w.thread().row()->locked_cores.store(5);
  w.batch(VOICE, "hello there");
  const auto payloads = w.rows_sent();
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[2]["source"].get<std::string>(), "hello there");
  EXPECT_EQ(payloads[2]["committedSource"].get<std::string>(), "hello");
  w.batch(VOICE, "hello there");
  EXPECT_EQ(w.updates().size(), 3u);
}

TEST(StreamingRowTest, SpeechInTheSecondLanguageIsNotTranslatedWhenSkippingIsOn) {
  struct Case {
    const char* name;
    bool skip;
    bool no_translation;
    size_t translations;
  };
  const std::vector<Case> cases = {
      {"skip on", true, true, 0},
      {"skip off", false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.skip_same_language = c.skip;
    w.batch(QUIET);
    w.batch(VOICE, "hello there");
    const auto payloads = w.rows_sent();
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads[0]["noTranslation"].get<bool>(), c.no_translation);
    EXPECT_EQ(w.translations.size(), c.translations);
  }
}

TEST(StreamingRowTest, PartialTranslationsNeedThreeMoreCharactersAndNoFinalTranslation) {
  World w;
  w.batch(QUIET);
  w.batch(VOICE, "hello");     // 5 characters
  w.batch(VOICE, "hello a");   // 7: fewer than 5 + 3
  w.batch(VOICE, "hello ab");  // 8
  EXPECT_EQ(w.translations, (Strings{"hello", "hello ab"}));
  FINALIZING_TRANSLATIONS = 1;
  w.batch(VOICE, "hello abcdef");
  EXPECT_EQ(w.translations.size(), 2u);
  FINALIZING_TRANSLATIONS = 0;
  w.batch(VOICE, "hello abcdefg");
  EXPECT_EQ(w.translations.back(), "hello abcdefg");
}

TEST(StreamingRowTest, PartialTranslationGrowthCountsCharactersNotBytes) {
  World w;
  w.batch(QUIET);
  w.batch(VOICE, "你好吗");        // 3 characters, 9 bytes
  w.batch(VOICE, "你好吗们");      // one character (3 bytes) more
  w.batch(VOICE, "你好吗们他们");  // three more
  EXPECT_EQ(w.translations, (Strings{"你好吗", "你好吗们他们"}));
}

// ---- segment close ------------------------------------------------------------------------------------

struct CloseCase {
  const char* name;
  std::function<void(World&)> script;
  Strings retires;  // reasons in the debug lines, in order
  size_t finals;    // finalize tasks started
  size_t discards;  // "discarded" updates
};

TEST(StreamingCloseTest, RetiresAndFinalizesAsTheSegmenterAndTheAgeSay) {
  const std::vector<CloseCase> cases = {
      {"a retire decision with 0.24 s of voice closes nothing",
       [](World& w) {
         w.thread().segmenter().segmenter.max_segment = 1s;
         w.batch(QUIET);
         w.batches(4, VOICE, "hello there");
         w.batches(20, QUIET, "hello there");
       },
       {},
       0,
       0},
      {"a retire decision with 0.3 s of voice retires",
       [](World& w) {
         w.thread().segmenter().segmenter.max_segment = 1s;
         w.batch(QUIET);
         w.batches(5, VOICE, "hello there");
         w.batches(20, QUIET, "hello there");
       },
       {"Pause"},
       0,
       0},
      {"a length decision retires, once while it runs",
       [](World& w) {
         w.thread().segmenter().segmenter.max_segment = 1s;
         w.batch(QUIET);
         w.batches(30, VOICE, "hello there");
       },
       {"Length"},
       0,
       0},
      {"a clause at 12.5 s and 350 ms of pause retires",
       [](World& w) {
         w.batch(QUIET);
         w.batches(208, VOICE, "we go on and on,");
         w.batches(6, QUIET, "we go on and on,");
       },
       {"Pause"},
       0,
       0},
      {"no decision at 13 s finalizes",
       [](World& w) {
         w.batch(QUIET);
         w.batches(216, VOICE, "we go on and on");  // 12.96 s
         EXPECT_TRUE(w.finals.empty());
         w.batch(VOICE, "we go on and on");
       },
       {},
       1,
       0},
      {"no finalize at 13 s while a retire runs",
       [](World& w) {
         w.batch(QUIET);
         w.thread().row()->retire.in_flight.store(true);
         w.batches(230, VOICE, "we go on and on");
         w.thread().row()->retire.in_flight.store(false);
         w.batch(VOICE, "we go on and on");
       },
       {},
       1,
       0},
      {"a sentence and 0.9 s of pause finalizes",
       [](World& w) {
         w.batch(QUIET);
         w.batches(30, VOICE, "Done.");
         w.batches(14, QUIET, "Done.");  // 0.84 s
         EXPECT_TRUE(w.finals.empty());
         w.batch(QUIET, "Done.");
       },
       {},
       1,
       0},
      {"voice without meaningful text is rescued",
       [](World& w) {
         w.batch(QUIET);
         w.batches(20, VOICE, "a");
         w.batches(26, QUIET, "a");  // 1.56 s of pause
       },
       {},
       1,
       0},
      {"neither text nor voice is discarded",
       [](World& w) {
         w.batch(QUIET);
         w.batches(20, 0.005f, "a");  // above the threshold, below speech level
         w.batches(26, QUIET, "a");
       },
       {},
       0,
       1},
      {"a dictation pause discards a segment with text",
       [](World& w) {
         w.batch(QUIET);
         w.batches(30, VOICE, "Done.");
         PAUSED_BY_DICTATION = true;
         w.batches(15, QUIET, "Done.");
       },
       {},
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const uint64_t first = w.thread().segment_id();
    c.script(w);
    Strings reasons;
    for (const auto& line : w.dbg_with("RETIRE start pcm="))
      reasons.push_back(line.substr(line.find("reason=") + 7));
    EXPECT_EQ(reasons, c.retires);
    EXPECT_EQ(w.finals.size(), c.finals);
    size_t discards = 0;
    for (const auto& u : w.updates())
      if (u == "discarded|" + std::to_string(first) + "|") ++discards;
    EXPECT_EQ(discards, c.discards);
    // A closed segment opens the next one with a new id and a fresh stream.
    const bool closed = c.finals + c.discards > 0;
    EXPECT_EQ(w.thread().segment_id() != first, closed);
    EXPECT_EQ(w.thread().row()->segment(), w.thread().segment_id());
    EXPECT_EQ(w.script->renews, static_cast<int>(c.retires.size() + (closed ? 1 : 0)));
  }
}

TEST(StreamingCloseTest, FinalizeTasksCarryTheTextOrRescueTheAudio) {
  {
    SCOPED_TRACE("meaningful text");
    World w;
    const uint64_t id = w.thread().segment_id();
    w.batch(QUIET);
    w.batches(30, VOICE, "Done.");
    w.batches(15, QUIET, "Done.");
    ASSERT_EQ(w.finals.size(), 1u);
    const FinalizeJob& job = w.finals[0];
    EXPECT_EQ(job.segment_id, id);
    EXPECT_EQ(job.latest_text, std::optional<std::string>("Done."));
    EXPECT_TRUE(job.commit && job.commit->state.source.empty());
    // 1.8 s of voice and 250 ms of the 0.9 s of trailing silence, at 16 kHz (plus the first quiet batch).
    EXPECT_EQ(job.audio.size(), (BATCH + 30 * BATCH + RATE / 4) / 3);
    EXPECT_TRUE(w.dbg_with("RESCUE-FINALIZE").empty());
    EXPECT_EQ(w.thread().previous_text(), "Done.");
  }
  {
    SCOPED_TRACE("rescue");
    World w;
    const uint64_t id = w.thread().segment_id();
    w.batch(QUIET);
    w.batches(20, VOICE, "a");
    w.batches(26, QUIET, "a");
    ASSERT_EQ(w.finals.size(), 1u);
    EXPECT_EQ(w.finals[0].latest_text, std::nullopt);
    const std::string pcm = std::to_string(w.finals[0].audio.size());
    EXPECT_EQ(w.dbg_with("RESCUE-FINALIZE"),
              (Strings{"RESCUE-FINALIZE id=" + std::to_string(id) + " pcm=" + pcm}));
    EXPECT_EQ(w.thread().previous_text(), "");
  }
}

TEST(StreamingCloseTest, AfterARetireRowsKeepTheirIdAndStartWithTheRetireText) {
  World w;
  const uint64_t id = w.thread().segment_id();
  w.batch(QUIET);
  w.batches(208, VOICE, "we go on and on,");
  w.batches(6, QUIET, "we go on and on,");
  ASSERT_EQ(w.retires.size(), 1u);
  EXPECT_EQ(w.retires[0].retire_text, "we go on and on,");
  EXPECT_EQ(w.retires[0].previous, "");
  EXPECT_EQ(w.thread().previous_text(), "we go on and on,");
  w.emitter->clear();
  w.batch(VOICE, "and more");
  const Strings rows = w.updates();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "partial-source|" + std::to_string(id) + "|we go on and on, and more");
}

TEST(StreamingCloseTest, TheEndFinalizesOnlyMeaningfulTextOutsideADictation) {
  struct Case {
    const char* name;
    const char* last;
    bool dictation;
    bool finalized;
  };
  const std::vector<Case> cases = {
      {"meaningful", "see you", false, true},
      {"not meaningful", "a", false, false},
      {"during a dictation", "see you", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const uint64_t id = w.thread().segment_id();
    w.batch(QUIET);
    w.batches(5, VOICE, "see");
    w.script->final_text = c.last;
    PAUSED_BY_DICTATION = c.dictation;
    w.capture_ended->store(true);
    EXPECT_EQ(w.thread().pass(), StreamingThread::Pass::Ended);
    w.thread().close();
    EXPECT_TRUE(w.thread().row()->is_closed());
    ASSERT_EQ(w.finals.size(), c.finalized ? 1u : 0u);
    if (c.finalized) {
      EXPECT_EQ(w.finals[0].latest_text, std::optional<std::string>(c.last));
      EXPECT_EQ(w.finals[0].segment_id, id);
    }
    const Strings u = w.updates();
    EXPECT_EQ(!u.empty() && u.back() == "discarded|" + std::to_string(id) + "|", !c.finalized);
  }
}

// ---- the thread ---------------------------------------------------------------------------------------

// Waits (real time, bounded) until the thread is parked on a deadline after now.
bool parked_ahead(runtime::ManualClock& clock) {
  for (int i = 0; i < 100000; ++i) {
    if (!clock.wait_parked(1, 2s)) return false;
    const auto next = clock.next_deadline();
    if (next && *next > clock.now()) return true;
    std::this_thread::yield();
  }
  return false;
}

// The thread of a world, ended and joined however the test leaves.
class Running {
 public:
  explicit Running(World& w) : w_(w), t_([&w] { run_streaming_thread(w.start, w.env); }) {}
  ~Running() { join(); }
  void join() {
    if (!t_.joinable()) return;
    w_.capture_ended->store(true);
    w_.clock.advance(1h);
    t_.join();
  }

 private:
  World& w_;
  std::thread t_;
};

TEST(StreamingThreadTest, AStreamThatCannotOpenReportsOnceAndKeepsTheBufferEmpty) {
  World w(local_stt::Engine::Zipformer, /*open_fails=*/true);
  Running t(w);
  ASSERT_TRUE(parked_ahead(w.clock));
  for (int i = 0; i < 50; ++i) {
    {
      std::lock_guard lock(w.samples->mutex);
      w.samples->data.insert(w.samples->data.end(), BATCH, VOICE);
    }
    w.clock.advance(60ms);
    ASSERT_TRUE(parked_ahead(w.clock));
    std::lock_guard lock(w.samples->mutex);
    ASSERT_TRUE(w.samples->data.empty()) << "after batch " << i;
  }
  t.join();
  EXPECT_EQ(w.emitter->texts(TRANSLATE_ERROR_EVENT), (Strings{"translationSpeechFailed"}));
  EXPECT_EQ(w.diag_lines, (Strings{"[translate] endpoint stream start failed: no model"}));
  EXPECT_TRUE(w.updates().empty());
}

TEST(StreamingThreadTest, RunsAPassEvery60msAndClosesAtTheEnd) {
  World w;
  w.script->final_text = "see you";
  Running t(w);
  ASSERT_TRUE(parked_ahead(w.clock));
  {
    std::lock_guard lock(w.script->mu);
    w.script->text = "see you";
  }
  // Audio that arrives waits for the next pass, 60 ms after the last.
  {
    std::lock_guard lock(w.samples->mutex);
    w.samples->data.assign(BATCH, QUIET);
  }
  w.clock.advance(59ms);
  ASSERT_TRUE(parked_ahead(w.clock));
  {
    std::lock_guard lock(w.samples->mutex);
    EXPECT_EQ(w.samples->data.size(), BATCH);
  }
  w.clock.advance(1ms);
  ASSERT_TRUE(parked_ahead(w.clock));
  {
    std::lock_guard lock(w.samples->mutex);
    EXPECT_TRUE(w.samples->data.empty());
  }
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(w.samples->mutex);
      w.samples->data.insert(w.samples->data.end(), BATCH, i == 0 ? QUIET : VOICE);
    }
    w.clock.advance(60ms);
    ASSERT_TRUE(parked_ahead(w.clock));
  }
  t.join();
  EXPECT_FALSE(w.updates().empty());
  EXPECT_EQ(w.finals.size(), 1u);
}

}  // namespace
}  // namespace translate
