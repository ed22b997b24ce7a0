#include "capture/audio/audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <string>
#include <utility>

#include "capture/mic_permission/mic_permission.hpp"
#include "platform/platform.hpp"
#include "voxquill/diag.hpp"

namespace audio {

std::atomic<bool> INGEST_MUTE{false};

StopFlag borrow_stop_flag(std::atomic<bool>& flag) { return StopFlag(std::shared_ptr<void>(), &flag); }

void write_diag_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  vq::diag::write_stderr(whole);
}

std::optional<AudioEnv> process_env() {
  platform::Platform* p = platform::current();
  if (!p) return std::nullopt;
  AudioEnv env;
  env.clock = &runtime::real_clock();
  env.input = &p->audio_input();
  env.volume = &p->input_volume();
  env.diag = write_diag_line;
  return env;
}

namespace {
struct ErrorNames {
  std::string_view display;
  std::string_view wire;
  vq::ErrorCode code;
  vq::ErrorKind kind;
};
// In the order of RecordingError.
constexpr ErrorNames ERROR_NAMES[] = {
    {"NoMicrophone", "noMicrophone", vq::ErrorCode::noMicrophone, vq::ErrorKind::not_found},
    {"MicrophonePermissionOff", "microphonePermissionOff", vq::ErrorCode::microphonePermissionOff,
     vq::ErrorKind::permission_denied},
    {"RecordingFailed", "recordingFailed", vq::ErrorCode::recordingFailed, vq::ErrorKind::internal},
};
const ErrorNames& names_of(RecordingError e) { return ERROR_NAMES[static_cast<size_t>(e)]; }
}  // namespace

std::string_view recording_error_wire(RecordingError e) { return names_of(e).wire; }

vq::Error recording_error(RecordingError e) {
  const ErrorNames& n = names_of(e);
  vq::Error err(n.code, std::string(n.display));
  err.with_kind(n.kind);
  return std::move(err).attach(e);
}

RecordingError classify(const vq::Error& error, platform::AudioInput& input) {
  if (permissions::mic_permission_blocks(permissions::mic_permission_status(input))) {
    return RecordingError::MicrophonePermissionOff;
  }
  if (const RecordingError* carried = error.find<RecordingError>()) return *carried;
  if (!input.default_device()) return RecordingError::NoMicrophone;
  return RecordingError::RecordingFailed;
}

// ---- conversion -------------------------------------------------------------------------------------------

namespace {
template <class T, class Convert>
std::vector<float> downmix(std::span<const T> s, uint16_t channels, Convert convert) {
  if (channels <= 1) {
    std::vector<float> out(s.size());
    for (size_t i = 0; i < s.size(); ++i) out[i] = convert(s[i]);
    return out;
  }
  const size_t frames = s.size() / channels;
  std::vector<float> out(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c) sum += convert(s[f * channels + c]);
    out[f] = sum / static_cast<float>(channels);
  }
  return out;
}
}  // namespace

std::vector<float> downmix_f32(std::span<const float> s, uint16_t channels) {
  return downmix(s, channels, [](float x) { return x; });
}
std::vector<float> downmix_i16(std::span<const int16_t> s, uint16_t channels) {
  return downmix(s, channels, [](int16_t x) { return static_cast<float>(x) / 32767.0f; });
}
std::vector<float> downmix_u16(std::span<const uint16_t> s, uint16_t channels) {
  return downmix(s, channels, [](uint16_t x) { return static_cast<float>(x) / 65535.0f * 2.0f - 1.0f; });
}

namespace {

// The zeroth-order modified Bessel function of the first kind, by its power series (enough terms for the
// Kaiser window's arguments below 20).
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 40; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// A Kaiser-windowed sinc low-pass for one input rate, tabulated at TABLE_STEPS points per input sample
// over [-half_width, half_width]; values between table points are interpolated linearly.
struct SincTable {
  static constexpr int TABLE_STEPS = 512;
  uint32_t rate = 0;
  int half_width = 0;  // in input samples
  std::vector<float> values;

