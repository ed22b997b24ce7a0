#include "voxquill/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "audio_fixtures.hpp"

namespace vad {
namespace {

using audio_fixtures::concat;
using audio_fixtures::constant;
using audio_fixtures::overwrite;
using audio_fixtures::square;
using audio_fixtures::zeros;

// ---- silence test -------------------------------------------------------------------------------------

TEST(IsSilenceTest, CountsVoicedFramesOfFourHundredEighty) {
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    bool silent;
  } cases[] = {
      {"empty", {}, true},
      {"479 samples at full scale", constant<int16_t>(479, 32767), true},
      {"one loud frame", constant<int16_t>(480, 32767), true},
      {"961 samples of 1000: frames of 480, 480 and 1, all voiced", constant<int16_t>(961, 1000), false},
      {"960 samples of 1000: two voiced frames only", constant<int16_t>(960, 1000), true},
      {"only two frames reach 300",
       concat<int16_t>(
           {constant<int16_t>(480, 300), constant<int16_t>(480, 300), constant<int16_t>(480, 299)}),
       true},
      {"RMS exactly 300 is voiced", constant<int16_t>(1440, 300), false},
      {"negative samples count by their square", constant<int16_t>(1440, -300), false},
      {"third voiced frame after quiet ones",
       concat<int16_t>({constant<int16_t>(480, 1000), constant<int16_t>(4800, 10),
                        constant<int16_t>(480, 1000), constant<int16_t>(480, 5),
                        constant<int16_t>(480, 1000)}),
       false},
      // A short last frame is measured over its own length: one sample of 300 is a voiced frame.
      {"short last frame of one voiced sample",
       concat<int16_t>({constant<int16_t>(960, 1000), constant<int16_t>(1, 300)}), false},
      {"short last frame of one sample below 300",
       concat<int16_t>({constant<int16_t>(960, 1000), constant<int16_t>(1, 299)}), true},
      // 240 samples of 600 and 240 zeros: RMS = 600 / sqrt(2) = 424 per frame.
      {"half-filled frames",
       [] {
         std::vector<int16_t> v;
         for (int f = 0; f < 3; ++f) {
           auto loud = constant<int16_t>(240, 600);
           auto quiet = constant<int16_t>(240, 0);
           v.insert(v.end(), loud.begin(), loud.end());
           v.insert(v.end(), quiet.begin(), quiet.end());
         }
         return v;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_silence(c.samples), c.silent);
  }
}

// ---- long-audio split ---------------------------------------------------------------------------------

std::vector<size_t> piece_sizes(const std::vector<std::span<const float>>& pieces) {
  std::vector<size_t> sizes;
  for (const auto& p : pieces) sizes.push_back(p.size());
  return sizes;
}

// The pieces are consecutive views that cover the input exactly.
void expect_covers(const std::vector<std::span<const float>>& pieces, const std::vector<float>& input) {
  ASSERT_FALSE(pieces.empty());
  const float* next = input.data();
  size_t total = 0;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.data(), next);
    next = p.data() + p.size();
    total += p.size();
  }
  EXPECT_EQ(total, input.size());
}

