#include "capture/audio/audio.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <span>

#include "capture/audio/audio_testing.hpp"
#include "hand_fed_mic.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using audio::RecordingError;

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  audio::input_gain::LineSink sink() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

class AudioFixture : public ::testing::Test {
 protected:
  AudioFixture() {
    env = testing_support::mic_env(clock, sim.audio_input(), sim.input_volume(), lines.sink());
    sim.sim_input_volume().set_level(0.9f);
  }
  ~AudioFixture() override { audio::INGEST_MUTE.store(false); }

  platform::SimAudioInput& mic() { return sim.sim_audio_input(); }

  runtime::ManualClock clock;
  platform::SimPlatform sim;
  Lines lines;
  audio::AudioEnv env;
  audio::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
};

// ---- conversion -----------------------------------------------------------------------------------------

TEST(AudioConversion, SixteenBitStepTruncatesAndClamps) {
  const std::vector<float> in = {-1.5f, -1.0f, 1.0f, 0.99999f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                                 2.0f,  -0.5f};
  const std::vector<int16_t> want = {-32767, -32767, 32767, 32766, 0, 0, 32767, -16383};
  EXPECT_EQ(audio::resample_to_16k_and_pcm16(in, 16000), want);
}

TEST(AudioConversion, LengthsOfTheSixteenKilohertzConversion) {
  struct Case {
    size_t n;
    uint32_t rate;
    size_t want;
  } cases[] = {{1, 48000, 1}, {3, 8000, 6}, {48000, 48000, 16000}, {441, 44100, 160},
               {0, 48000, 0}, {10, 0, 0},   {5, 16000, 5},         {2, 48000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " @ " + std::to_string(c.rate));
    EXPECT_EQ(audio::resample_to_16k_and_pcm16(std::vector<float>(c.n, 0.25f), c.rate).size(), c.want);
  }
}

// The 16 kHz conversion is band-limited: a tone in the speech band keeps its level and its shape (the
// samples are the tone's own at 16 kHz, from every input rate: one whose instants fall between input
// samples, one below 16 kHz, one with too many such fractions to tabulate), one above 8 kHz does not come
// back folded into it (a linear interpolation lands a 10 kHz tone at 6 kHz at full level).
TEST(AudioConversion, TheSixteenKilohertzConversionKeepsSpeechAndDropsWhatWouldAlias) {
  struct Case {
    uint32_t rate;
    double hz;
    double min_db, max_db;  // the level at 16 kHz against the input's
  };
  const Case cases[] = {
      {48000, 1000, -0.1, 0.1},  {44100, 1000, -0.1, 0.1},  {8000, 1000, -0.1, 0.1},
      {22050, 3000, -0.1, 0.1},  {44101, 1000, -0.1, 0.1},  {48000, 10000, -400, -60},
      {44100, 10000, -400, -60}, {48000, 15000, -400, -60},
  };
  const auto rms = [](std::span<const int16_t> x) {
    double sum = 0;
    for (int16_t v : x) sum += double(v) * double(v);
    return std::sqrt(sum / double(x.size()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz from " + std::to_string(c.rate));
    std::vector<float> tone(c.rate);  // one second
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * c.hz * double(i) / double(c.rate)));
    }
    const auto out = audio::resample_to_16k_and_pcm16(tone, c.rate);
    ASSERT_EQ(out.size(), 16000u);
    // The middle half: the edges of a tone that starts and stops at once are not the question.
    const double level = rms(std::span<const int16_t>(out).subspan(4000, 8000));
    const double db = 20 * std::log10(std::max(level, 1e-9) / (0.5 * 32767 / std::sqrt(2.0)));
    EXPECT_GE(db, c.min_db);
    EXPECT_LE(db, c.max_db);
    if (c.hz < 8000) {
      double worst = 0;
      for (size_t i = 4000; i < 12000; ++i) {
        const double want = 0.5 * 32767 * std::sin(2 * std::numbers::pi * c.hz * double(i) / 16000.0);
        worst = std::max(worst, std::abs(double(out[i]) - want));
      }
      EXPECT_LE(worst, 0.005 * 32767);
    }
  }
}