  explicit SincTable(uint32_t input_rate) : rate(input_rate) {
    // The pass band ends at 0.45 of the lower of the two rates; the window spans 1 ms on either side at 16
    // kHz or above, which puts the stop band (Kaiser beta 9.0, about 90 dB) below 8 kHz + its half width.
    const double low = std::min<double>(input_rate, 16000.0);
    const double cutoff = 0.45 * low / double(input_rate);  // cycles per input sample
    half_width = static_cast<int>(std::ceil(16.0 * double(input_rate) / low));
    constexpr double BETA = 9.0;
    const double i0_beta = bessel_i0(BETA);
    const size_t n = static_cast<size_t>(2 * half_width * TABLE_STEPS + 1);
    values.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double x = double(static_cast<int64_t>(i) - int64_t{half_width} * TABLE_STEPS) / TABLE_STEPS;
      const double r = x / double(half_width);
      const double window = bessel_i0(BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
      const double arg = 2.0 * cutoff * x;
      const double sinc =
          std::abs(arg) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      values[i] = static_cast<float>(2.0 * cutoff * sinc * window);
    }
  }

  // The filter's weight at `x` input samples from the output instant (0 outside the window).
  float at(double x) const {
    const double p = (x + half_width) * TABLE_STEPS;
    if (p < 0 || p >= double(values.size() - 1)) return 0.0f;
    const size_t i = static_cast<size_t>(p);
    const float f = static_cast<float>(p - double(i));
    return values[i] + (values[i + 1] - values[i]) * f;
  }
};

// The weights of every output instant of one input rate, normalised so that a constant keeps its level.
// Output i stands for input time i × rate / 16000, whose fraction takes only 16000 / gcd(rate, 16000)
// values (one at 48 kHz, 160 at 44.1 kHz): the weights of each are worked out once.
struct PhaseWeights {
  static constexpr size_t MAX_VALUES = size_t{1} << 18;  // else each output works its weights out itself
  uint64_t phases = 0;
  uint64_t step = 0;        // of the remainder per phase
  size_t taps = 0;          // weights per phase
  std::vector<int> offset;  // per phase: its first input sample, from the instant's whole part
  std::vector<size_t> count;
  std::vector<double> values;  // phases × taps

