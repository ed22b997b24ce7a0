// The live-translation session loop and what runs beside it, on the simulated audio sources and the manual
// clock: the silence watcher's rules and the adaptive noise floor, the three side threads, the speech test
// of captured audio, the rolling latency, the chunked recognition task with a scripted transcriber, and the
// loop itself (capture choice and fallback, pauses, the discard on a dictation, the session's stop). Every
// thread and task of a world is counted, so a step of the clock is taken only once all of them wait on it.
#include "translation/translate/loop.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "hand_fed_mic.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"
#include "translate_session_state.hpp"
#include "translation/translate/chunk.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/session_seams.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/watchers.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using Strings = std::vector<std::string>;

float amplitude_now() { return std::bit_cast<float>(dictation_pipeline::CURRENT_AMPLITUDE.load()); }

// ---- the silence watcher's rules ----------------------------------------------------------------------

// Runs the rules over runs of (level, steps) of 30 ms; answers the time since the start at which the
// segment closed, or nothing.
std::optional<runtime::Duration> close_time(const std::vector<std::pair<float, int>>& runs, bool sentence_end,
                                            float threshold = 0.002f) {
  const runtime::TimePoint start{};
  SegmentSilence rules(VAD_STEP, start);
  runtime::Duration t{0};
  for (const auto& [level, steps] : runs) {
    for (int i = 0; i < steps; ++i) {
      t += VAD_STEP;
      if (rules.step(level, sentence_end, threshold, start + t)) return t;
    }
  }
  return std::nullopt;
}

TEST(SegmentSilenceTest, ClosesAfterTheTrailingSilenceThatTheVoiceEarns) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> runs;  // the first step is never voice: a quiet one leads
    bool sentence_end;
    std::optional<runtime::Duration> want;
  };
  const float voice = 0.05f;
  const float quiet = 0.0f;
  const std::vector<Case> cases = {
      // 1 quiet + 40 voiced steps (1.2 s): silence from 1.26 s, closed at the first step ≥ 0.28 s later.
      {"sentence end after 1.2 s of voice", {{quiet, 1}, {voice, 40}, {quiet, 100}}, true, 1560ms},
      // 30 voiced steps (0.9 s): the sentence end has no effect, 1.9 s of silence.
      {"sentence end after 0.9 s of voice", {{quiet, 1}, {voice, 30}, {quiet, 100}}, true, 960ms + 1920ms},
      {"no sentence end after 1.2 s", {{quiet, 1}, {voice, 40}, {quiet, 100}}, false, 1260ms + 1920ms},
      // 1.5 s of voice earns 1.0 s; 5 s earns 0.5 s; 8 s earns 0.3 s.
      {"1.5 s of voice", {{quiet, 1}, {voice, 50}, {quiet, 100}}, false, 1560ms + 1020ms},
      {"5 s of voice", {{quiet, 1}, {voice, 167}, {quiet, 100}}, false, 5070ms + 510ms},
      {"8 s of voice", {{quiet, 1}, {voice, 267}, {quiet, 100}}, false, 8070ms + 300ms},
      // A voice step in the silence starts the count again.
      {"a voiced step breaks the silence",
       {{quiet, 1}, {voice, 40}, {quiet, 30}, {voice, 1}, {quiet, 100}},
       false,
       1260ms + 900ms + 30ms + 1920ms},
      // Steady voice, or a level that never leaves the threshold, or silence alone: the 13 s cap.
      {"steady voice", {{quiet, 1}, {voice, 600}}, true, 13020ms},
      {"silence alone", {{quiet, 600}}, true, 13020ms},
      {"a level equal to the threshold is silence", {{quiet, 1}, {0.002f, 600}}, false, 13020ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(close_time(c.runs, c.sentence_end), c.want);
  }
  // Just above the threshold is voice: the segment then closes on its trailing silence.
  EXPECT_EQ(close_time({{0.0f, 1}, {0.00201f, 40}, {0.0f, 100}}, true), 1560ms);
}

TEST(SegmentSilenceTest, TheLengthCapIsStrictlyAboveThirteenSeconds) {
  const runtime::TimePoint start{};
  SegmentSilence rules(13s, start);
  EXPECT_FALSE(rules.step(0.0f, false, 0.002f, start + 13s));
  EXPECT_TRUE(rules.step(0.0f, false, 0.002f, start + 13s + 1ns));
}

TEST(SegmentSilenceTest, TrailingLimitsByVoicedTime) {
  struct Case {
    runtime::Duration voiced;
    bool sentence_end;
    runtime::Duration want;
  };
  const std::vector<Case> cases = {
      {1499ms, false, 1900ms}, {1500ms, false, 1000ms}, {4999ms, false, 1000ms},
      {5s, false, 500ms},      {7999ms, false, 500ms},  {8s, false, 300ms},
      {999ms, true, 1900ms},   {1s, true, 280ms},       {9s, true, 280ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.voiced.count()) + (c.sentence_end ? " sentence end" : ""));
    EXPECT_EQ(SegmentSilence::trailing_limit(c.voiced, c.sentence_end), c.want);
  }
}

