#include "translation/translate/streaming.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/translate_pause/pause.hpp"
#include "polish/agent/rules_polish.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "translation/translate/chunk.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/records.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/json.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

namespace {

class SessionStream final : public RecognizerStream {
 public:
  explicit SessionStream(local_stt::StreamSession session) : session_(std::move(session)) {}
  std::string feed(std::span<const int16_t> pcm16) override { return local_stt::feed(session_, pcm16); }
  void renew(std::string_view hint) override { local_stt::renew(session_, hint); }
  std::string finalize() override { return local_stt::finalize(std::move(session_)); }
  bool cased() const override { return session_.cased_vocabulary(); }

 private:
  local_stt::StreamSession session_;
};

void keep_last(audio::SampleBuffer& buffer, size_t n) {
  std::vector<float>& data = buffer.data;
  if (data.size() <= n) return;
  data.erase(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
  ++buffer.rewrites;
}

void keep_last(std::vector<float>& data, size_t n) {
  if (data.size() > n) data.erase(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::unique_ptr<RecognizerStream> recognizer_stream(local_stt::StreamSession session) {
  return std::make_unique<SessionStream>(std::move(session));
}

StreamingEnv StreamingEnv::process() {
  StreamingEnv env;
  env.clock = &runtime::real_clock();
  env.open = [](const app::AppHandle* app, local_stt::Engine engine,
                std::string_view hint) -> vq::Result<std::unique_ptr<RecognizerStream>> {
    auto session = local_stt::start_endpoint_stream(app, engine, hint);
    if (!session) return vq::fail(session.error());
    return recognizer_stream(std::move(*session));
  };
  env.punctuate = [](const app::AppHandle* app, std::string_view text) {
    return local_stt::punctuate(app, text);
  };
  env.role = [](settings::SttProvider provider, std::span<const local_stt::Engine> list) {
    return role_stt(provider, list, [](local_stt::Engine e) { return local_stt::status(e); });
  };
  env.dbg = [](std::string_view line) { logging::dbg_log(line); };
  env.diag = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return env;
}

StreamingThread::StreamingThread(StreamingStart start, StreamingEnv env)
    : start_(std::move(start)),
      env_(std::move(env)),
      passes_(env_.passes ? *env_.passes : pass_env()),
      clock_(env_.clock ? *env_.clock : *passes_.clock) {
  model_ = start_.model;
  if (!env_.retire) {
    env_.retire = [passes = passes_](const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx,
                                     std::vector<int16_t> audio, std::string previous, std::string agreed) {
      spawn_retire(app, std::move(ctx), std::move(audio), std::move(previous), std::move(agreed), passes);
    };
  }
  if (!env_.finalize) {
    env_.finalize = [passes = passes_](FinalizeJob job) { finalize_segment(std::move(job), passes); };
  }
}

uint64_t StreamingThread::now_ms() const {
  const auto since = clock_.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool StreamingThread::ended() const {
  return (start_.capture_ended && start_.capture_ended->load()) || (start_.stop && start_.stop->load());
}

std::shared_ptr<ConfirmCtx> StreamingThread::make_row() {
  ConfirmCtx::Params params;
  params.samples = segment_audio_;
  params.sample_rate = start_.sample_rate;
  params.role = confirm_role_;
  params.language_pair = start_.language_pair;
  params.model = model_;
  params.prev_text = previous_;
  params.segment_started_ms = segment_start_ms_;
  params.current_segment = current_;
  return ConfirmCtx::create(std::move(params), clock_.now());
}

bool StreamingThread::open() {
  auto stream = env_.open(start_.app, start_.engine, STREAM_HINT);
  if (!stream) {
    if (env_.diag) env_.diag("[translate] endpoint stream start failed: " + stream.error().message());
    if (start_.app) {
      (void)app::emit_to_all(
          start_.app, TRANSLATE_ERROR_EVENT,
          vq::json::Value(std::string(translate_error_name(TranslateError::TranslationSpeechFailed))));
    }
    return false;
  }
  stream_ = std::move(*stream);
  resampler_ = audio::StreamResampler(start_.sample_rate);
  segment_id_ = next_seg();
  segment_start_ms_ = now_ms();
  last_punctuation_ = clock_.now();
  segmenter_ = std::make_shared<SharedSegmenter>();
  segment_audio_ = std::make_shared<audio::SampleBuffer>();
  // Room for the 20 s cap and a batch, so that a long segment never copies itself to grow.
  segment_audio_->data.reserve(static_cast<size_t>(start_.sample_rate) * 21);
  current_ = std::make_shared<std::atomic<uint64_t>>(segment_id_);
  if (env_.role) {
    confirm_role_ = env_.role(start_.provider, CONFIRM_ROLE);
    finalize_role_ = env_.role(start_.provider, FINALIZE_ROLE);
  }
  ctx_ = make_row();
  return true;
}

void StreamingThread::drop_until_ended() {
  while (!ended()) {
    if (start_.samples) {
      std::lock_guard lock(start_.samples->mutex);
      std::vector<float>().swap(start_.samples->data);
      ++start_.samples->rewrites;
    }
    clock_.sleep_for(STREAM_DRAIN_PERIOD);
  }
}

StreamingThread::Pass StreamingThread::pass() {
  if (ended()) return Pass::Ended;
  std::vector<float> batch;
  if (start_.samples) {
    std::lock_guard lock(start_.samples->mutex);
    batch.swap(start_.samples->data);
    ++start_.samples->rewrites;
  }
  if (batch.empty()) return Pass::Empty;
  const size_t rate = start_.sample_rate;

  pre_roll_.insert(pre_roll_.end(), batch.begin(), batch.end());
  keep_last(pre_roll_, rate / 4);

  double sum = 0;
  for (float x : batch) sum += static_cast<double>(x) * x;
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(batch.size())));
  if (floor_.is_voice(rms, start_.voice_threshold)) {
    trailing_ = 0;
    voiced_ += batch.size();
  } else {
    trailing_ += batch.size();
    if (voiced_ == 0) segment_start_ms_ = now_ms();
  }

  {
    std::lock_guard lock(segment_audio_->mutex);
    segment_audio_->data.insert(segment_audio_->data.end(), batch.begin(), batch.end());
    keep_last(*segment_audio_, voiced_ == 0 ? rate / 2 : rate * 20);
  }

  // A stream that has heard nothing yet is not fed silence: decoding it only costs time, for as long as the
  // session stays quiet. Its last quarter second is held back and goes in front of the first voice, so that
  // the stream hears the speech's onset.
  if (voiced_ == 0 && stream_text_.empty()) {
    held_.insert(held_.end(), batch.begin(), batch.end());
    keep_last(held_, rate / 4);
    decide(std::string());
    return Pass::Done;
  }
  if (!held_.empty()) {
    held_.insert(held_.end(), batch.begin(), batch.end());
    batch.swap(held_);
    held_.clear();
  }

  const std::vector<int16_t> pcm = audio::pcm16(resampler_.push(batch));
  if (pcm.empty()) return Pass::Skipped;
  const std::string raw = stream_->feed(pcm);
  stream_text_ = raw;

  std::string text = sanity::tame_preview_caps(display_text(raw), stream_->cased());
  text = std::string(vq::unicode::trim(text));
  text = lexicon::correct(rules_polish::normalize_spoken_digits(text));
  text = stability::strip_prev_overlap(overlap_, text);

  if (!has_meaningful_content(text)) {
    segment_start_ms_ = now_ms();
  } else {
    update_row(text);
  }
  decide(text);
  return Pass::Done;
}

std::string StreamingThread::display_text(const std::string& raw) {
  const bool punctuated =
      start_.engine == local_stt::Engine::Paraformer || start_.engine == local_stt::Engine::Zipformer;
  if (!punctuated) return raw;
  const runtime::TimePoint now = clock_.now();
  if (raw != last_raw_ && now - last_punctuation_ >= PUNCTUATE_INTERVAL) {
    last_raw_ = raw;
    last_punctuation_ = now;
    if (env_.punctuate) {
      if (auto p = env_.punctuate(start_.app, raw)) punctuated_ = std::move(*p);
    }
  }
  if (punctuated_.empty()) return raw;
  if (raw.starts_with(last_raw_)) return punctuated_ + raw.substr(last_raw_.size());
  return punctuated_;
}

void StreamingThread::update_row(const std::string& text) {
  (void)kernel_ingest(start_.app, *segmenter_, ctx_, text, segment_start_ms_, passes_);
  const std::string committed = ctx_->confirmed_source.get();
  const std::string grey = ctx_->grey(text);
  const std::string row = interp::join_rows(committed, grey);
  const std::string side = source_side(row, start_.language_pair);
  const bool no_translation = no_translation_for(row, start_.language_pair, passes_);
  const bool refresh = ctx_->rows_changed.exchange(false);
  if (has_meaningful_content(row) &&
      (refresh || row != last_row_ || committed.size() != last_committed_len_)) {
    last_row_ = row;
    last_committed_len_ = committed.size();
    upsert_session_segment(segment_id_, row, "", segment_start_ms_);
    TranslateUpdate u;
    u.id = segment_id_;
    u.source = row;
    u.status = UpdateStatus::PartialSource;
    u.committed_source = committed;
    u.side = side;
    u.no_translation = no_translation;
    // Held across the hand-over so that no pass changes the committed translation in between.
    std::lock_guard lock(ctx_->confirmed_translation.mutex);
    u.committed_translated = ctx_->confirmed_translation.text;
    emit_update(start_.app, std::move(u));
  }
  const size_t grey_chars = vq::unicode::char_count(grey);
  if (!no_translation && grey_chars >= last_partial_len_ + PARTIAL_GROWTH_CHARS &&
      has_meaningful_content(grey) && claim_partial_translation(*partial_in_flight_)) {
    last_partial_len_ = grey_chars;
    spawn_partial_translation(start_.app,
                              PartialRow{ctx_, segment_id_, segment_start_ms_, start_.capture_ended,
                                         partial_in_flight_, side, start_.language_pair},
                              grey, passes_);
  }
}

void StreamingThread::decide(const std::string& text) {
  const double rate = static_cast<double>(start_.sample_rate);
  const uint64_t now = now_ms();
  const uint64_t age = now > segment_start_ms_ ? now - segment_start_ms_ : 0;
  std::optional<interp::CloseDecision> decision;
  {
    std::lock_guard lock(segmenter_->mutex);
    decision = segmenter_->segmenter.should_close(
        std::chrono::duration_cast<interp::Duration>(std::chrono::duration<double>(voiced_ / rate)),
        std::chrono::duration_cast<interp::Duration>(std::chrono::duration<double>(trailing_ / rate)),
        std::chrono::milliseconds(age));
  }
  const bool enough_voice = voiced_ > start_.sample_rate / 4;
  if (decision && decision->forced && enough_voice && !ctx_->retire.in_flight.exchange(true)) {
    retire(text, decision->reason);
    return;
  }
  if (ctx_->retire.in_flight.load(std::memory_order_acquire)) return;
  if (age >= SEGMENT_AGE_LIMIT_MS || (decision && enough_voice)) finalize(text);
}

std::vector<int16_t> StreamingThread::take_segment_audio(bool trim) {
  std::lock_guard lock(segment_audio_->mutex);
  std::vector<float>& data = segment_audio_->data;
  if (trim) {
    const size_t keep = start_.sample_rate / 4;
    const size_t drop = std::min(data.size(), trailing_ > keep ? trailing_ - keep : 0);
    data.resize(data.size() - drop);
    if (drop > 0) ++segment_audio_->rewrites;
  }
  // Converted where it lies: the segment's samples are not copied (up to 20 s at the capture rate).
  return audio::pcm16_at_16k(data, start_.sample_rate);
}

void StreamingThread::retire(const std::string& text, interp::CloseReason reason) {
  {
    std::lock_guard lock(ctx_->retire.text_mutex);
    ctx_->retire.text = interp::strip_locked_prefix(text, ctx_->locked_cores.load()).value_or("");
  }
  std::string pending;
  {
    std::lock_guard lock(ctx_->agreed_text.mutex);
    pending.swap(ctx_->agreed_text.text);
  }
  ctx_->last_decode.set("");
  ctx_->locked_cores.store(0);
  ctx_->live_cores.store(0);
  std::vector<int16_t> pcm = take_segment_audio(true);
  if (env_.dbg) {
    env_.dbg("RETIRE start pcm=" + std::to_string(pcm.size()) +
             " reason=" + std::string(interp::to_string(reason)));
  }
  env_.retire(start_.app, ctx_, std::move(pcm), overlap_, std::move(pending));
  previous_ = text;
  overlap_ = text;
  new_stream();
}

void StreamingThread::discard() {
  CURRENT_SESSION.discard(segment_id_);
  TranslateUpdate u;
  u.id = segment_id_;
  u.status = UpdateStatus::Discarded;
  emit_update(start_.app, std::move(u));
}

void StreamingThread::finalize(const std::string& text) {
  const bool meaningful = has_meaningful_content(text);
  if (PAUSED_BY_DICTATION.load()) {
    ctx_->close();
    discard();
  } else {
    bool voice = false;
    if (!meaningful) {
      std::lock_guard lock(segment_audio_->mutex);
      voice = has_voice_f32(segment_audio_->data, start_.sample_rate);
    }
    ctx_->close();
    std::vector<int16_t> pcm;
    if (meaningful || voice) {
      pcm = take_segment_audio(true);
      if (voice && pcm.size() < MIN_DECODE_SAMPLES) voice = false;
    }
    if (meaningful || voice) {
      if (voice && env_.dbg) {
        env_.dbg("RESCUE-FINALIZE id=" + std::to_string(segment_id_) + " pcm=" + std::to_string(pcm.size()));
      }
      env_.finalize(
          finalize_job(meaningful ? std::optional<std::string>(text) : std::nullopt, std::move(pcm), text));
    } else {
      discard();
    }
  }
  if (meaningful) previous_ = text;
  // The next stream re-hears the pre-roll: only a pre-roll with voice can repeat the previous text's end.
  overlap_ = trailing_ < start_.sample_rate / 4 ? previous_ : std::string();
  new_stream();
  open_segment();
}

void StreamingThread::new_stream() {
  {
    std::lock_guard lock(segmenter_->mutex);
    segmenter_->segmenter.reset();
  }
  stream_->renew(STREAM_HINT);
  resampler_ = audio::StreamResampler(start_.sample_rate);
  stream_text_ = stream_->feed(audio::pcm16(resampler_.push(pre_roll_)));
  held_.clear();
  {
    std::lock_guard lock(segment_audio_->mutex);
    segment_audio_->data = pre_roll_;
    ++segment_audio_->rewrites;
  }
  segment_start_ms_ = now_ms();
  voiced_ = 0;
  trailing_ = 0;
  last_row_.clear();
  last_committed_len_ = 0;
  last_partial_len_ = 0;
  punctuated_.clear();
  last_raw_.clear();
}

FinalizeJob StreamingThread::finalize_job(std::optional<std::string> latest, std::vector<int16_t> audio,
                                          std::string_view shown) const {
  FinalizeJob job;
  job.app = start_.app;
  job.runtime = start_.state;
  job.commit = std::make_shared<SharedCommitState>();
  job.language_pair = start_.language_pair;
  job.model = model_;
  job.previous_text = overlap_;
  job.latest_text = std::move(latest);
  job.segment_id = segment_id_;
  job.segment_start_ms = segment_start_ms_;
  job.audio = std::move(audio);
  job.engine = finalize_role_;
  job.carry = RowCarry::of(*ctx_, shown);
  return job;
}

void StreamingThread::open_segment() {
  segment_id_ = next_seg();
  current_->store(segment_id_);
  ctx_ = make_row();
}

void StreamingThread::close() {
  const std::string last = stream_->finalize();
  ctx_->close();
  if (has_meaningful_content(last) && !PAUSED_BY_DICTATION.load()) {
    env_.finalize(finalize_job(last, take_segment_audio(false), last));
  } else {
    discard();
  }
}

void StreamingThread::run() {
  if (!open()) {
    drop_until_ended();
    return;
  }
  for (;;) {
    const Pass p = pass();
    if (p == Pass::Ended) break;
    if (p == Pass::Skipped) continue;
    clock_.sleep_for(STREAM_DRAIN_PERIOD);
  }
  close();
}

void run_streaming_thread(StreamingStart start, StreamingEnv env) {
  StreamingThread thread(std::move(start), std::move(env));
  thread.run();
}

}  // namespace translate