// A recording converted piece by piece comes out as the whole one converted at once, whatever the pieces:
// no piece's edge is weighted against silence.
TEST(AudioConversion, APieceByPieceConversionIsTheWholeOnes) {
  const std::vector<size_t> mixed = {1, 7, 100, 2881, 3, 5000, 64, 2, 960};
  struct Case {
    uint32_t rate;
    std::vector<size_t> pieces;  // repeated until the recording is used up
  };
  const Case cases[] = {{48000, {1}},  {48000, {2880}}, {48000, mixed}, {44100, mixed},
                        {8000, mixed}, {44101, mixed},  {16000, mixed}, {96000, {4410}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz in pieces of " + std::to_string(c.pieces[0]) + "…");
    std::vector<float> rec(c.rate / 2 + 13);  // half a second and a bit: a chirp
    for (size_t i = 0; i < rec.size(); ++i) {
      const double t = double(i) / double(c.rate);
      rec[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (200 + 3000 * t) * t));
    }
    audio::StreamResampler stream(c.rate);
    std::vector<float> out;
    size_t at = 0;
    for (size_t k = 0; at < rec.size(); ++k) {
      const size_t n = std::min(c.pieces[k % c.pieces.size()], rec.size() - at);
      const auto got = stream.push(std::span<const float>(rec).subspan(at, n));
      out.insert(out.end(), got.begin(), got.end());
      at += n;
    }
    const auto rest = stream.flush();
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, c.rate == 16000 ? rec : audio::band_limited_resample(rec, c.rate));
  }
}

// A segment's buffer read at 16 kHz again and again as it grows, is cut or trimmed: every read gives what
// converting the whole buffer as it stands gives, sample for sample.
TEST(AudioConversion, AGrowingBufferReadAt16kIsTheWholeBufferConverted) {
  struct Step {
    enum { Append, CutFront, TrimEnd, Replace, ReadUpTo } kind;
    size_t n;
  };
  const std::vector<Step> steps = {
      {Step::Append, 1},      {Step::Append, 2880}, {Step::Append, 7},      {Step::Append, 5000},
      {Step::ReadUpTo, 4000}, {Step::Append, 2881}, {Step::CutFront, 1234}, {Step::Append, 960},
      {Step::TrimEnd, 333},   {Step::Append, 64},   {Step::Replace, 12000}, {Step::Append, 2},
      {Step::Append, 30000},
  };
  for (const uint32_t rate : {48000u, 44100u, 44101u, 16000u, 8000u}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    auto buffer = std::make_shared<audio::SampleBuffer>();
    audio::Pcm16kReader reader(buffer, rate);
    EXPECT_TRUE(reader.read().empty());
    size_t made = 0;
    const auto sample = [&made, rate] {
      const double t = double(made++) / double(rate);
      return static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * (200 + 3000 * std::fmod(t, 1.0)) * t));
    };
    for (size_t k = 0; k < steps.size(); ++k) {
      const Step& step = steps[k];
      SCOPED_TRACE("step " + std::to_string(k));
      size_t upto = SIZE_MAX;
      {
        std::lock_guard lock(buffer->mutex);
        std::vector<float>& data = buffer->data;
        switch (step.kind) {
          case Step::Append:
            for (size_t i = 0; i < step.n; ++i) data.push_back(sample());
            break;
          case Step::CutFront:
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(step.n));
            ++buffer->rewrites;
            break;
          case Step::TrimEnd:
            data.resize(data.size() - step.n);
            ++buffer->rewrites;
            break;
          case Step::Replace:
            data.assign(step.n, 0.0f);
            for (float& x : data) x = sample();
            ++buffer->rewrites;
            break;
          case Step::ReadUpTo:
            upto = step.n;
            break;
        }
      }
      std::vector<float> whole;
      {
        std::lock_guard lock(buffer->mutex);
        whole.assign(buffer->data.begin(),
                     buffer->data.begin() + static_cast<std::ptrdiff_t>(std::min(upto, buffer->data.size())));
      }
      const auto want = audio::resample_to_16k_and_pcm16(whole, rate);
      EXPECT_EQ(reader.read(upto), want);
      EXPECT_EQ(audio::pcm16_at_16k(whole, rate), want);
      EXPECT_EQ(reader.taken(), whole.size());
    }
    // A read with nothing new gives the same again.
    EXPECT_EQ(reader.read(), audio::resample_to_16k_and_pcm16(buffer->data, rate));
  }
}