TEST(NoiseFloorTest, FollowsTheBackgroundAndNeverAdaptsOnVoice) {
  NoiseFloor floor;
  EXPECT_FALSE(floor.is_voice(1.0f, 0.002f));  // the first level is never voice
  EXPECT_EQ(floor.value(), 1.0f);
  EXPECT_FALSE(floor.is_voice(0.01f, 0.002f));  // falls to a quieter background at once
  EXPECT_EQ(floor.value(), 0.01f);
  EXPECT_FALSE(floor.is_voice(0.03f, 0.002f));  // exactly 3 × floor: silence, the floor creeps up
  EXPECT_FLOAT_EQ(floor.value(), 0.01f * 1.002f);
  const float before = floor.value();
  EXPECT_TRUE(floor.is_voice(0.031f, 0.002f));
  EXPECT_EQ(floor.value(), before);
  EXPECT_FALSE(floor.is_voice(0.0f, 0.002f));  // never below 0.0005
  EXPECT_EQ(floor.value(), NOISE_FLOOR_MIN);
  EXPECT_FALSE(floor.is_voice(0.0019f, 0.002f));  // the setting's threshold holds over a quiet floor
  EXPECT_TRUE(floor.is_voice(0.0021f, 0.002f));
}

// ---- the speech test and the latency ------------------------------------------------------------------

TEST(HasVoiceTest, ThreeLoudFramesAnywhere) {
  struct Case {
    const char* name;
    std::vector<size_t> loud_frames;  // of 480 samples at 16 kHz
    size_t frames;
    size_t tail;  // samples of a last, shorter frame (loud when listed as frame `frames`)
    bool want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, 0, false},
      {"two loud frames at the start", {0, 1}, 20, 0, false},
      {"two loud frames apart", {3, 17}, 20, 0, false},
      {"three loud frames apart", {0, 9, 19}, 20, 0, true},
      {"three at the end", {17, 18, 19}, 20, 0, true},
      {"the short last frame counts", {2, 11, 20}, 20, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> s(c.frames * 480 + c.tail, 0.001f);
    for (size_t f : c.loud_frames) {
      for (size_t i = f * 480; i < std::min(s.size(), (f + 1) * 480); ++i) s[i] = (i % 2) ? 0.01f : -0.01f;
    }
    EXPECT_EQ(has_voice_f32(s, 16000), c.want);
  }
  // A frame just under 300 / 32768 is quiet.
  EXPECT_FALSE(has_voice_f32(std::vector<float>(4800, 0.0091f), 16000));
  EXPECT_TRUE(has_voice_f32(std::vector<float>(4800, 0.00916f), 16000));
}

TEST(LatencyTest, FirstValueThenAnEighthOfEachNewOne) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app(emitter);
  LATENCY_ROLLING_MS.store(0);
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 800), 800u);
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 400), 750u);  // (400 + 7 × 800) / 8
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 0), 656u);    // 5250 / 8, rounded down
  EXPECT_EQ(LATENCY_ROLLING_MS.load(), 656u);
  EXPECT_EQ(emitter->texts(TRANSLATE_LATENCY_EVENT), (Strings{"800", "750", "656"}));
  LATENCY_ROLLING_MS.store(0);
}

// ---- worlds with threads ------------------------------------------------------------------------------