TEST(SplitLongAudioTest, PieceLengthsOfUniformAudio) {
  struct Case {
    std::string name;
    size_t len;
    size_t max;
    std::vector<size_t> sizes;
  } cases[] = {
      {"at the limit max + max/8", 450'000, 400'000, {450'000}},
      {"one past the limit", 450'001, 400'000, {241'600, 208'401}},
      // Every window has energy 0: the first (starting at 240,000) wins, cut in its middle.
      {"500,000 zeros", 500'000, 400'000, {241'600, 258'400}},
      // The search starts 60% into each piece, not 60% into the input.
      {"several pieces", 1'300'000, 400'000, {241'600, 241'600, 241'600, 241'600, 333'600}},
      // No window of 3,200 fits between 3,000 and 5,000: cut at max.
      {"max 5,000", 11'000, 5'000, {5'000, 5'000, 1'000}},
      // Exactly one window fits (4,800 + 3,200 = 8,000).
      {"max 8,000", 20'000, 8'000, {6'400, 6'400, 7'200}},
      {"max 7,000: no window fits", 16'000, 7'000, {7'000, 7'000, 2'000}},
      {"empty input", 0, 400'000, {0}},
      {"max 1", 3, 1, {1, 1, 1}},
      {"max 0 is taken as 1", 3, 0, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = zeros(c.len);
    const auto pieces = split_long_audio(input, c.max);
    EXPECT_EQ(piece_sizes(pieces), c.sizes);
    expect_covers(pieces, input);
  }
}

TEST(SplitLongAudioTest, CutsInTheQuietestWindow) {
  const auto tone = [] { return square(500'000, 0.1f); };
  struct Case {
    std::string name;
    std::vector<std::pair<size_t, size_t>> quiet;  // [from, to) stretches of zeros
    std::vector<size_t> sizes;
  } cases[] = {
      // Windows start at 240,000 + k × 1,600; 300,800 covers all but 200 samples of the gap.
      {"gap not aligned to a window", {{301'000, 304'200}}, {302'400, 197'600}},
      {"aligned gap", {{300'800, 304'000}}, {302'400, 197'600}},
      // 300,000 is half-way between window starts: the windows at 299,200 and 300,800 each hold 2,400 of
      // its zeros and have equal energy.
      {"gap shared equally by two windows: the first wins", {{300'000, 303'200}}, {300'800, 199'200}},
      // A later window replaces an earlier one only when strictly quieter.
      {"later, quieter gap wins", {{250'000, 252'000}, {350'000, 353'200}}, {352'000, 148'000}},
      {"two equal gaps: the first wins", {{260'800, 264'000}, {350'400, 353'600}}, {262'400, 237'600}},
      {"window ending exactly at max", {{396'800, 400'000}}, {398'400, 101'600}},
      // Past max nothing is searched: the uniform tone's first window wins.
      {"gap beyond max", {{400'000, 403'200}}, {241'600, 258'400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = tone();
    for (const auto& [from, to] : c.quiet) overwrite(input, from, zeros(to - from));
    const auto pieces = split_long_audio(input, 400'000);
    EXPECT_EQ(piece_sizes(pieces), c.sizes);
    expect_covers(pieces, input);
  }
}

TEST(SplitLongAudioTest, WindowsWhoseEnergyOverflowsAreNeverChosen) {
  // 3e19 squared overflows single precision: no window's energy is below the largest finite float, so the
  // cut falls back to max.
  const auto input = constant<float>(500'000, 3e19f);
  EXPECT_EQ(piece_sizes(split_long_audio(input, 400'000)), (std::vector<size_t>{400'000, 100'000}));
}

// ---- streaming segmenter ------------------------------------------------------------------------------

constexpr size_t RATE = 16'000;
constexpr size_t FRAME = 320;

// Feeds `samples` in batches of `batch`; returns (index of the batch that returned a cut, the cut).
struct Outcome {
  std::optional<size_t> batch;
  std::optional<size_t> cut;
};
Outcome feed_in_batches(Segmenter& seg, const std::vector<float>& samples, size_t batch) {
  size_t index = 0;
  for (size_t at = 0; at < samples.size(); at += batch, ++index) {
    const auto part = std::span<const float>(samples).subspan(at, std::min(batch, samples.size() - at));
    if (auto cut = seg.feed(part)) return {index, cut};
  }
  return {};
}

TEST(SegmenterTest, DerivedLengths) {
  struct Case {
    size_t rate;
    size_t frame, min_voice, pause, forced;
  } cases[] = {
      {16'000, 320, 12'800, 8'000, 128'000},
      {48'000, 960, 38'400, 24'000, 384'000},
      {44'100, 882, 35'280, 22'050, 352'800},
      {49, 1, 39, 24, 392},
      {0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const Segmenter seg(c.rate);
    EXPECT_EQ(seg.frame_len(), c.frame);
    EXPECT_EQ(seg.min_voice_samples(), c.min_voice);
    EXPECT_EQ(seg.closing_pause_samples(), c.pause);
    EXPECT_EQ(seg.forced_samples(), c.forced);
  }
}

TEST(SegmenterTest, PartialFrameIsKeptPending) {
  Segmenter seg(RATE);
  EXPECT_EQ(seg.feed(zeros(100)), std::nullopt);
  EXPECT_EQ(seg.pending_samples(), 100u);
  EXPECT_EQ(seg.segment_samples(), 0u);
  EXPECT_EQ(seg.noise_floor(), std::numeric_limits<float>::max());
  // 220 more complete the frame.
  EXPECT_EQ(seg.feed(zeros(220)), std::nullopt);
  EXPECT_EQ(seg.pending_samples(), 0u);
  EXPECT_EQ(seg.segment_samples(), FRAME);
}

// 10 frames of noise at RMS 0.001, 50 frames of tone at RMS 0.1, then zeros.
std::vector<float> speech_then_pause(size_t zero_frames) {
  return concat<float>({square(10 * FRAME, 0.001f), square(50 * FRAME, 0.1f), zeros(zero_frames * FRAME)});
}

TEST(SegmenterTest, PauseAfterEnoughVoiceCutsBeforeTheMargin) {
  for (size_t batch : {FRAME, size_t{77}, size_t{1000}}) {
    SCOPED_TRACE(batch);
    Segmenter seg(RATE);
    const auto audio = speech_then_pause(40);
    const auto out = feed_in_batches(seg, audio, batch);
    ASSERT_TRUE(out.cut.has_value());
    // 85 frames of 320 samples less the 4,000-sample margin.
    EXPECT_EQ(*out.cut, 23'200u);
    // The 25th zero frame (frame 85) completes the 8,000-sample pause.
    EXPECT_EQ(*out.batch, (85 * FRAME - 1) / batch);
  }
}

TEST(SegmenterTest, CutStopsConsumingAndKeepsPendingAndFloor) {
  Segmenter seg(RATE);
  const auto audio = speech_then_pause(40);
  EXPECT_EQ(seg.feed(audio), 23'200u);
  // The 15 frames after the deciding one stay pending; the counters start again.
  EXPECT_EQ(seg.pending_samples(), 15 * FRAME);
  EXPECT_EQ(seg.segment_samples(), 0u);
  EXPECT_EQ(seg.voiced_samples(), 0u);
  EXPECT_EQ(seg.silence_samples(), 0u);
  // Zero frames pushed the floor down to its minimum, and it carries over.
  EXPECT_EQ(seg.noise_floor(), 0.0005f);
  // The pending zeros are consumed by the next feed, without enough voice for a cut.
  EXPECT_EQ(seg.feed({}), std::nullopt);
  EXPECT_EQ(seg.pending_samples(), 0u);
  EXPECT_EQ(seg.segment_samples(), 15 * FRAME);
  EXPECT_EQ(seg.silence_samples(), 15 * FRAME);
}

TEST(SegmenterTest, ShortPauseDoesNotClose) {
  // 20 zero frames (6,400 samples) are below the closing pause; voice resets the pause count.
  Segmenter seg(RATE);
  const auto audio = concat<float>({square(10 * FRAME, 0.001f), square(50 * FRAME, 0.1f), zeros(20 * FRAME),
                                    square(10 * FRAME, 0.1f), zeros(30 * FRAME)});
  const auto out = feed_in_batches(seg, audio, FRAME);
  ASSERT_TRUE(out.cut.has_value());
  EXPECT_EQ(*out.batch, 10u + 50 + 20 + 10 + 25 - 1);
  EXPECT_EQ(*out.cut, (10 + 50 + 20 + 10 + 25) * FRAME - 4'000);
}

TEST(SegmenterTest, NoCutBeforeMinimumVoice) {
  // 39 voiced frames (12,480 samples) fall short of 12,800: neither a long pause nor the forced length cuts.
  Segmenter seg(RATE);
  const auto audio = concat<float>({square(FRAME, 0.001f), square(39 * FRAME, 0.1f), zeros(200'000)});
  EXPECT_EQ(feed_in_batches(seg, audio, FRAME).cut, std::nullopt);
  EXPECT_EQ(seg.voiced_samples(), 39 * FRAME);
  EXPECT_EQ(seg.segment_samples(), audio.size());
  // One more voiced frame reaches the minimum. The pause count restarted with it, but the segment is past
  // the forced length, so it is cut at once in the quietest window of its last two fifths: all windows
  // there are zeros and the first one wins.
  const size_t n = audio.size() + FRAME;
  EXPECT_EQ(seg.feed(square(FRAME, 0.1f)), 3 * n / 5 + 1'600);
}

TEST(SegmenterTest, OnlySilenceNeverCuts) {
  for (float level : {0.0f, 0.001f, 0.05f}) {
    SCOPED_TRACE(level);
    Segmenter seg(RATE);
    const auto audio = square(60 * RATE, level);
    EXPECT_EQ(feed_in_batches(seg, audio, FRAME).cut, std::nullopt);
    EXPECT_EQ(seg.voiced_samples(), 0u);
    EXPECT_EQ(seg.segment_samples(), audio.size());
  }
}

TEST(SegmenterTest, LongSpeechIsCutAtTheForcedLength) {
  // A tone without a pause: the cut comes at the frame that brings the segment to 128,000 samples (frame
  // 400) and lies in the middle of the quietest window of the last two fifths.
  struct Case {
    std::string name;
    std::optional<size_t> dip_at;  // a quieter (still voiced) stretch of one window, counted in the segment
    size_t cut;
  } cases[] = {
      {"uniform tone: first window wins", std::nullopt, 78'400},
      {"quieter stretch", 100'800, 102'400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = concat<float>({square(10 * FRAME, 0.001f), square(500 * FRAME, 0.1f)});
    if (c.dip_at) overwrite(audio, *c.dip_at, square(3'200, 0.05f));
    Segmenter seg(RATE);
    const auto out = feed_in_batches(seg, audio, FRAME);
    ASSERT_TRUE(out.cut.has_value());
    EXPECT_EQ(*out.batch, 399u);
    EXPECT_EQ(*out.cut, c.cut);
    EXPECT_GE(*out.cut, 78'400u);
    EXPECT_LE(*out.cut, 126'400u);
  }
}

TEST(SegmenterTest, PauseShorterThanTheMarginUsesTheQuietCut) {
  // At 4,000 Hz the closing pause is 2,000 samples, less than the 4,000-sample margin; a short segment
  // (below 3/5 n + 6,400) is cut whole.
  Segmenter seg(4'000);
  const size_t frame = seg.frame_len();
  ASSERT_EQ(frame, 80u);
  const auto audio = concat<float>({square(frame, 0.001f), square(40 * frame, 0.1f), zeros(25 * frame)});
  EXPECT_EQ(feed_in_batches(seg, audio, frame).cut, audio.size());
}

TEST(SegmenterTest, LoudStartSetsTheFloorToItsOwnLevel) {
  Segmenter seg(RATE);
  // The first frame is never voiced: it teaches the floor.
  EXPECT_EQ(seg.feed(square(FRAME, 0.1f)), std::nullopt);
  EXPECT_EQ(seg.voiced_samples(), 0u);
  EXPECT_NEAR(seg.noise_floor(), 0.1f, 1e-6f);
  // Frames of the same level stay below three times the floor.
  EXPECT_EQ(seg.feed(square(100 * FRAME, 0.1f)), std::nullopt);
  EXPECT_EQ(seg.voiced_samples(), 0u);
  EXPECT_EQ(seg.silence_samples(), 101 * FRAME);
  // A quiet frame lowers the floor; then the same level counts as voice.
  EXPECT_EQ(seg.feed(square(FRAME, 0.001f)), std::nullopt);
  EXPECT_NEAR(seg.noise_floor(), 0.001f, 1e-8f);
  EXPECT_EQ(seg.feed(square(FRAME, 0.1f)), std::nullopt);
  EXPECT_EQ(seg.voiced_samples(), FRAME);
  EXPECT_EQ(seg.silence_samples(), 0u);
}

TEST(SegmenterTest, FloorRisesSlowlyAndHasAMinimum) {
  Segmenter seg(RATE);
  seg.feed(square(FRAME, 0.01f));
  const float learned = seg.noise_floor();
  // An unvoiced frame at or above the floor raises it by 0.2%.
  seg.feed(square(FRAME, 0.02f));
  EXPECT_EQ(seg.noise_floor(), learned * 1.002f);
  // Below the floor: the floor follows, but not below 0.0005.
  seg.feed(zeros(FRAME));
  EXPECT_EQ(seg.noise_floor(), 0.0005f);
  // The minimum threshold 0.002 still applies: 0.0019 is not voice although it is over 3 × 0.0005.
  seg.feed(square(FRAME, 0.0019f));
  EXPECT_EQ(seg.voiced_samples(), 0u);
  seg.feed(square(FRAME, 0.0021f));
  EXPECT_EQ(seg.voiced_samples(), FRAME);
}

TEST(SegmenterTest, RestartWithDropsStateAndFeeds) {
  Segmenter seg(RATE);
  seg.feed(concat<float>({square(10 * FRAME, 0.001f), square(20 * FRAME, 0.1f), zeros(100)}));
  ASSERT_NE(seg.noise_floor(), std::numeric_limits<float>::max());
  EXPECT_EQ(seg.restart_with({}), std::nullopt);
  EXPECT_EQ(seg.pending_samples(), 0u);
  EXPECT_EQ(seg.segment_samples(), 0u);
  EXPECT_EQ(seg.voiced_samples(), 0u);
  EXPECT_EQ(seg.noise_floor(), std::numeric_limits<float>::max());
  EXPECT_EQ(seg.sample_rate(), RATE);

  // Samples that already hold a finished stretch give that cut at once.
  EXPECT_EQ(seg.restart_with(speech_then_pause(30)), 23'200u);
  EXPECT_EQ(seg.pending_samples(), 5 * FRAME);
}

TEST(SegmenterTest, DictationLoopCutsSuccessiveStretches) {
  // The caller keeps its own copy since the last cut, transcribes the first `cut` samples and restarts with
  // the rest, as the dictation flow does.
  const auto stretch = speech_then_pause(40);
  const auto recording = concat<float>({stretch, stretch});
  Segmenter seg(RATE);
  std::vector<float> copy;
  std::vector<size_t> cuts;
  for (size_t at = 0; at < recording.size(); at += FRAME) {
    const auto batch = std::span<const float>(recording).subspan(at, FRAME);
    copy.insert(copy.end(), batch.begin(), batch.end());
    auto cut = seg.feed(batch);
    while (cut && *cut > 0 && *cut <= copy.size()) {
      cuts.push_back(*cut);
      copy.erase(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(*cut));
      cut = seg.restart_with(copy);
    }
  }
  // The first stretch; then the second one begins with the 4,000 samples of pause left over and the 15
  // zero frames of the first stretch's tail. Its frames are counted from the copy's start, 160 samples off
  // the grid of the recording, so the frame straddling the end of the tone (half tone, RMS 0.07) is still
  // voiced and the pause starts 160 samples later.
  ASSERT_EQ(cuts.size(), 2u);
  EXPECT_EQ(cuts[0], 23'200u);
  EXPECT_EQ(cuts[1], 4'000u + 15 * FRAME + 85 * FRAME + 160 - 4'000);
}

}  // namespace
}  // namespace vad
