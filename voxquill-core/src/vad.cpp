#include "voxquill/vad.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vad {
namespace {

constexpr size_t SILENCE_FRAME = 480;
constexpr double SILENCE_VOICED_RMS = 300.0;
constexpr int SILENCE_VOICED_FRAMES = 3;

constexpr size_t QUIET_WINDOW = 3200;
constexpr size_t QUIET_STEP = 1600;
constexpr size_t QUIET_MIN_SPAN = 6400;
constexpr size_t PAUSE_MARGIN = 4000;

constexpr float START_NOISE_FLOOR = std::numeric_limits<float>::max();
constexpr float FLOOR_FACTOR = 3.0f;
constexpr float MIN_THRESHOLD = 0.002f;
constexpr float FLOOR_MINIMUM = 0.0005f;
constexpr float FLOOR_RISE = 1.002f;

// Sequential single-precision sum of squares, in sample order.
float sum_of_squares(std::span<const float> samples) {
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  return sum;
}

// Start of the quietest window of QUIET_WINDOW samples among those starting at `from`, `from` + QUIET_STEP, …
// that end at or before `end`. The first of equal minima wins; a window whose energy is not below the
// largest finite float (an overflow) is never chosen.
std::optional<size_t> quietest_window(std::span<const float> samples, size_t from, size_t end) {
  std::optional<size_t> best;
  float best_energy = std::numeric_limits<float>::max();
  for (size_t w = from; w + QUIET_WINDOW <= end; w += QUIET_STEP) {
    const float energy = sum_of_squares(samples.subspan(w, QUIET_WINDOW));
    if (energy < best_energy) {
      best_energy = energy;
      best = w;
    }
  }
  return best;
}

// Where to cut a segment of n samples when no pause margin is available: the middle of the quietest window
// in its last two fifths, or the whole segment when that stretch is too short to search.
size_t quiet_cut(std::span<const float> segment) {
  const size_t n = segment.size();
  const size_t a = 3 * n / 5;
  if (n < a + QUIET_MIN_SPAN) return n;
  const auto w = quietest_window(segment, a, n);
  return w ? *w + QUIET_STEP : n;
}

}  // namespace

bool is_silence(std::span<const int16_t> samples) {
  if (samples.size() < SILENCE_FRAME) return true;
  int voiced = 0;
  for (size_t start = 0; start < samples.size(); start += SILENCE_FRAME) {
    const auto frame = samples.subspan(start, std::min(SILENCE_FRAME, samples.size() - start));
    double sum = 0.0;
    for (int16_t s : frame) {
      const double x = s;
      sum += x * x;
    }
    const double rms = std::sqrt(sum / static_cast<double>(frame.size()));
    if (rms >= SILENCE_VOICED_RMS && ++voiced == SILENCE_VOICED_FRAMES) return false;
  }
  return true;
}

std::vector<std::span<const float>> split_long_audio(std::span<const float> samples, size_t max) {
  max = std::max<size_t>(max, 1);
  const size_t limit = max + max / 8;
  std::vector<std::span<const float>> pieces;
  if (samples.size() <= limit) {
    pieces.push_back(samples);
    return pieces;
  }
  size_t s = 0;
  size_t cut = 0;
  do {
    const size_t a = s + 6 * max / 10;
    cut = s + max;
    if (const auto w = quietest_window(samples, a, s + max)) cut = *w + QUIET_STEP;
    pieces.push_back(samples.subspan(s, cut - s));
    s = cut;
  } while (samples.size() - cut > limit);
  pieces.push_back(samples.subspan(cut));
  return pieces;
}

Segmenter::Segmenter(size_t sample_rate) : sample_rate_(sample_rate) { reset(); }

size_t Segmenter::frame_len() const { return std::max<size_t>(sample_rate_ / 50, 1); }

void Segmenter::reset() {
  pending_.clear();
  pending_head_ = 0;
  segment_.clear();
  segment_samples_ = 0;
  voiced_samples_ = 0;
  silence_samples_ = 0;
  noise_floor_ = START_NOISE_FLOOR;
  floor_factor_ = FLOOR_FACTOR;
  min_threshold_ = MIN_THRESHOLD;
}

size_t Segmenter::finish(size_t cut) {
  segment_.clear();
  segment_samples_ = 0;
  voiced_samples_ = 0;
  silence_samples_ = 0;
  return cut;
}

std::optional<size_t> Segmenter::feed(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const size_t frame = frame_len();
  std::optional<size_t> decision;
  while (!decision && pending_.size() - pending_head_ >= frame) {
    const std::span<const float> block(pending_.data() + pending_head_, frame);
    const float sum = sum_of_squares(block);
    segment_.insert(segment_.end(), block.begin(), block.end());
    pending_head_ += frame;

    const float rms = std::sqrt(sum / static_cast<float>(frame));
    segment_samples_ += frame;
    const float threshold = std::max(noise_floor_ * floor_factor_, min_threshold_);
    if (rms > threshold) {
      voiced_samples_ += frame;
      silence_samples_ = 0;
    } else {
      if (rms < noise_floor_) {
        noise_floor_ = std::max(rms, FLOOR_MINIMUM);
      } else {
        noise_floor_ *= FLOOR_RISE;
      }
      silence_samples_ += frame;
    }

    if (voiced_samples_ < min_voice_samples()) continue;
    if (silence_samples_ >= closing_pause_samples()) {
      // With a pause at least as long as the margin, leave the margin's samples to the next segment;
      // otherwise look for a quiet spot.
      decision =
          finish(silence_samples_ >= PAUSE_MARGIN ? segment_.size() - PAUSE_MARGIN : quiet_cut(segment_));
    } else if (segment_samples_ >= forced_samples()) {
      decision = finish(quiet_cut(segment_));
    }
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
  pending_head_ = 0;
  return decision;
}

std::optional<size_t> Segmenter::restart_with(std::span<const float> samples) {
  reset();
  return feed(samples);
}

}  // namespace vad