TEST(AudioConversion, DownmixFormatsAndChannels) {
  const int16_t i16[] = {-32768, 32767, 0};
  const auto m16 = audio::downmix_i16(i16, 1);
  ASSERT_EQ(m16.size(), 3u);
  EXPECT_NEAR(m16[0], -1.00003f, 1e-5f);
  EXPECT_EQ(m16[1], 1.0f);
  EXPECT_EQ(audio::resample_to_16k_and_pcm16(m16, 16000)[0], -32767);

  const uint16_t u16[] = {0, 65535};
  EXPECT_EQ(audio::downmix_u16(u16, 1), (std::vector<float>{-1.0f, 1.0f}));

  // Stereo (0.5, -0.5) is silence; a trailing partial frame is dropped.
  const float stereo[] = {0.5f, -0.5f, 0.25f, 0.75f, 0.9f};
  EXPECT_EQ(audio::downmix_f32(stereo, 2), (std::vector<float>{0.0f, 0.5f}));
  const float three[] = {0.3f, 0.6f, 0.9f};
  EXPECT_NEAR(audio::downmix_f32(three, 3).at(0), 0.6f, 1e-6f);
}

// ---- the pipeline ---------------------------------------------------------------------------------------

TEST_F(AudioFixture, CallbackDeliversMonoChunksWithLevelAndArrival) {
  struct Case {
    const char* name;
    platform::InputConfig config;
    std::function<size_t(platform::SimAudioInput&)> feed;
    std::vector<float> want;
  };
  static const int16_t i16[] = {-32768, 0, 32767, 32767};
  static const uint16_t u16[] = {0, 65535, 0, 65535};
  static const float stereo[] = {0.5f, -0.5f, 0.5f, 0.25f, 1.0f};
  const Case cases[] = {
      {"i16 mono",
       {48000, 1, platform::SampleFormat::I16},
       [](auto& m) { return m.feed_i16(i16); },
       {-32768.0f / 32767.0f, 0.0f, 1.0f, 1.0f}},
      {"u16 stereo",
       {44100, 2, platform::SampleFormat::U16},
       [](auto& m) { return m.feed_u16(u16); },
       {0.0f, 0.0f}},
      {"f32 stereo, partial frame",
       {48000, 2, platform::SampleFormat::F32},
       [](auto& m) { return m.feed_f32(stereo); },
       {0.0f, 0.375f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mic().set_config(c.config);
    auto built = audio::build_pipeline(env, stop);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->pipes.sample_rate, c.config.sample_rate);
    EXPECT_EQ(built->device_name, "Sim Microphone");
    EXPECT_EQ(built->pipes.arrived_ms->load(), 0u);
    ASSERT_TRUE(built->stream->play());
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(c.feed(mic()), 1u);
    auto chunk = built->pipes.rx->try_recv();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->size(), c.want.size());
    float sum = 0;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR((*chunk)[i], c.want[i], 1e-6f) << i;
      sum += std::fabs((*chunk)[i]);
    }
    EXPECT_NEAR(audio::level_value_for_tests(built->pipes), sum / static_cast<float>(c.want.size()), 1e-6f);
    EXPECT_EQ(built->pipes.arrived_ms->load(), 250u);
  }
}

TEST_F(AudioFixture, ArrivalIsNeverZeroOnceAudioCame) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  const float s[] = {0.1f};
  mic().feed_f32(s);
  EXPECT_EQ(built->pipes.arrived_ms->load(), 1u);
}

TEST_F(AudioFixture, IngestMuteSilencesChunksAndLevel) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  const float loud[] = {0.8f, -0.8f, 0.8f};
  mic().feed_f32(loud);
  EXPECT_GT(audio::level_value_for_tests(built->pipes), 0.7f);
  audio::INGEST_MUTE.store(true);
  mic().feed_f32(loud);
  (void)built->pipes.rx->try_recv();
  auto muted = built->pipes.rx->try_recv();
  ASSERT_TRUE(muted);
  EXPECT_EQ(*muted, (std::vector<float>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(audio::level_value_for_tests(built->pipes), 0.0f);
}

TEST_F(AudioFixture, StopFlagSilencesTheCallbackEntirely) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  const float s[] = {0.5f};
  clock.advance(std::chrono::milliseconds(10));
  mic().feed_f32(s);
  stop->store(true);
  clock.advance(std::chrono::milliseconds(90));
  mic().feed_f32(s);
  EXPECT_EQ(built->pipes.rx->size(), 1u);
  EXPECT_EQ(built->pipes.arrived_ms->load(), 10u);
}

TEST_F(AudioFixture, FullChannelDropsNewestChunkButLevelMoves) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  const float quiet[] = {0.1f};
  for (size_t i = 0; i < audio::CHUNK_CHANNEL_CAPACITY; ++i) mic().feed_f32(quiet);
  const float loud[] = {0.9f};
  mic().feed_f32(loud);
  EXPECT_EQ(built->pipes.rx->size(), audio::CHUNK_CHANNEL_CAPACITY);
  EXPECT_NEAR(audio::level_value_for_tests(built->pipes), 0.9f, 1e-6f);
}

