// The recording session on the manual clock with a hand-fed chunk channel: its failures, and a recording
// that reaches the hand-over. A stop reaches the capture loop and the workers' sleeps at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_flow/session_workers.hpp"
#include "hand_fed_mic.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/sim/sim_audio.hpp"
#include "support/test_support.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t RATE = 48000;

struct Fixture : ::testing::Test {
  // Workers that outlive a test keep sleeping on this clock; it is never destroyed.
  runtime::ManualClock& clock = *new runtime::ManualClock();
  platform::SimInputVolume volume;
  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  app::AppHandle handle{std::nullopt, std::nullopt, emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  audio::MicPipes pipes;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  std::mutex mu;
  std::vector<std::string> failures, dbg, diag, cues;
  std::optional<dp::HandOver> handed;
  std::vector<std::pair<size_t, recordings::RecordingMetadata>> kept;  // (16 kHz samples, metadata)
  std::vector<state::ListeningStatus> status_at_finish;
  int closed = 0;

  void SetUp() override {
    settings::reset_user_settings_for_tests();  // defaults: a cloud speech engine
    state->lock()->session = 7;
    state->lock()->status = state::ListeningStatus::Listening;
    pipes.rx = std::make_shared<audio::ChunkChannel>(audio::CHUNK_CHANNEL_CAPACITY, clock);
    pipes.started = clock.now();
    pipes.level = std::make_shared<std::atomic<uint32_t>>(0);
    pipes.arrived_ms = std::make_shared<std::atomic<uint32_t>>(0);
    pipes.dead = std::make_shared<std::atomic<bool>>(false);
    pipes.sample_rate = RATE;
    dp::install_finish_dictation({[this](dp::HandOver& h) {
                                    std::lock_guard lock(mu);
                                    status_at_finish.push_back(h.state->lock()->status);
                                    handed.emplace(std::move(h));
                                    return dp::FinishOutcome{};
                                  },
                                  [this](const dp::HandOver&, const dp::FinishOutcome&) {
                                    std::lock_guard lock(mu);
                                    ++closed;
                                  }});
  }
  void TearDown() override { dp::reset_finish_dictation_for_tests(); }

  dp::SessionEnv env() {
    dp::SessionEnv e;
    e.clock = &clock;
    auto sink = [this](std::vector<std::string>& to) {
      return [this, &to](std::string_view l) {
        std::lock_guard lock(mu);
        to.emplace_back(l);
      };
    };
    e.play_cue = sink(cues);
    e.dbg = sink(dbg);
    e.diag = sink(diag);
    e.report_failure = [this](const app::AppHandle*, const state::SharedRuntimeState&, uint64_t session,
                              const vq::Error& err) {
      std::lock_guard lock(mu);
      failures.push_back(std::to_string(session) + " " + err.message());
    };
    e.live_engine = [](local_stt::Engine) { return std::nullopt; };
    e.stt_prompt = [] { return std::string("prompt"); };
    e.keep_recording = [this](const app::AppHandle*, std::vector<int16_t> samples,
                              recordings::RecordingMetadata metadata) {
      std::lock_guard lock(mu);
      kept.emplace_back(samples.size(), std::move(metadata));
      return std::string("/data/recordings");
    };
    return e;
  }

  std::thread start() {
    audio::AudioEnv aenv;
    aenv.clock = &clock;
    aenv.volume = &volume;
    aenv.diag = [](std::string_view) {};
    auto recorder = audio::ContinuousRecorder::from_parts(aenv, pipes, stop, false);
    return std::thread([this, r = std::move(recorder)]() mutable {
      dp::run_recording_session(&handle, state, 7, std::move(r), std::nullopt, env());
    });
  }

  void chunk(size_t n) {
    pipes.rx->try_send(audio::AudioChunk(n, 0.25f));
    pipes.arrived_ms->store(5);
  }
};

// Joins `t` if it ends while the clock stands still (bounded in real time); a thread still waiting then is
// released by stepping the clock, and the answer is false.
bool ends_with_the_clock_standing(runtime::ManualClock& clock, std::thread& t) {
  auto joined = std::async(std::launch::async, [&t] { t.join(); });
  const bool in_time = joined.wait_for(5s) == std::future_status::ready;
  while (joined.wait_for(10ms) != std::future_status::ready) clock.advance(100ms);
  return in_time;
}

TEST_F(Fixture, AStopDuringTheFirstSampleWaitWithNoAudioReportsNoAudioCaptured) {
  stop->store(true);
  start().join();
  EXPECT_EQ(failures, (std::vector<std::string>{"7 no audio captured"}));
  EXPECT_EQ(cues, (std::vector<std::string>{"ready"}));
  EXPECT_EQ(emitter->payloads(overlay::MIC_READY_EVENT).size(), 1u);
  EXPECT_FALSE(handed.has_value());
}

TEST_F(Fixture, ThreeSecondsWithoutSamplesMarkTheStreamDead) {
  auto t = start();
  for (int i = 0; i < 4 && clock.wait_parked(1, 2s); ++i) clock.advance(1100ms);
  t.join();
  EXPECT_EQ(failures, (std::vector<std::string>{"7 no live microphone samples"}));
  EXPECT_TRUE(pipes.dead->load());
  EXPECT_TRUE(cues.empty());
}

TEST_F(Fixture, ACancelDuringTheRecordingReportsOnlyToTheDroppingReport) {
  chunk(480);
  auto t = start();
  ASSERT_TRUE(clock.wait_parked(2, 5s));  // the capture loop's receive and the level meter
  state->lock()->session = 8;
  clock.advance(100ms);
  t.join();
  EXPECT_EQ(failures, (std::vector<std::string>{"7 recording was cancelled"}));
  EXPECT_FALSE(handed.has_value());
  EXPECT_TRUE(emitter->payloads(state::STATUS_EVENT).empty());
}

TEST_F(Fixture, ARecordingReachesTheHandOverAsProcessing) {
  chunk(4800);
  chunk(4800);
  auto t = start();
  ASSERT_TRUE(clock.wait_parked(2, 5s));
  stop->store(true);
  clock.advance(100ms);
  t.join();
  ASSERT_TRUE(handed.has_value());
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(handed->samples.size(), 3200u);  // 9600 samples at 48 kHz
  EXPECT_EQ(handed->capture_rate, RATE);
  EXPECT_EQ(handed->stt_engine, "openai");
  EXPECT_EQ(handed->stt_model, std::optional<std::string>("gpt-4o-mini-transcribe"));
  EXPECT_EQ(handed->stt_prompt, "prompt");
  EXPECT_EQ(handed->session, 7u);
  EXPECT_FALSE(handed->rewriter.has_value());
  EXPECT_EQ(status_at_finish, (std::vector<state::ListeningStatus>{state::ListeningStatus::Processing}));
  EXPECT_EQ(closed, 1);
  // Nothing of the session is left asleep on its clock (the level meter used to be, 40 ms at a time).
  EXPECT_EQ(clock.parked(), 0u);
  EXPECT_EQ(emitter->payloads(dp::PREVIEW_ROLE_EVENT), (std::vector<vq::json::Value>{"none", "none"}));
  EXPECT_EQ(emitter->payloads(state::STATUS_EVENT), (std::vector<vq::json::Value>{"processing"}));
  EXPECT_EQ(std::count(dbg.begin(), dbg.end(), "STAGE processing_begin wait_ms=0"), 1);
  EXPECT_EQ(std::count(diag.begin(), diag.end(),
                       "[DICT-PERF] Heavy engine preview skipped (unknown) — avoiding O(n²) re-decode"),
            1);
}

TEST_F(Fixture, AStopMidReceiveEndsTheCaptureAtTheMicrophonesNextCallback) {
  platform::SimAudioInput mic;
  mic.plug("Sim Mic");
  mic.set_authorization(platform::MicAuthorization::Authorized);
  audio::AudioEnv aenv = testing_support::mic_env(clock, mic, volume);
  auto recorder = audio::ContinuousRecorder::create(aenv, stop);
  ASSERT_TRUE(recorder) << recorder.error().message();
  const std::vector<float> block(480, 0.25f);
  mic.feed_f32(block);
  std::thread t([this, r = std::move(*recorder)]() mutable {
    dp::run_recording_session(&handle, state, 7, std::move(r), std::nullopt, env());
  });
  ASSERT_TRUE(clock.wait_parked(2, 5s));  // the capture loop's 100 ms receive and the level meter
  const auto stopped_at = clock.now();
  stop->store(true);
  mic.feed_f32(block);  // delivers nothing once stopped, but wakes the receive
  ASSERT_TRUE(ends_with_the_clock_standing(clock, t)) << "the capture waited out its receive";
  EXPECT_EQ(clock.now(), stopped_at);
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->samples.size(), 160u);  // only the block before the stop
  EXPECT_EQ(status_at_finish, (std::vector<state::ListeningStatus>{state::ListeningStatus::Processing}));
}