  PhaseWeights(const SincTable& table, uint32_t rate) {
    step = std::gcd(uint64_t{rate}, uint64_t{16000});
    phases = 16000 / step;
    taps = static_cast<size_t>(2 * table.half_width + 1);
    if (phases * taps > MAX_VALUES) {
      phases = 0;
      return;
    }
    offset.resize(phases);
    count.resize(phases);
    values.assign(phases * taps, 0.0);
    for (uint64_t p = 0; p < phases; ++p) {
      const uint64_t rem = p * step;
      const double frac = static_cast<double>(rem) / 16000.0;
      // The samples from ceil(t) − half width to floor(t) + half width, t's whole part taken as 0.
      const int first = (rem ? 1 : 0) - table.half_width;
      const int last = table.half_width;
      offset[p] = first;
      count[p] = static_cast<size_t>(last - first + 1);
      double sum = 0.0;
      for (int k = first; k <= last; ++k) sum += table.at(frac - k);
      if (sum <= 0) {
        count[p] = 0;
        continue;
      }
      for (int k = first; k <= last; ++k)
        values[p * taps + static_cast<size_t>(k - first)] = table.at(frac - k) / sum;
    }
  }
};

// The tables of the last rate used on this thread: recordings of one device keep their rate.
struct RateTables {
  SincTable sinc;
  PhaseWeights weights;
  explicit RateTables(uint32_t rate) : sinc(rate), weights(sinc, rate) {}
};

const RateTables& rate_tables(uint32_t rate) {
  thread_local std::unique_ptr<RateTables> tables;
  if (!tables || tables->sinc.rate != rate) tables = std::make_unique<RateTables>(rate);
  return *tables;
}

// Input samples k in [from, end) of a stream, held from `from` on: the window of an output. Samples before 0
// or from `end` on count as silence.
struct Held {
  const float* data;
  int64_t from;
  int64_t end;
  float operator[](int64_t k) const { return k >= 0 && k < end ? data[k - from] : 0.0f; }
};

// The first input sample output i's window reaches.
int64_t window_start(const RateTables& tables, uint32_t rate, uint64_t i) {
  const PhaseWeights& pw = tables.weights;
  if (pw.phases == 0) {
    const double t = static_cast<double>(i) * static_cast<double>(rate) / 16000.0;
    return static_cast<int64_t>(std::ceil(t)) - tables.sinc.half_width;
  }
  const uint64_t at = i * rate;
  return static_cast<int64_t>(at / 16000) + pw.offset[(at % 16000) / pw.step];
}

// The last input sample output i's window reaches.
int64_t window_end(const RateTables& tables, uint32_t rate, uint64_t i) {
  const double t = static_cast<double>(i) * static_cast<double>(rate) / 16000.0;
  if (tables.weights.phases == 0) return static_cast<int64_t>(std::floor(t)) + tables.sinc.half_width;
  return static_cast<int64_t>(i * rate / 16000) + tables.sinc.half_width;
}

// Output i worked out from the filter itself, for rates whose instants take too many fractions.
float filtered_at(const SincTable& table, const Held& s, uint32_t rate, uint64_t i) {
  const double t = static_cast<double>(i) * static_cast<double>(rate) / 16000.0;
  const int64_t first = static_cast<int64_t>(std::ceil(t)) - table.half_width;
  const int64_t last = static_cast<int64_t>(std::floor(t)) + table.half_width;
  double acc = 0.0, weights = 0.0;
  for (int64_t k = first; k <= last; ++k) {
    const float w = table.at(t - static_cast<double>(k));
    weights += w;
    if (k >= 0 && k < s.end) acc += double(w) * double(s[k]);
  }
  return weights > 0 ? static_cast<float>(acc / weights) : 0.0f;
}

// Output i: the samples within the window around its instant, weighted.
float output_at(const RateTables& tables, const Held& s, uint32_t rate, uint64_t i) {
  const PhaseWeights& pw = tables.weights;
  if (pw.phases == 0) return filtered_at(tables.sinc, s, rate, i);
  const uint64_t at = i * rate;
  const uint64_t phase = (at % 16000) / pw.step;
  const int64_t first = static_cast<int64_t>(at / 16000) + pw.offset[phase];
  const size_t taps = pw.count[phase];
  const double* w = pw.values.data() + phase * pw.taps;
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  if (first >= 0 && first + static_cast<int64_t>(taps) <= s.end) {
    const float* x = s.data + (first - s.from);
    size_t j = 0;
    for (; j + 4 <= taps; j += 4) {
      a0 += w[j] * x[j];
      a1 += w[j + 1] * x[j + 1];
      a2 += w[j + 2] * x[j + 2];
      a3 += w[j + 3] * x[j + 3];
    }
    for (; j < taps; ++j) a0 += w[j] * x[j];
  } else {
    for (size_t j = 0; j < taps; ++j) a0 += w[j] * s[first + static_cast<int64_t>(j)];
  }
  return static_cast<float>((a0 + a1) + (a2 + a3));
}

// How many 16 kHz samples n input samples give.
uint64_t output_count(uint64_t n, uint32_t rate) {
  const double wanted = std::round(static_cast<double>(n) * 16000.0 / static_cast<double>(rate));
  return std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
}

}  // namespace

std::vector<float> band_limited_resample(std::span<const float> s, uint32_t rate) {
  if (s.empty() || rate == 0) return {};
  const uint64_t count = output_count(s.size(), rate);
  const RateTables& tables = rate_tables(rate);
  const Held held{s.data(), 0, static_cast<int64_t>(s.size())};
  std::vector<float> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = output_at(tables, held, rate, i);
  return out;
}