TEST_F(AudioFixture, StreamErrorSetsDeadAndPrints) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  (void)lines.take();
  mic().unplug();
  EXPECT_TRUE(built->pipes.is_dead());
  EXPECT_EQ(lines.take(), (std::vector<std::string>{"audio stream error: device removed"}));
  mic().fail_streams("again");  // once dead, nothing more is reported
  EXPECT_TRUE(lines.take().empty());
}

TEST_F(AudioFixture, BuildFailuresAreNamed) {
  {
    mic().unplug();
    auto r = audio::build_pipeline(env, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(audio::classify(r.error(), mic()), RecordingError::NoMicrophone);
    mic().plug("Mic 2");
  }
  {
    mic().fail_config("device busy");
    auto r = audio::build_pipeline(env, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "input config: device busy");
    EXPECT_EQ(audio::classify(r.error(), mic()), RecordingError::RecordingFailed);
    mic().fail_config(std::nullopt);
  }
  {
    mic().set_config({48000, 1, platform::SampleFormat::Other});
    auto r = audio::build_pipeline(env, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported sample format");
    mic().set_config({48000, 1, platform::SampleFormat::F32});
  }
  {
    mic().fail_build("no stream for you");
    auto r = audio::build_pipeline(env, stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no stream for you");
  }
}

TEST_F(AudioFixture, ClassifyOrder) {
  const vq::Error unrelated("something else");
  EXPECT_EQ(audio::classify(unrelated, mic()), RecordingError::RecordingFailed);
  EXPECT_EQ(audio::classify(audio::recording_error(RecordingError::NoMicrophone), mic()),
            RecordingError::NoMicrophone);
  // A carried value survives added context.
  vq::Error wrapped = audio::recording_error(RecordingError::RecordingFailed);
  wrapped.context("start dictation");
  EXPECT_EQ(audio::classify(wrapped, mic()), RecordingError::RecordingFailed);
  mic().set_authorization(platform::MicAuthorization::Denied);
  EXPECT_EQ(audio::classify(unrelated, mic()), RecordingError::MicrophonePermissionOff);
  EXPECT_EQ(audio::classify(audio::recording_error(RecordingError::NoMicrophone), mic()),
            RecordingError::MicrophonePermissionOff);
  mic().set_authorization(platform::MicAuthorization::Restricted);
  EXPECT_EQ(audio::classify(unrelated, mic()), RecordingError::MicrophonePermissionOff);
}

TEST(RecordingErrorNames, DisplayWireAndCode) {
  const std::tuple<RecordingError, std::string_view, std::string_view> cases[] = {
      {RecordingError::NoMicrophone, "NoMicrophone", "noMicrophone"},
      {RecordingError::MicrophonePermissionOff, "MicrophonePermissionOff", "microphonePermissionOff"},
      {RecordingError::RecordingFailed, "RecordingFailed", "recordingFailed"},
  };
  for (const auto& [e, display, wire] : cases) {
    SCOPED_TRACE(display);
    EXPECT_EQ(audio::recording_error_wire(e), wire);
    const vq::Error err = audio::recording_error(e);
    EXPECT_EQ(err.message(), display);
    ASSERT_TRUE(err.code());
    EXPECT_EQ(vq::error_code_name(*err.code()), wire);
  }
}

// ---- the recorder ---------------------------------------------------------------------------------------

TEST_F(AudioFixture, ColdRecorderPlaysGathersAndPausesOnDrop) {
  {
    auto rec = audio::ContinuousRecorder::create(env, stop);
    ASSERT_TRUE(rec) << rec.error().message();
    EXPECT_FALSE(rec->warm());
    EXPECT_EQ(rec->opened_ms(), 0u);
    EXPECT_EQ(mic().playing_streams(), 1u);
    EXPECT_FALSE(rec->fresh_audio());
    EXPECT_GE(rec->samples()->data.capacity(), 48000u * 30);
    clock.advance(std::chrono::milliseconds(5));
    const float s[] = {0.25f, 0.5f};
    mic().feed_f32(s);
    mic().feed_f32(s);
    EXPECT_TRUE(rec->fresh_audio());
    EXPECT_EQ(rec->drain(), 4u);
    EXPECT_EQ(rec->snapshot(), (std::vector<float>{0.25f, 0.5f, 0.25f, 0.5f}));
    EXPECT_FALSE(rec->drain_one_until(clock.now()));
  }
  EXPECT_EQ(mic().pauses(), 1u);
  EXPECT_EQ(mic().live_streams(), 0u);
}

TEST_F(AudioFixture, ColdRecorderRefusesWithoutPermissionAndRestoresOnStartFailure) {
  mic().set_authorization(platform::MicAuthorization::Denied);
  auto refused = audio::ContinuousRecorder::create(env, stop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find<RecordingError>() ? *refused.error().find<RecordingError>()
                                                   : RecordingError::RecordingFailed,
            RecordingError::MicrophonePermissionOff);
  EXPECT_EQ(mic().streams_built(), 0u);
  mic().set_authorization(platform::MicAuthorization::NotDetermined);  // not yet determined goes on

  sim.sim_input_volume().set_level(0.5f);
  mic().fail_start("cannot start");
  (void)lines.take();
  auto failed = audio::ContinuousRecorder::create(env, stop);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot start");
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"input-gain: 0.50 -> 0.72", "input-gain: restored -> 0.50"}));
  EXPECT_EQ(sim.sim_input_volume().level(), 0.5f);
  EXPECT_EQ(mic().live_streams(), 0u);
}