TEST_F(Fixture, AStopEndsAWorkersSleepBetweenSteps) {
  auto [sender, receiver] = dp::frozen_channel(clock);
  receiver.close();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  dp::SegmenterParams params{std::make_shared<audio::SampleBuffer>(),
                             RATE,
                             stop_flag,
                             std::make_shared<dp::TextPair>(),
                             std::move(sender),
                             done,
                             [](std::vector<int16_t>) -> vq::Result<std::string> { return std::string("x"); },
                             [](std::string_view) {}};
  std::stop_source source;
  auto t = dp::start_worker_thread("dict-segmenter", &clock, 20ms, source.get_token(),
                                   std::make_shared<dp::SegmenterWorker>(std::move(params)));
  ASSERT_TRUE(clock.wait_parked(1, 5s));  // asleep after its first step
  stop_flag->store(true);
  source.request_stop();
  EXPECT_TRUE(ends_with_the_clock_standing(clock, t)) << "the worker slept out its period";
  EXPECT_TRUE(done->load());
}

// Twenty seconds of speech: utterances of 1.5 s of voice each followed by 0.7 s of pause, delivered to a
// segmenter in 20 ms steps (its own period) as the capture would, with an engine that answers each attempt
// from a script. An utterance that fails or comes back empty is tried once more; when that fails too, the
// segmenter stops at once, leaving the committed pair before it so its audio, and all after it, go to the
// final stage. Before, the same utterance was sent again on every step for the rest of the recording.
TEST(SegmenterWorkerTest, AFailingOrEmptyUtteranceIsTriedTwiceThenLeftToTheFinalStage) {
  using Answer = std::function<vq::Result<std::string>(int attempt)>;
  const Answer always_fails = [](int) -> vq::Result<std::string> {
    return vq::unexpected(vq::Error("boom"));
  };
  const Answer always_empty = [](int) -> vq::Result<std::string> { return std::string(" "); };
  const Answer second_fails = [](int attempt) -> vq::Result<std::string> {
    if (attempt == 2 || attempt == 3) return vq::unexpected(vq::Error("boom"));
    return "piece " + std::to_string(attempt) + ".";
  };
  const Answer retry_works = [](int attempt) -> vq::Result<std::string> {
    if (attempt == 2) return vq::unexpected(vq::Error("boom"));
    return "piece " + std::to_string(attempt) + ".";
  };
  struct Case {
    const char* name;
    Answer answer;
    int attempts;                // transcriptions asked for over the whole recording
    std::string committed_text;  // what the final stage finds committed
    bool committed_moves;        // the committed pair reaches past the first utterance
    bool ends_early;             // the segmenter stopped before the recording did
  };
  const std::vector<Case> cases = {
      {"an engine that always fails", always_fails, 2, "", false, true},
      {"an engine that always answers nothing", always_empty, 2, "", false, true},
      {"the second utterance fails twice", second_fails, 3, "piece 1.", true, true},
      {"the second utterance fails once", retry_works, 9,
       "piece 1. piece 3. piece 4. piece 5. piece 6. piece 7. piece 8. piece 9.", true, false},
  };
  constexpr size_t step = RATE / 50;  // 20 ms
  std::vector<float> audio;
  for (int u = 0; u < 9; ++u) {
    for (size_t i = 0; i < RATE * 3 / 2; ++i) audio.push_back(0.3f * std::sin(0.06f * static_cast<float>(i)));
    audio.insert(audio.end(), RATE * 7 / 10, 0.0f);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = dp::frozen_channel();
    receiver.close();
    auto buffer = std::make_shared<audio::SampleBuffer>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto committed = std::make_shared<dp::TextPair>();
    int attempts = 0;
    dp::SegmenterParams params{buffer,
                               RATE,
                               std::make_shared<std::atomic<bool>>(false),
                               committed,
                               std::move(sender),
                               done,
                               [&](std::vector<int16_t>) { return c.answer(++attempts); },
                               [](std::string_view) {}};
    dp::SegmenterWorker worker(std::move(params));
    bool running = true;
    for (size_t at = 0; at < audio.size() && running; at += step) {
      {
        std::lock_guard lock(buffer->mutex);
        buffer->data.insert(buffer->data.end(), audio.begin() + static_cast<std::ptrdiff_t>(at),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(at + step, audio.size())));
      }
      running = worker.tick();
    }
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(!running, c.ends_early);
    EXPECT_EQ(done->load(), c.ends_early);
    const dp::PairValue pair = committed->get();
    EXPECT_EQ(pair.text, c.committed_text);
    EXPECT_EQ(pair.count > 0, c.committed_moves);
    EXPECT_LT(pair.count, audio.size());
  }
}