StreamResampler::StreamResampler(uint32_t rate) : rate_(rate) {}

std::vector<float> StreamResampler::push(std::span<const float> s) {
  if (rate_ == 0 || s.empty()) return {};
  received_ += s.size();
  if (rate_ == 16000) return {s.begin(), s.end()};
  held_.insert(held_.end(), s.begin(), s.end());
  return take(false);
}

std::vector<float> StreamResampler::flush() {
  if (rate_ == 0 || rate_ == 16000 || received_ == 0) return {};
  std::vector<float> out = take(true);
  held_.clear();
  return out;
}

std::vector<float> StreamResampler::take(bool to_the_end) {
  const RateTables& tables = rate_tables(rate_);
  const uint64_t count = output_count(received_, rate_);
  const auto ready = [&](uint64_t i) {
    return to_the_end ? i < count : window_end(tables, rate_, i) < static_cast<int64_t>(received_);
  };
  const Held held{held_.data(), static_cast<int64_t>(from_), static_cast<int64_t>(received_)};
  std::vector<float> out;
  while (ready(next_)) out.push_back(output_at(tables, held, rate_, next_++));
  // Keep what the next output's window still needs.
  const int64_t keep = std::max<int64_t>(0, window_start(tables, rate_, next_));
  if (keep > static_cast<int64_t>(from_)) {
    const size_t drop = std::min(held_.size(), static_cast<size_t>(keep - static_cast<int64_t>(from_)));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    from_ += drop;
  }
  return out;
}

namespace {
int16_t to_pcm16(float x) {
  return std::isnan(x) ? int16_t{0} : static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

void append_pcm16(std::vector<int16_t>& out, std::span<const float> samples) {
  out.reserve(out.size() + samples.size());
  for (float x : samples) out.push_back(to_pcm16(x));
}
}  // namespace

std::vector<int16_t> pcm16(std::span<const float> samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i] = to_pcm16(samples[i]);
  return out;
}

std::vector<int16_t> resample_to_16k_and_pcm16(std::vector<float> samples, uint32_t rate) {
  if (rate != 16000) {
    if (rate == 0 || samples.empty()) return {};
    samples = band_limited_resample(samples, rate);
  }
  return pcm16(samples);
}

std::vector<int16_t> pcm16_at_16k(std::span<const float> s, uint32_t rate) {
  if (rate == 16000) return pcm16(s);
  if (s.empty() || rate == 0) return {};
  const uint64_t count = output_count(s.size(), rate);
  const RateTables& tables = rate_tables(rate);
  const Held held{s.data(), 0, static_cast<int64_t>(s.size())};
  std::vector<int16_t> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = to_pcm16(output_at(tables, held, rate, i));
  return out;
}

Pcm16kReader::Pcm16kReader(std::shared_ptr<SampleBuffer> buffer, uint32_t rate)
    : buffer_(std::move(buffer)), rate_(rate), resampler_(rate) {}

void Pcm16kReader::restart() {
  resampler_ = StreamResampler(rate_);
  std::vector<int16_t>().swap(settled_);
  taken_ = 0;
}

size_t Pcm16kReader::taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