TEST_F(AudioFixture, WarmRecorderHandsPipesBackWithoutTouchingTheStream) {
  auto built = audio::build_pipeline(env, stop);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->stream->play());
  clock.advance(std::chrono::milliseconds(700));
  std::optional<audio::MicPipes> back;
  {
    auto rec = audio::ContinuousRecorder::from_parts(env, built->pipes, stop, true,
                                                     [&](audio::MicPipes p) { back = std::move(p); });
    EXPECT_TRUE(rec.warm());
    EXPECT_EQ(rec.opened_ms(), 700u);
    const float s[] = {0.1f};
    mic().feed_f32(s);  // arrived_ms 700 is not past opened_ms 700
    EXPECT_FALSE(rec.fresh_audio());
    clock.advance(std::chrono::milliseconds(1));
    mic().feed_f32(s);
    EXPECT_TRUE(rec.fresh_audio());
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rx, built->pipes.rx);
  EXPECT_EQ(mic().pauses(), 0u);
  EXPECT_EQ(mic().playing_streams(), 1u);
}

// ---- input gain -----------------------------------------------------------------------------------------

TEST_F(AudioFixture, InputGainLines) {
  auto& vol = sim.sim_input_volume();
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> during;
    std::vector<std::string> want;
    float after;
  };
  const Case cases[] = {
      {"no device",
       [&] { vol.set_device(std::nullopt); },
       [] {},
       {"input-gain: skipped (no default input device)"},
       0.3f},
      {"device 0 is a device like any other (PulseAudio's first source)",
       [&] { vol.set_device(0u); },
       [] {},
       {"input-gain: 0.30 -> 0.72", "input-gain: restored -> 0.30"},
       0.3f},
      {"no control",
       [&] { vol.set_has_control(false); },
       [] {},
       {"input-gain: skipped (device has no volume control)"},
       0.3f},
      {"loud enough",
       [&] { vol.set_level(0.8f); },
       [] {},
       {"input-gain: 0.80 already >= target 0.72, no change"},
       0.8f},
      {"exactly the target",
       [&] { vol.set_level(0.72f); },
       [] {},
       {"input-gain: 0.72 already >= target 0.72, no change"},
       0.72f},
      {"set fails",
       [&] { vol.fail_sets(true); },
       [] {},
       {"input-gain: skipped (set failed, device=7)"},
       0.3f},
      {"raised and restored",
       [] {},
       [] {},
       {"input-gain: 0.30 -> 0.72", "input-gain: restored -> 0.30"},
       0.3f},
      {"restored over the user's change",
       [] {},
       [&] { vol.set_level(0.9f); },
       {"input-gain: 0.30 -> 0.72", "input-gain: restored -> 0.30"},
       0.3f},
      {"restore fails",
       [] {},
       [&] { vol.fail_sets(true); },
       {"input-gain: 0.30 -> 0.72", "input-gain: restore FAILED for device=7, wanted 0.30"},
       0.72f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vol.set_device(7u);
    vol.set_has_control(true);
    vol.fail_sets(false);
    vol.set_level(0.3f);
    c.setup();
    const size_t writes_before = vol.writes().size();
    {
      auto g = audio::input_gain::InputGainGuard::engage(vol, lines.sink());
      c.during();
    }
    EXPECT_EQ(lines.take(), c.want);
    EXPECT_FLOAT_EQ(vol.level(), c.after);
    if (c.want.size() == 1) {
      EXPECT_EQ(vol.writes().size(), writes_before);  // nothing engaged, nothing written
    }
  }
}

}  // namespace