// A segmenter that falls behind (a slow engine, a loaded machine) finds several utterances waiting at its
// next step. It cuts them where it would have cut them step by step: one piece an utterance, of the same
// lengths, whatever the size of the batches the capture hands it. Before, the cut found in the rest of a
// batch was dropped, so the utterances after it went out merged, cut at the wrong places.
TEST(SegmenterWorkerTest, ABacklogOfUtterancesIsCutAsStepByStep) {
  // A second of quiet (the background level), then four utterances of 1.5 s, each followed by a second of
  // pause.
  std::vector<float> audio(RATE, 0.0f);
  for (int u = 0; u < 4; ++u) {
    for (size_t i = 0; i < RATE * 3 / 2; ++i) audio.push_back(0.3f * std::sin(0.06f * static_cast<float>(i)));
    audio.insert(audio.end(), RATE, 0.0f);
  }
  // The lengths of the pieces sent to the engine when the capture hands over `batch` samples a step.
  const auto pieces_of = [&](size_t batch) {
    auto [sender, receiver] = dp::frozen_channel();
    receiver.close();
    auto buffer = std::make_shared<audio::SampleBuffer>();
    std::vector<size_t> pieces;
    dp::SegmenterParams params{buffer,
                               RATE,
                               std::make_shared<std::atomic<bool>>(false),
                               std::make_shared<dp::TextPair>(),
                               std::move(sender),
                               std::make_shared<std::atomic<bool>>(false),
                               [&](std::vector<int16_t> pcm) -> vq::Result<std::string> {
                                 pieces.push_back(pcm.size());
                                 return "piece.";
                               },
                               [](std::string_view) {}};
    dp::SegmenterWorker worker(std::move(params));
    for (size_t at = 0; at < audio.size(); at += batch) {
      {
        std::lock_guard lock(buffer->mutex);
        buffer->data.insert(buffer->data.end(), audio.begin() + static_cast<std::ptrdiff_t>(at),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(at + batch, audio.size())));
      }
      worker.tick();
    }
    // The recording has ended; the worker steps on with nothing new.
    for (int i = 0; i < 10; ++i) worker.tick();
    return pieces;
  };
  const std::vector<size_t> step_by_step = pieces_of(RATE / 50);
  ASSERT_EQ(step_by_step.size(), 4u) << ::testing::PrintToString(step_by_step);
  for (size_t batch : {size_t{RATE}, size_t{RATE * 5}, audio.size()}) {
    SCOPED_TRACE(batch);
    EXPECT_EQ(pieces_of(batch), step_by_step);
  }
}