std::vector<int16_t> Pcm16kReader::read(size_t upto) {
  std::lock_guard lock(mu_);
  if (!buffer_ || rate_ == 0) return {};
  std::vector<float> fresh;
  {
    std::lock_guard held(buffer_->mutex);
    const std::vector<float>& data = buffer_->data;
    const size_t end = std::min(upto, data.size());
    if (buffer_->rewrites != rewrites_ || end < taken_) {
      restart();
      rewrites_ = buffer_->rewrites;
    }
    fresh.assign(data.begin() + static_cast<std::ptrdiff_t>(taken_),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
    taken_ = end;
  }
  if (!fresh.empty()) append_pcm16(settled_, resampler_.push(fresh));
  std::vector<float>().swap(fresh);
  if (taken_ == 0) return {};
  // The end as the whole conversion has it: the filter's last outputs with silence after the samples.
  StreamResampler end = resampler_;
  const std::vector<float> rest = end.flush();
  std::vector<int16_t> out;
  out.reserve(settled_.size() + rest.size());
  out = settled_;
  append_pcm16(out, rest);
  return out;
}

// ---- the pipeline -----------------------------------------------------------------------------------------

namespace {
// The data callback's state: everything it touches is an atomic or the channel.
struct Ingest {
  runtime::Clock* clock;
  runtime::TimePoint started;
  uint16_t channels;
  StopFlag stop;
  std::shared_ptr<ChunkChannel> tx;
  std::shared_ptr<std::atomic<uint32_t>> level;
  std::shared_ptr<std::atomic<uint32_t>> arrived_ms;

  void operator()(const platform::InputData& data) const {
    if (stop->load(std::memory_order_relaxed)) {
      // No samples after the stop, but the receiver hears of it now rather than at its deadline.
      tx->wake();
      return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - started).count();
    arrived_ms->store(static_cast<uint32_t>(std::max<int64_t>(1, ms)), std::memory_order_relaxed);
    AudioChunk block = std::visit(
        [&](const auto& s) -> AudioChunk {
          using T = typename std::decay_t<decltype(s)>::value_type;
          if constexpr (std::is_same_v<T, float>) {
            return downmix_f32(s, channels);
          } else if constexpr (std::is_same_v<T, int16_t>) {
            return downmix_i16(s, channels);
          } else {
            return downmix_u16(s, channels);
          }
        },
        data);
    float lvl = 0.0f;
    if (INGEST_MUTE.load(std::memory_order_relaxed)) {
      std::fill(block.begin(), block.end(), 0.0f);
    } else if (!block.empty()) {
      double sum = 0.0;
      for (float x : block) sum += std::fabs(x);
      lvl = static_cast<float>(sum / static_cast<double>(block.size()));
    }
    level->store(std::bit_cast<uint32_t>(lvl), std::memory_order_relaxed);
    (void)tx->try_send(std::move(block));  // full or nobody listening: the block is dropped
  }
};
}  // namespace

vq::Result<BuiltPipeline> build_pipeline(const AudioEnv& env, StopFlag stop) {
  const std::optional<platform::InputDevice> device = env.input->default_device();
  if (!device) return vq::Unexpected(recording_error(RecordingError::NoMicrophone));
  auto config = env.input->default_config(*device);
  if (!config) return vq::Unexpected(std::move(config).error().context("input config"));

  BuiltPipeline built;
  MicPipes& p = built.pipes;
  p.rx = std::make_shared<ChunkChannel>(CHUNK_CHANNEL_CAPACITY, *env.clock);
  p.level = std::make_shared<std::atomic<uint32_t>>(0);
  p.arrived_ms = std::make_shared<std::atomic<uint32_t>>(0);
  p.dead = std::make_shared<std::atomic<bool>>(false);
  p.started = env.clock->now();
  p.sample_rate = config->sample_rate;
  built.device_name = device->name;

  if (config->format == platform::SampleFormat::Other) return vq::fail("unsupported sample format");
  platform::InputCallbacks callbacks;
  callbacks.data =
      Ingest{env.clock, p.started, config->channels, std::move(stop), p.rx, p.level, p.arrived_ms};
  callbacks.error = [dead = p.dead, diag = env.diag](std::string_view error) {
    dead->store(true, std::memory_order_relaxed);
    diag("audio stream error: " + std::string(error));
  };
  VQ_TRY(stream, env.input->build_stream(*device, *config, std::move(callbacks)));
  built.stream = std::move(stream);
  return built;
}

// ---- the recorder -----------------------------------------------------------------------------------------

vq::Result<ContinuousRecorder> ContinuousRecorder::create(const AudioEnv& env, StopFlag stop) {
  if (permissions::mic_permission_blocks(permissions::mic_permission_status(*env.input))) {
    return vq::Unexpected(recording_error(RecordingError::MicrophonePermissionOff));
  }
  VQ_TRY(built, build_pipeline(env, stop));
  ContinuousRecorder rec = from_parts(env, std::move(built.pipes), std::move(stop), false);
  if (auto played = built.stream->play(); !played) {
    // The recorder goes (its guard restores the volume); the stream, never started, goes with it.
    return vq::Unexpected(std::move(played).error());
  }
  rec.stream_ = std::move(built.stream);
  return rec;
}

ContinuousRecorder ContinuousRecorder::from_parts(const AudioEnv& env, MicPipes pipes, StopFlag stop,
                                                  bool warm, ReturnPipes give_back) {
  ContinuousRecorder r;
  r.env_ = env;
  const auto age =
      std::chrono::duration_cast<std::chrono::milliseconds>(env.clock->now() - pipes.started).count();
  r.opened_ms_ = static_cast<uint32_t>(std::max<int64_t>(0, age));
  r.level_ = pipes.level;
  r.sample_rate_ = pipes.sample_rate;
  r.samples_ = std::make_shared<SampleBuffer>();
  r.samples_->data.reserve(static_cast<size_t>(pipes.sample_rate) * 30);
  r.pipes_ = std::move(pipes);
  r.stop_ = std::move(stop);
  r.gain_ = input_gain::InputGainGuard::engage(*env.volume, env.diag);
  r.warm_ = warm;
  r.give_back_ = std::move(give_back);
  return r;
}

ContinuousRecorder::ContinuousRecorder(ContinuousRecorder&& o) noexcept
    : env_(std::move(o.env_)),
      pipes_(std::move(o.pipes_)),
      stop_(std::move(o.stop_)),
      level_(std::move(o.level_)),
      samples_(std::move(o.samples_)),
      sample_rate_(o.sample_rate_),
      stream_(std::move(o.stream_)),
      gain_(std::move(o.gain_)),
      opened_ms_(o.opened_ms_),
      warm_(o.warm_),
      give_back_(std::move(o.give_back_)) {
  o.pipes_.reset();
  o.moved_from_ = true;
}

ContinuousRecorder::~ContinuousRecorder() {
  if (moved_from_) return;
  if (warm_) {
    if (pipes_ && give_back_) give_back_(std::move(*pipes_));
    pipes_.reset();
  } else if (stream_) {
    (void)stream_->pause();  // an error is ignored: the stream goes anyway
    env_.clock->sleep_for(env_.settle);
    stream_.reset();
  }
  gain_.release();
}

float ContinuousRecorder::level() const {
  return std::bit_cast<float>(level_->load(std::memory_order_relaxed));
}

bool ContinuousRecorder::dead() const { return pipes_ && pipes_->is_dead(); }

bool ContinuousRecorder::fresh_audio() const {
  return pipes_ && pipes_->arrived_ms->load(std::memory_order_relaxed) > opened_ms_;
}

void ContinuousRecorder::append(const AudioChunk& c) {
  std::lock_guard lock(samples_->mutex);
  samples_->data.insert(samples_->data.end(), c.begin(), c.end());
}

size_t ContinuousRecorder::drain() {
  if (!pipes_) return 0;
  size_t n = 0;
  while (auto c = pipes_->rx->try_recv()) {
    n += c->size();
    append(*c);
  }
  return n;
}

std::optional<size_t> ContinuousRecorder::drain_one_until(runtime::TimePoint deadline) {
  if (!pipes_) return std::nullopt;
  auto c = pipes_->rx->recv_until(deadline, [this] { return stop_ && stop_->load(); });
  if (!c) return std::nullopt;
  append(*c);
  return c->size();
}

std::vector<float> ContinuousRecorder::snapshot() const {
  std::lock_guard lock(samples_->mutex);
  return samples_->data;
}

}  // namespace audio
