#include "translation/translate/chunk.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/app/events.hpp"
#include "polish/agent/rules_polish.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/records.hpp"
#include "translation/translate/session_seams.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/json.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

namespace {

constexpr double VOICED_FRAME_RMS = 300.0 / 32768.0;

uint64_t epoch_ms(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void emit_event(const app::AppHandle* app, std::string_view event, const vq::json::Value& payload) {
  if (app) (void)app::emit_to_all(app, event, payload);
}

}  // namespace

bool has_voice_f32(std::span<const float> samples, uint32_t rate) {
  const size_t frame = std::max<size_t>(1, static_cast<size_t>(rate) * 30 / 1000);
  int voiced = 0;
  for (size_t at = 0; at < samples.size(); at += frame) {
    const size_t n = std::min(frame, samples.size() - at);
    double sum = 0;
    for (size_t i = at; i < at + n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    if (std::sqrt(sum / static_cast<double>(n)) >= VOICED_FRAME_RMS && ++voiced == 3) return true;
  }
  return false;
}

uint64_t note_first_transcript_latency(const app::AppHandle* app, uint64_t latency_ms) {
  uint64_t old = LATENCY_ROLLING_MS.load();
  uint64_t next = 0;
  do {
    next = old == 0 ? latency_ms : (latency_ms + 7 * old) / 8;
  } while (!LATENCY_ROLLING_MS.compare_exchange_weak(old, next));
  emit_event(app, TRANSLATE_LATENCY_EVENT, vq::json::Value(next));
  return next;
}

void run_chunk_task(const app::AppHandle* app, std::shared_ptr<ChunkSegment> seg, ReadFlag stop,
                    const PassEnv& env) {
  runtime::Clock& clock = *env.clock;
  const size_t rate = seg->sample_rate;
  size_t last_decoded = 0;
  bool first_decode = true;
  bool first_transcript = true;
  int failures = 0;
  bool failure_reported = false;
  std::string last_row;
  size_t last_confirmed_len = 0;
  // Each decode hears the whole segment so far; only what came since the last one is converted.
  audio::Pcm16kReader reader(seg->samples, static_cast<uint32_t>(rate));
  clock.sleep_for(CHUNK_FIRST_WAIT);
  for (;;) {
    if (seg->closing->load() || stop->load()) return;
    bool ready = false;
    {
      std::lock_guard lock(seg->samples->mutex);
      const size_t n = seg->samples->data.size();
      const size_t least = first_decode ? rate / 2 : rate;
      if (n > 0 && n >= least && n >= last_decoded + rate / 3) {
        ready = true;
        last_decoded = n;
        first_decode = false;
      }
    }
    if (!ready) {
      clock.sleep_for(CHUNK_NOT_READY_WAIT);
      continue;
    }
    // The close sets the flag before it cuts the buffer, under the buffer's lock: audio read after the cut
    // belongs to the next segment, and a decode that ends after the close is no row of this one.
    std::vector<int16_t> pcm = reader.read(last_decoded);
    if (seg->closing->load()) return;
    auto decoded = env.decode(seg->engine, std::move(pcm));
    if (seg->closing->load() || stop->load()) return;
    if (!decoded) {
      if (++failures >= CHUNK_FAILURES_REPORTED && !failure_reported) {
        failure_reported = true;
        if (env.dbg) env.dbg("TRANSLATE-STT failed three times");
        emit_event(
            app, TRANSLATE_ERROR_EVENT,
            vq::json::Value(std::string(translate_error_name(TranslateError::TranslationSpeechFailed))));
      }
      clock.sleep_for(CHUNK_FAILED_WAIT);
      continue;
    }
    failures = 0;
    std::string text(vq::unicode::trim(*decoded));
    if (!has_meaningful_content(text)) {
      clock.sleep_for(CHUNK_IDLE_WAIT);
      continue;
    }
    text = stability::strip_prev_overlap(seg->prev_text,
                                         lexicon::correct(rules_polish::normalize_spoken_digits(text)));
    if (!has_meaningful_content(text)) {
      clock.sleep_for(CHUNK_IDLE_WAIT);
      continue;
    }
    seg->latest_text->set(text);
    if (first_transcript) {
      first_transcript = false;
      const uint64_t now = epoch_ms(clock);
      note_first_transcript_latency(app, now > seg->started_ms ? now - seg->started_ms : 0);
    }
    const std::string tick = kernel_ingest(app, *seg->segmenter, seg->ctx, text, seg->started_ms, env);
    seg->sentence_end->store(commit::ends_sentence(tick));
    {
      std::lock_guard lock(seg->commit->mutex);
      seg->commit->state.source = tick;
    }
    const bool rows_changed = seg->ctx->rows_changed.exchange(false);
    const std::string confirmed = seg->ctx->confirmed_source.get();
    const std::string grey = seg->ctx->grey(text);
    const std::string row = interp::join_rows(confirmed, grey);
    if ((rows_changed || row != last_row || confirmed.size() != last_confirmed_len) &&
        has_meaningful_content(row)) {
      last_row = row;
      last_confirmed_len = confirmed.size();
      upsert_session_segment(seg->id, row, "", seg->started_ms);
      TranslateUpdate u;
      u.id = seg->id;
      u.source = row;
      u.status = UpdateStatus::PartialSource;
      u.committed_source = confirmed;
      u.committed_translated = seg->ctx->confirmed_translation.get();
      u.side = source_side(row, seg->language_pair);
      u.no_translation = no_translation_for(row, seg->language_pair, env);
      const bool translate_it = !u.no_translation;
      const std::string side = u.side;
      emit_update(app, std::move(u));
      if (translate_it && claim_partial_translation(*seg->translation_in_flight)) {
        spawn_partial_translation(app,
                                  PartialRow{seg->ctx, seg->id, seg->started_ms, seg->closing,
                                             seg->translation_in_flight, side, seg->language_pair},
                                  grey, env);
      }
      clock.sleep_for(CHUNK_SHOWN_WAIT);
      continue;
    }
    clock.sleep_for(CHUNK_IDLE_WAIT);
  }
}

void run_partial_translation(const app::AppHandle* app, const PartialRow& row, std::string text,
                             const PassEnv& env) {
  vq::Result<Translated> result = vq::fail("no translation");
  if (env.translation.translate_text_streaming) {
    result = env.translation.translate_text_streaming(
        text, row.language_pair, throttled_row(app, row.ctx, row.segment_id, row.closing, row.side, env));
  }
  row.in_flight->store(false);
  if (!result) return;
  if ((row.closing && row.closing->load()) || row.ctx->segment() != row.segment_id) return;
  const std::string confirmed = row.ctx->confirmed_translation.get();
  const std::string joined = interp::join_rows(confirmed, result->text);
  upsert_session_segment(row.segment_id, "", joined, row.segment_start_ms);
  emit_partial_translation(app, row.segment_id, joined, "", confirmed, row.side, result->engine);
}

void spawn_partial_translation(const app::AppHandle* app, PartialRow row, std::string text,
                               const PassEnv& env) {
  env.spawn([app, row = std::move(row), text = std::move(text), env] {
    run_partial_translation(app, row, text, env);
  });
}

}  // namespace translate