// The microphone stops delivering mid-recording (its sound server died): the recording ends at the drop
// and the dictation goes on with what was said before it; a capture shorter than the minimum voice length
// (180 ms) is kept as a recording and the failure says where; a drop before any sample is a failure.
TEST_F(Fixture, AMicrophoneDroppedMidRecordingEndsTheRecordingThere) {
  struct Case {
    std::string name;
    size_t before;        // 48 kHz samples delivered before the drop
    bool channel_closed;  // the drop closes the chunk channel instead of marking the stream dead
    size_t handed;        // 16 kHz samples handed over; 0: none
    std::string failure;  // reported; empty: none
    size_t kept;          // 16 kHz samples kept as a recording; 0: none
  };
  const std::string dead = "7 audio stream stopped delivering samples";
  const std::vector<Case> cases = {
      {"a second of speech", 48000, false, 16000, "", 0},
      {"the minimum voice length", 8640, false, 2880, "", 0},
      {"a second, the channel closed", 48000, true, 16000, "", 0},
      {"a millisecond short of the minimum", 8592, false, 0,
       dead + "; the recording is kept in /data/recordings", 2864},
      {"nothing before the drop", 0, false, 0, dead, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      handed.reset();
      failures.clear();
      kept.clear();
      status_at_finish.clear();
      closed = 0;
    }
    state->lock()->status = state::ListeningStatus::Listening;
    pipes.rx = std::make_shared<audio::ChunkChannel>(audio::CHUNK_CHANNEL_CAPACITY, clock);
    pipes.dead = std::make_shared<std::atomic<bool>>(false);
    pipes.started = clock.now();
    if (c.before > 0) chunk(c.before);
    pipes.arrived_ms->store(5);
    auto t = start();
    ASSERT_TRUE(clock.wait_parked(2, 5s));  // everything received; the loop's receive and the level meter
    if (c.channel_closed) {
      pipes.rx->close();
    } else {
      pipes.dead->store(true);
    }
    clock.advance(100ms);
    ASSERT_TRUE(ends_with_the_clock_standing(clock, t));

    std::lock_guard lock(mu);
    EXPECT_EQ(handed ? handed->samples.size() : 0u, c.handed);
    EXPECT_EQ(failures, c.failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failure});
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(kept[0].first, c.kept);
      EXPECT_EQ(kept[0].second.stt_engine, "openai");
      EXPECT_EQ(kept[0].second.audio_duration_ms, std::optional<uint64_t>(c.kept / 16));
    }
    if (c.handed) {
      EXPECT_EQ(status_at_finish, (std::vector<state::ListeningStatus>{state::ListeningStatus::Processing}));
      EXPECT_EQ(closed, 1);
    }
  }
}

TEST_F(Fixture, TheCapEndsTheCaptureAfterThreeHundredSecondsAndProcessesIt) {
  chunk(4800);
  auto t = start();
  // The receive times out every 100 ms; step past the cap in large steps.
  for (int i = 0; i < 40 && !handed; ++i) {
    if (!clock.wait_parked(2, 2s)) break;
    clock.advance(10s);
    std::lock_guard lock(mu);
    if (handed) break;
  }
  t.join();
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(handed->samples.size(), 1600u);
  EXPECT_EQ(status_at_finish, (std::vector<state::ListeningStatus>{state::ListeningStatus::Processing}));
}

}  // namespace