// Counts the threads and tasks that a world started and that have not ended, so that the clock is stepped
// only once each of them waits on it.
class Live {
 public:
  void run(std::function<void()> body) {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      std::lock_guard lock(mu_);
      --count_;
      cv_.notify_all();
    }).detach();
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  bool wait_none() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ == 0; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Waits (on real time, without sleeping) until every live thread waits on the clock for a later time.
bool settle(runtime::ManualClock& clock, Live& live) {
  for (int i = 0; i < 20'000'000; ++i) {
    const int n = live.count();
    const auto next = clock.next_deadline();
    if (n == 0) return true;
    if (static_cast<int>(clock.parked()) == n && next && *next > clock.now()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Steps the clock by `d` in steps of `step`, settling before and after each.
void step_for(runtime::ManualClock& clock, Live& live, runtime::Duration d, runtime::Duration step = 10ms) {
  for (runtime::Duration t{0}; t < d; t += step) {
    ASSERT_TRUE(settle(clock, live));
    clock.advance(step);
  }
  ASSERT_TRUE(settle(clock, live));
}

TEST(SideThreadsTest, WatcherWithItsFlagAlreadySetEndsWithoutSleeping) {
  runtime::ManualClock clock;
  auto close = std::make_shared<std::atomic<bool>>(true);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<uint32_t>>(0);
  auto sentence = std::make_shared<std::atomic<bool>>(false);
  auto done = std::async(std::launch::async,
                         [&] { run_vad_watcher(clock, VAD_STEP, close, stop, level, sentence, 0.002f); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(close->load());
}

TEST(SideThreadsTest, WatcherClosesAtItsNextStepOnStopOrEitherPause) {
  struct Case {
    const char* name;
    std::atomic<bool>* flag;  // nothing: the session's stop
  };
  const std::vector<Case> cases = {
      {"stop", nullptr}, {"user pause", &PAUSED_BY_USER}, {"dictation pause", &PAUSED_BY_DICTATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    Live live;
    auto close = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto level = std::make_shared<std::atomic<uint32_t>>(std::bit_cast<uint32_t>(0.05f));
    auto sentence = std::make_shared<std::atomic<bool>>(false);
    spawn_vad_watcher([&](std::function<void()> b) { live.run(std::move(b)); }, clock, VAD_STEP, close, stop,
                      level, sentence, 0.002f);
    step_for(clock, live, 300ms);
    EXPECT_FALSE(close->load());
    (c.flag ? *c.flag : *stop).store(true);
    ASSERT_TRUE(settle(clock, live));
    clock.advance(VAD_STEP);
    EXPECT_TRUE(live.wait_none());
    EXPECT_TRUE(close->load());
    if (c.flag) c.flag->store(false);
  }
}

TEST(SideThreadsTest, MeterSendsAtOnceEvery40msAndLeavesZeroOnStop) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app(emitter);
  runtime::ManualClock clock;
  Live live;
  auto meter_stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<uint32_t>>(std::bit_cast<uint32_t>(0.1f));
  live.run([&] { run_level_meter(app.handle(), clock, meter_stop, stop, level); });
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads_to("overlay", dictation_pipeline::AMPLITUDE_EVENT).size(),
            1u);                           // the first at once
  EXPECT_FLOAT_EQ(amplitude_now(), 1.0f);  // min(1, √(10 × 0.1))
  level->store(std::bit_cast<uint32_t>(0.004f));
  clock.advance(39ms);
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads_to("overlay", dictation_pipeline::AMPLITUDE_EVENT).size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads_to("overlay", dictation_pipeline::AMPLITUDE_EVENT).size(), 2u);
  EXPECT_FLOAT_EQ(amplitude_now(), 0.2f);
  stop->store(true);
  clock.advance(METER_PERIOD);
  EXPECT_TRUE(live.wait_none());
  EXPECT_EQ(amplitude_now(), 0.0f);
  EXPECT_EQ(emitter->payloads_to("overlay", dictation_pipeline::AMPLITUDE_EVENT).size(),
            2u);  // nothing after the stop
}

TEST(SideThreadsTest, PauseWatcherStopsThePumpWithin60ms) {
  runtime::ManualClock clock;
  Live live;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto pump_stop = std::make_shared<std::atomic<bool>>(false);
  live.run([&] { run_pause_watcher(clock, stop, pump_stop); });
  step_for(clock, live, 600ms);
  EXPECT_FALSE(pump_stop->load());
  PAUSED_BY_USER.store(true);
  clock.advance(PAUSE_WATCH_PERIOD);
  EXPECT_TRUE(live.wait_none());
  EXPECT_TRUE(pump_stop->load());
  PAUSED_BY_USER.store(false);
}

// ---- the chunked task and the loop ---------------------------------------------------------------------

// Answers each transcription with the next scripted answer (the last one again once the script is used up;
// the empty text without a script); each call may first add audio to a buffer, as a growing capture would.
class ScriptedTranscriber {
 public:
  void script(std::vector<vq::Result<std::string>> answers) {
    std::lock_guard lock(mu_);
    answers_ = std::deque<vq::Result<std::string>>(answers.begin(), answers.end());
  }
  void grow_on_call(std::shared_ptr<audio::SampleBuffer> buffer, size_t samples) {
    std::lock_guard lock(mu_);
    grow_ = std::move(buffer);
    grow_by_ = samples;
  }
  // Runs once, inside the next transcription (what happens while a decode is under way).
  void during_next_call(std::function<void()> then) {
    std::lock_guard lock(mu_);
    during_ = std::move(then);
  }
  vq::Result<std::string> transcribe(settings::SttProvider engine, const std::vector<int16_t>& pcm) {
    std::shared_ptr<audio::SampleBuffer> grow;
    size_t by = 0;
    vq::Result<std::string> answer = std::string();
    std::function<void()> during;
    {
      std::lock_guard lock(mu_);
      calls_.emplace_back(engine, pcm.size());
      if (!answers_.empty()) {
        answer = answers_.front();
        if (answers_.size() > 1) answers_.pop_front();
      }
      grow = grow_;
      by = grow_by_;
      during = std::exchange(during_, nullptr);
    }
    if (grow) {
      std::lock_guard lock(grow->mutex);
      grow->data.insert(grow->data.end(), by, 0.0f);
    }
    if (during) during();
    return answer;
  }
  std::vector<std::pair<settings::SttProvider, size_t>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<vq::Result<std::string>> answers_;
  std::vector<std::pair<settings::SttProvider, size_t>> calls_;
  std::shared_ptr<audio::SampleBuffer> grow_;
  size_t grow_by_ = 0;
  std::function<void()> during_;
};

// One session's record, the ordered emission on the manual clock, and the passes' environment with the
// scripted transcriber, an instant polish and a translation "T(x)".
class SessionWorld : public testing_support::TranslateWorld {
 public:
  SessionWorld() {
    LATENCY_ROLLING_MS = 0;
    PAUSED_BY_USER = false;
    PAUSED_BY_DICTATION = false;
  }
  ~SessionWorld() {
    stop->store(true);
    clock.advance(1h);
    EXPECT_TRUE(live.wait_none());
    PAUSED_BY_USER = false;
    PAUSED_BY_DICTATION = false;
    INTERPRET = false;
    LATENCY_ROLLING_MS = 0;
  }

  PassEnv passes() {
    PassEnv e;
    e.clock = &clock;
    e.pool = &pool;
    e.spawn = [this](std::function<void()> job) { live.run(std::move(job)); };
    e.gate = gate.get();
    e.decode = [this](settings::SttProvider engine, std::vector<int16_t> pcm) {
      return transcriber.transcribe(engine, pcm);
    };
    e.polish = [](std::string_view text) {
      agent::RewriteResult r;
      r.text = std::string(text);
      r.outcome = agent::RewriteOutcome::Success;
      return r;
    };
    auto translate = [this](std::string_view text, OnPartial on) -> vq::Result<Translated> {
      {
        std::lock_guard lock(mu);
        translations.emplace_back(text);
      }
      Translated t{"T(" + std::string(text) + ")", "fake-model"};
      if (on) on(t.text);
      return t;
    };
    e.translation.translate_text = [translate](std::string_view text, std::string_view) {
      return translate(text, nullptr);
    };
    e.translation.translate_text_streaming = [translate](std::string_view text, std::string_view,
                                                         OnPartial on) { return translate(text, on); };
    e.skip_same_language = [this] { return skip_same_language.load(); };
    e.dbg = [this](std::string_view line) { note(line); };
    return e;
  }

  // "status|id|source|translated" of every update.
  Strings updates() const {
    Strings out;
    for (const auto& p : emitter->payloads(TRANSLATE_UPDATE_EVENT)) {
      out.push_back(p["status"].get<std::string>() + "|" + std::to_string(p["id"].get<uint64_t>()) + "|" +
                    p["source"].get<std::string>() + "|" + p["translated"].get<std::string>());
    }
    return out;
  }
  std::vector<SessionSegment> stored() const {
    auto copy = CURRENT_SESSION.copy();
    return copy ? copy->session.segments : std::vector<SessionSegment>{};
  }
  void step(runtime::Duration d, runtime::Duration by = 10ms) { step_for(clock, live, d, by); }

  Live live;
  std::shared_ptr<DecodeGate> gate =
      DecodeGate::make([this](std::function<void()> job) { live.run(std::move(job)); });
  ScriptedTranscriber transcriber;
  std::atomic<bool> skip_same_language{false};
  std::mutex mu;
  Strings translations;
  Flag stop = std::make_shared<std::atomic<bool>>(false);
  runtime::BlockingPool pool{4, clock};
};

class ChunkTaskTest : public ::testing::Test {
 protected:
  // A segment over a 16 kHz buffer of `samples` samples.
  std::shared_ptr<ChunkSegment> segment(size_t samples, std::string pair = "zh-en") {
    auto seg = std::make_shared<ChunkSegment>();
    seg->id = next_seg();
    seg->started_ms = w.epoch_ms();
    seg->language_pair = pair;
    seg->engine = settings::SttProvider::OpenAi;
    seg->samples = std::make_shared<audio::SampleBuffer>();
    seg->samples->data.assign(samples, 0.0f);
    ConfirmCtx::Params p;
    p.samples = seg->samples;
    p.language_pair = pair;
    p.segment_started_ms = seg->started_ms;
    p.current_segment = std::make_shared<std::atomic<uint64_t>>(seg->id);
    seg->ctx = ConfirmCtx::create(std::move(p), w.clock.now());
    return seg;
  }
  void start(const std::shared_ptr<ChunkSegment>& seg) {
    w.live.run([this, seg, env = w.passes()] { run_chunk_task(w.app.handle(), seg, w.stop, env); });
  }
  void grow(const std::shared_ptr<ChunkSegment>& seg, size_t n) {
    std::lock_guard lock(seg->samples->mutex);
    seg->samples->data.insert(seg->samples->data.end(), n, 0.0f);
  }
  std::vector<size_t> decoded_sizes() const {
    std::vector<size_t> out;
    for (const auto& c : w.transcriber.calls()) out.push_back(c.second);
    return out;
  }

  SessionWorld w;
};

TEST_F(ChunkTaskTest, TranscribesAfterHalfASecondThenOnceASecondAndAThirdMoreHaveCome) {
  auto seg = segment(7999);
  start(seg);
  w.step(3s);
  EXPECT_TRUE(decoded_sizes().empty());  // under half a second: never transcribed
  grow(seg, 1);
  w.step(100ms);
  EXPECT_EQ(decoded_sizes(), (std::vector<size_t>{8000}));
  grow(seg, 7999);  // 15999: under a second
  w.step(2s);
  EXPECT_EQ(decoded_sizes().size(), 1u);
  grow(seg, 1);
  w.step(400ms);
  EXPECT_EQ(decoded_sizes(), (std::vector<size_t>{8000, 16000}));
  grow(seg, 5332);  // a third of a second is 5333 samples
  w.step(2s);
  EXPECT_EQ(decoded_sizes().size(), 2u);
  grow(seg, 1);
  w.step(400ms);
  EXPECT_EQ(decoded_sizes(), (std::vector<size_t>{8000, 16000, 21333}));
  seg->closing->store(true);
  w.step(400ms);
  EXPECT_EQ(w.live.count(), 0);
}

TEST_F(ChunkTaskTest, TheFirstDecodeWaits400ms) {
  auto seg = segment(16000);
  start(seg);
  w.step(390ms);
  EXPECT_TRUE(decoded_sizes().empty());
  w.step(10ms);
  EXPECT_EQ(decoded_sizes().size(), 1u);
}

TEST_F(ChunkTaskTest, ThreeFailuresInARowReportOncePerSegment) {
  struct Case {
    const char* name;
    std::vector<bool> ok;  // per transcription; the last repeats
    size_t reports;
  };
  const std::vector<Case> cases = {
      {"three failures", {false, false, false, false, false, false, true}, 1},
      {"a success in between resets the count", {false, false, true, false, false, true}, 0},
      {"failures after a report are not reported again",
       {false, false, false, true, false, false, false, true},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionWorld local;
    std::vector<vq::Result<std::string>> answers;
    for (bool ok : c.ok)
      answers.push_back(ok ? vq::Result<std::string>(std::string("嗯嗯")) : vq::fail("boom"));
    local.transcriber.script(answers);
    auto seg = std::make_shared<ChunkSegment>();
    seg->id = next_seg();
    seg->samples = std::make_shared<audio::SampleBuffer>();
    seg->samples->data.assign(16000, 0.0f);
    ConfirmCtx::Params p;
    p.samples = seg->samples;
    p.current_segment = std::make_shared<std::atomic<uint64_t>>(seg->id);
    seg->ctx = ConfirmCtx::create(std::move(p), local.clock.now());
    local.transcriber.grow_on_call(seg->samples, 16000);
    local.live.run(
        [&local, seg, env = local.passes()] { run_chunk_task(local.app.handle(), seg, local.stop, env); });
    local.step(5s, 50ms);
    EXPECT_GE(local.transcriber.calls().size(), c.ok.size());
    EXPECT_EQ(local.emitter->texts(TRANSLATE_ERROR_EVENT).size(), c.reports);
    EXPECT_EQ(local.dbg_with("TRANSLATE-STT failed three times").size(), c.reports);
    if (c.reports) {
      EXPECT_EQ(local.emitter->texts(TRANSLATE_ERROR_EVENT), (Strings{"translationSpeechFailed"}));
    }
    seg->closing->store(true);
  }
}

TEST_F(ChunkTaskTest, ShowsStoresAndTranslatesEachNewRowOnce) {
  auto seg = segment(16000);
  w.transcriber.script({std::string(" 你好世界 "), std::string("你好世界"), std::string("你好世界再见")});
  w.transcriber.grow_on_call(seg->samples, 16000);
  w.clock.advance(0ms);
  start(seg);
  w.step(1200ms, 50ms);
  seg->closing->store(true);
  w.step(500ms);
  const uint64_t id = seg->id;
  const std::string n = std::to_string(id);
  // The first row, its translation; the same text again shows nothing; the grown text shows and translates.
  EXPECT_EQ(w.updates(),
            (Strings{"partial-source|" + n + "|你好世界|", "partial|" + n + "||T(你好世界)",
                     "partial|" + n + "||T(你好世界)", "partial-source|" + n + "|你好世界再见|",
                     "partial|" + n + "||T(你好世界再见)", "partial|" + n + "||T(你好世界再见)"}));
  ASSERT_EQ(w.stored().size(), 1u);
  EXPECT_EQ(w.stored()[0].source, "你好世界再见");
  EXPECT_EQ(w.stored()[0].translated, "T(你好世界再见)");
  EXPECT_EQ(seg->latest_text->get(), "你好世界再见");
  // The first transcript came 400 ms after the segment opened; the latency moves once per segment.
  EXPECT_EQ(w.emitter->texts(TRANSLATE_LATENCY_EVENT), (Strings{"400"}));
}

TEST_F(ChunkTaskTest, ASegmentThatClosesWhileItsDecodeRunsShowsNothingOfIt) {
  auto seg = segment(16000);
  w.transcriber.script({std::string("你好世界")});
  // The loop closes the segment as the decode runs: the flag, then its audio cut to the next segment's
  // pre-roll, and the next segment's audio coming in behind it.
  w.transcriber.during_next_call([seg] {
    seg->closing->store(true);
    std::lock_guard lock(seg->samples->mutex);
    std::vector<float>& data = seg->samples->data;
    data.erase(data.begin(), data.end() - 4000);
    ++seg->samples->rewrites;
    data.insert(data.end(), 20000, 0.5f);
  });
  start(seg);
  w.step(3s, 50ms);
  // The decode that ended after the close is no row of the closed segment, and the task has ended.
  EXPECT_EQ(w.transcriber.calls().size(), 1u);
  EXPECT_TRUE(w.updates().empty()) << w.updates().size() << " updates";
  EXPECT_TRUE(w.stored().empty());
  EXPECT_EQ(seg->latest_text->get(), "");
  EXPECT_EQ(w.live.count(), 0);
}

TEST_F(ChunkTaskTest, ARowAlreadyInTheTargetLanguageIsNotTranslated) {
  w.skip_same_language = true;
  auto seg = segment(16000);
  w.transcriber.script({std::string("good morning everyone")});
  start(seg);
  w.step(500ms);
  seg->closing->store(true);
  w.step(500ms);
  EXPECT_EQ(w.updates().size(), 1u);
  auto p = w.emitter->payloads(TRANSLATE_UPDATE_EVENT);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0]["noTranslation"].get<bool>());
  EXPECT_TRUE(w.translations.empty());
}

// The loop over a hand-fed microphone (or a system-audio recorder on a scripted tap), settings fixed to a
// cloud speech provider and the pair zh-en, every thread counted.
class LoopTest : public ::testing::Test {
 protected:
  ~LoopTest() override {
    w.stop->store(true);
    w.clock.advance(1h);
    EXPECT_TRUE(w.live.wait_none());
  }

  LoopEnv env() {
    LoopEnv e;
    e.clock = &w.clock;
    e.open_system = [this](audio::StopFlag stop) -> vq::Result<audio::Capture> {
      opened.push_back("system");
      if (!system_works) return vq::fail("no sink");
      audio::SysTapCalls calls{[] { return 0; }, [] {}, [this] { return tap_running->load() ? 1 : 0; }};
      auto rec = audio::SysRecorder::create(w.clock, std::move(stop), calls);
      if (!rec) return vq::fail(rec.error());
      return audio::Capture::system(std::move(*rec));
    };
    e.open_microphone = [this](audio::StopFlag stop) -> vq::Result<audio::Capture> {
      opened.push_back("microphone");
      if (mic_failure) return vq::fail("mic gone");
      pipes = testing_support::hand_fed_pipes(w.clock, 16000);
      recorder_stops.push_back(stop);
      return audio::Capture::microphone(
          audio::ContinuousRecorder::from_parts(audio_env, *pipes, stop, false));
    };
    e.classify = [this](const vq::Error&) { return mic_class; };
    e.spawn = [this](std::function<void()> job) { w.live.run(std::move(job)); };
    e.settings = [] {
      SegmentSettings s;
      s.language_pair = "zh-en";
      s.provider = settings::SttProvider::OpenAi;
      return s;
    };
    e.chunk_engine = [](settings::SttProvider p) { return p; };
    e.role = [](settings::SttProvider p, std::span<const local_stt::Engine>) { return p; };
    e.streaming = [](StreamingStart) {};
    e.dbg = [this](std::string_view line) { w.note(line); };
    e.diag = [this](std::string_view line) { w.note("DIAG " + std::string(line)); };
    e.passes = w.passes();
    return e;
  }
  void start_loop() {
    SessionRun run;
    run.stop = w.stop;
    w.live.run([this, run, e = env()] { translate_loop(w.app.handle(), state, run, e); });
  }
  // Stops the running loop, if any, and waits until each of its threads has ended.
  void finish() {
    w.stop->store(true);
    w.clock.advance(1h);
    ASSERT_TRUE(w.live.wait_none());
    PAUSED_BY_USER = false;
    PAUSED_BY_DICTATION = false;
  }
  // Microphone audio at `level` for `d`, in 100 ms blocks.
  void talk(runtime::Duration d, float level) {
    for (runtime::Duration t{0}; t < d; t += 100ms) {
      pipes->level->store(std::bit_cast<uint32_t>(level));
      ASSERT_EQ(pipes->rx->try_send(std::vector<float>(1600, level)), runtime::SendStatus::Sent);
      w.step(100ms);
    }
  }
  // Steps the clock until a final or discarded update came (the finalize pass runs on tasks of its own).
  void await_final() {
    for (int i = 0; i < 500 && finals().empty(); ++i) w.step(10ms);
  }
  Strings finals() {
    Strings out;
    for (const auto& u : w.updates())
      if (u.rfind("final|", 0) == 0 || u.rfind("discarded|", 0) == 0) out.push_back(u);
    return out;
  }

  SessionWorld w;
  platform::SimPlatform sim;
  audio::AudioEnv audio_env = testing_support::mic_env(w.clock, sim.audio_input(), sim.input_volume());
  state::SharedRuntimeState state = state::make_runtime_state();
  std::optional<audio::MicPipes> pipes;
  std::vector<audio::StopFlag> recorder_stops;
  Strings opened;
  bool system_works = true;
  std::shared_ptr<std::atomic<bool>> tap_running = std::make_shared<std::atomic<bool>>(true);
  bool mic_failure = false;
  audio::RecordingError mic_class = audio::RecordingError::NoMicrophone;
};

TEST_F(LoopTest, AStopBeforeTheStartOpensNothing) {
  w.stop->store(true);
  SessionRun run;
  run.stop = w.stop;
  translate_loop(w.app.handle(), state, run, env());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(w.dbg_with("SEG-START").empty());
  EXPECT_TRUE(w.emitter->names().empty());
}

TEST_F(LoopTest, AMicrophoneThatCannotOpenEndsTheLoopWithItsClass) {
  struct Case {
    audio::RecordingError cls;
    const char* wire;
  };
  for (const Case& c :
       std::vector<Case>{{audio::RecordingError::NoMicrophone, "noMicrophone"},
                         {audio::RecordingError::MicrophonePermissionOff, "microphonePermissionOff"},
                         {audio::RecordingError::RecordingFailed, "recordingFailed"}}) {
    SCOPED_TRACE(c.wire);
    w.emitter->clear();
    mic_failure = true;
    mic_class = c.cls;
    SessionRun run;
    run.stop = w.stop;
    translate_loop(w.app.handle(), state, run, env());  // returns by itself
    EXPECT_EQ(w.emitter->texts(TRANSLATE_ERROR_EVENT), (Strings{c.wire}));
    EXPECT_TRUE(w.emitter->logged("Translate audio init error: mic gone"));
    EXPECT_EQ(get_translate_start_error(),
              std::optional<TranslateError>(c.cls == audio::RecordingError::NoMicrophone
                                                ? TranslateError::NoMicrophone
                                            : c.cls == audio::RecordingError::MicrophonePermissionOff
                                                ? TranslateError::MicrophonePermissionOff
                                                : TranslateError::RecordingFailed));
  }
}

TEST_F(LoopTest, InterpretationHearsSystemAudioOrFallsBackToTheMicrophone) {
  struct Case {
    const char* name;
    bool system_works;
    Strings opened;
    Strings errors;
    Strings dbg;
  };
  const std::vector<Case> cases = {
      {"system audio", true, {"system"}, {}, {"CAPTURE sys-audio"}},
      {"no sink",
       false,
       {"system", "microphone"},
       {"systemAudioFallback"},
       {"CAPTURE sys-audio failed: no sink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finish();
    opened.clear();
    w.emitter->clear();
    w.dbg.clear();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    INTERPRET = true;
    system_works = c.system_works;
    start_loop();
    w.step(100ms);
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(w.emitter->texts(TRANSLATE_ERROR_EVENT), c.errors);
    EXPECT_EQ(w.dbg_with("CAPTURE"), c.dbg);
    EXPECT_EQ(w.dbg_with("SEG-START").size(), 1u);
    w.stop->store(true);
    w.step(500ms);
    EXPECT_EQ(w.live.count(), 0);
  }
  INTERPRET = false;
}

TEST_F(LoopTest, ASegmentClosesOnItsTrailingSilenceAndIsFinalizedWithAllItsAudio) {
  w.transcriber.script({std::string("你好世界")});
  start_loop();
  w.step(10ms);
  talk(100ms, 0.0f);  // the segment opens in silence: the floor learns the background first
  talk(1200ms, 0.05f);
  talk(2500ms, 0.0f);
  const Strings closes = w.dbg_with("SEG-CLOSE");
  ASSERT_EQ(closes.size(), 1u);
  const Strings starts = w.dbg_with("SEG-START");
  ASSERT_EQ(starts.size(), 2u);  // the next segment opened at once
  const uint64_t id = std::stoull(starts[0].substr(std::string("SEG-START id=").size()));
  // 1.3 s of voice without a sentence end: closed 1.9 s into the silence, give or take a step and a block.
  const uint64_t after = std::stoull(closes[0].substr(closes[0].find("after=") + 6));
  EXPECT_GE(after, 3200u);
  EXPECT_LE(after, 3350u);
  await_final();
  EXPECT_EQ(w.dbg_with("FINALIZE-START id=" + std::to_string(id)).size(), 1u);
  EXPECT_EQ(finals(), (Strings{"final|" + std::to_string(id) + "|你好世界|T(你好世界)"}));
  ASSERT_FALSE(w.stored().empty());
  EXPECT_EQ(w.stored()[0].source, "你好世界");
  EXPECT_EQ(w.stored()[0].translated, "T(你好世界)");
}

TEST_F(LoopTest, APauseClosesTheSegmentAtOnceAUserPauseFinalizesADictationDiscards) {
  struct Case {
    const char* name;
    std::atomic<bool>* pause;
    bool discarded;
  };
  const std::vector<Case> cases = {{"user pause", &PAUSED_BY_USER, false},
                                   {"dictation pause", &PAUSED_BY_DICTATION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finish();
    SessionWorld& world = w;
    world.stop = std::make_shared<std::atomic<bool>>(false);
    world.emitter->clear();
    world.dbg.clear();
    opened.clear();
    recorder_stops.clear();
    w.transcriber.script({std::string("你好世界")});
    start_loop();
    w.step(10ms);
    talk(1000ms, 0.05f);
    const uint64_t id = std::stoull(w.dbg_with("SEG-START").back().substr(13));
    ASSERT_FALSE(w.stored().empty());  // the open row is in the record
    c.pause->store(true);
    w.step(200ms);
    ASSERT_EQ(w.dbg_with("SEG-CLOSE").size(), 1u);
    EXPECT_TRUE(recorder_stops.back()->load());  // the capture is gone
    EXPECT_EQ(amplitude_now(), 0.0f);
    const std::string n = std::to_string(id);
    await_final();
    if (c.discarded) {
      EXPECT_EQ(finals(), (Strings{"discarded|" + n + "||"}));
      EXPECT_TRUE(w.dbg_with("FINALIZE-START").empty());
      for (const auto& seg : w.stored()) EXPECT_NE(seg.id, id);
    } else {
      EXPECT_EQ(w.dbg_with("FINALIZE-START id=" + n).size(), 1u);
      EXPECT_EQ(finals(), (Strings{"final|" + n + "|你好世界|T(你好世界)"}));
    }
    // Paused: no capture, no segment; resuming opens both anew within one 60 ms step.
    w.step(600ms);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(w.dbg_with("SEG-START").size(), 1u);
    c.pause->store(false);
    w.step(60ms);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(w.dbg_with("SEG-START").size(), 2u);
    w.stop->store(true);
    w.step(200ms);
  }
}

TEST_F(LoopTest, ASegmentUnderHalfASecondIsNeverTranscribedButStillFinalized) {
  w.transcriber.script({std::string("嗯嗯好的")});
  start_loop();
  w.step(10ms);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(pipes->rx->try_send(std::vector<float>(1600, 0.05f)), runtime::SendStatus::Sent);
  pipes->level->store(std::bit_cast<uint32_t>(0.05f));
  w.step(2s);
  EXPECT_TRUE(w.transcriber.calls().empty());
  PAUSED_BY_USER = true;
  w.step(200ms);
  const auto calls = w.transcriber.calls();
  ASSERT_EQ(calls.size(), 1u);  // the final decode
  EXPECT_EQ(calls[0].second, 6400u);
  EXPECT_EQ(w.dbg_with("FINALIZE-START").size(), 1u);
}

TEST_F(LoopTest, APumpFailureIsWrittenAndTheCaptureBuiltAgain) {
  start_loop();
  w.step(10ms);
  pipes->rx->close();
  w.step(200ms);
  EXPECT_EQ(w.dbg_with("DIAG translate capture error: "),
            (Strings{"DIAG translate capture error: audio channel closed"}));
  EXPECT_EQ(opened, (Strings{"microphone", "microphone"}));
  EXPECT_TRUE(recorder_stops.front()->load());
}

// The sound server went away under a running session. The microphone cannot be opened again: that is a
// recording failure, not a missing microphone. The system-audio tap ends by itself and nothing restarts it:
// its open segment is closed and finalized, and the session ends with the error instead of staying deaf
// (and never falls back to the microphone).
TEST_F(LoopTest, ACaptureLostWithItsSoundServerEndsTheSessionWithRecordingFailed) {
  struct Case {
    const char* name;
    bool interpret;
    Strings opened;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"microphone",
       false,
       {"microphone", "microphone"},
       "Translate capture ended: audio channel closed; the microphone did not open again: mic gone"},
      {"system audio",
       true,
       {"system"},
       "Translate capture ended: system-audio capture ended (its sound server went away)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finish();
    opened.clear();
    w.emitter->clear();
    w.dbg.clear();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    INTERPRET = c.interpret;
    mic_failure = false;
    mic_class = audio::RecordingError::NoMicrophone;
    tap_running->store(true);
    start_loop();
    w.step(100ms);
    ASSERT_EQ(w.dbg_with("SEG-START").size(), 1u);
    if (c.interpret) {
      tap_running->store(false);
    } else {
      mic_failure = true;
      pipes->rx->close();
    }
    for (int i = 0; i < 100 && w.live.count() > 0; ++i) w.step(10ms);
    EXPECT_EQ(w.live.count(), 0) << "the loop still runs";
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(w.emitter->texts(TRANSLATE_ERROR_EVENT), (Strings{"recordingFailed"}));
    EXPECT_EQ(get_translate_start_error(), std::optional<TranslateError>(TranslateError::RecordingFailed));
    EXPECT_TRUE(w.emitter->logged(c.logged)) << c.logged;
    EXPECT_EQ(w.dbg_with("DIAG translate capture error: ").size(), 1u);
    EXPECT_EQ(w.dbg_with("SEG-CLOSE").size(), 1u);
  }
  INTERPRET = false;
  mic_failure = false;
}

TEST_F(LoopTest, AStopWhileASegmentIsOpenEndsTheLoopWithoutClosingIt) {
  w.transcriber.script({std::string("你好世界")});
  start_loop();
  w.step(10ms);
  talk(1000ms, 0.05f);
  w.stop->store(true);
  w.step(200ms);
  EXPECT_EQ(w.live.count(), 0);
  EXPECT_TRUE(finals().empty());
  EXPECT_TRUE(w.dbg_with("FINALIZE-START").empty());
  EXPECT_TRUE(recorder_stops.back()->load());
}

TEST_F(LoopTest, AStreamingEngineGetsTheCaptureAndAPauseEndsItsRun) {
  std::vector<StreamingStart> started;
  std::mutex started_mu;
  LoopEnv e = env();
  e.settings = [] {
    SegmentSettings s;
    s.language_pair = "zh-en";
    s.provider = settings::SttProvider::Zipformer;
    s.streaming = local_stt::LiveEngine{local_stt::Engine::Zipformer, false};
    return s;
  };
  e.streaming = [&](StreamingStart start) {
    std::lock_guard lock(started_mu);
    started.push_back(std::move(start));
  };
  SessionRun run;
  run.stop = w.stop;
  w.live.run([this, run, e] { translate_loop(w.app.handle(), state, run, e); });
  w.step(10ms);
  talk(500ms, 0.05f);
  {
    std::lock_guard lock(started_mu);
    ASSERT_EQ(started.size(), 1u);
    const StreamingStart& s = started[0];
    EXPECT_EQ(s.engine, local_stt::Engine::Zipformer);
    EXPECT_EQ(s.language_pair, "zh-en");
    EXPECT_EQ(s.sample_rate, 16000u);
    EXPECT_EQ(s.voice_threshold, 0.002f);
    EXPECT_FALSE(s.capture_ended->load());
    {
      std::lock_guard buffer(s.samples->mutex);
      EXPECT_EQ(s.samples->data.size(), 8000u);  // the capture's own buffer
    }
    // The loop's own segment number is closed at once: the streaming thread numbers its segments.
    std::lock_guard open(OPEN_SEGS.mutex);
    EXPECT_EQ(OPEN_SEGS.ids.count(s.current_segment->load()), 0u);
  }
  EXPECT_TRUE(w.transcriber.calls().empty());  // no chunked recognition
  // The watcher sees the pause within its 60 ms step; the pump returns within its 100 ms wait for a block.
  PAUSED_BY_USER = true;
  w.step(160ms);
  {
    std::lock_guard lock(started_mu);
    EXPECT_TRUE(started[0].capture_ended->load());
  }
  EXPECT_TRUE(recorder_stops.back()->load());
  EXPECT_TRUE(w.dbg_with("SEG-CLOSE").empty());
  PAUSED_BY_USER = false;
  w.step(60ms);
  std::lock_guard lock(started_mu);
  EXPECT_EQ(started.size(), 2u);  // a new capture run, a new streaming thread
}

}  // namespace
}  // namespace translate
