#include "translation/translate/passes.hpp"
#include "translation/translate/requests.hpp"

#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/logging/logging.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/platform.hpp"
#include "polish/agent/agent.hpp"
#include "polish/agent/rules_polish.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/lang_names.hpp"
#include "translation/translate/records.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

std::atomic<uint64_t> FINALIZING_TRANSLATIONS{0};

namespace {

namespace u = vq::unicode;
using Env = std::shared_ptr<const PassEnv>;

// ---- the environment ------------------------------------------------------------------------------------

// The process's translation: the requests of requests.hpp, their translation and model label as the
// passes take them.
TranslationSeam process_translation() {
  const auto as_translated = [](vq::Result<Translation> r) -> vq::Result<Translated> {
    if (!r) return vq::fail(r.error());
    return Translated{std::move(r->translation), std::move(r->label)};
  };
  TranslationSeam seam;
  seam.translate_text = [as_translated](std::string_view text, std::string_view pair) {
    return as_translated(translate_text(text, pair));
  };
  seam.translate_text_streaming = [as_translated](std::string_view text, std::string_view pair,
                                                  OnPartial on_partial) {
    return as_translated(translate_text_streaming(text, pair, std::move(on_partial)));
  };
  return seam;
}

// ---- text helpers ---------------------------------------------------------------------------------------

std::string chars(std::string_view text) { return std::to_string(u::char_count(text)); }

// A letter, a digit or a character at or above U+2E80 somewhere in the text.
bool has_core_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = u::decode_at(text, pos);
    if (u::is_ascii_alnum(c) || u::is_alphanumeric(c) || c >= 0x2E80) return true;
  }
  return false;
}

// A re-decoded text as rows show it: digits, corrections, the previous segment's overlap gone, tidied.
std::string display_decode(std::string_view prev, std::string_view decoded) {
  if (decoded.empty()) return {};
  return interp::tidy_display(
      stability::strip_prev_overlap(prev, lexicon::correct(rules_polish::normalize_spoken_digits(decoded))));
}

void dbg(const PassEnv& env, const std::string& line) {
  if (env.dbg) env.dbg(line);
}

// One re-decode, trimmed; a failure is the empty text.
std::string decode_trimmed(const PassEnv& env, settings::SttProvider engine, std::vector<int16_t> pcm) {
  if (!env.decode) return {};
  auto decoded = env.decode(engine, std::move(pcm));
  if (!decoded) return {};
  return std::string(u::trim(*decoded));
}

// The polish of a pass, given up after 2.5 s; the text itself when it fails, times out or comes back blank.
std::string polish_within_limit(const std::string& text, const PassEnv& env) {
  if (!env.polish || !env.pool || !env.clock) return text;
  try {
    auto polish = env.polish;
    auto job = env.pool->spawn_blocking([polish, text] { return polish(text); });
    auto result = job.wait_until(env.clock->now() + POLISH_LIMIT, *env.clock);
    if (!result || result->outcome != agent::RewriteOutcome::Success || u::trim(result->text).empty())
      return text;
    return std::move(result->text);
  } catch (const std::exception&) {
    return text;
  }
}

uint64_t epoch_ms(const runtime::Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void raise_to(std::atomic<size_t>& value, size_t at_least) {
  size_t current = value.load();
  while (at_least > current && !value.compare_exchange_weak(current, at_least)) {
  }
}

TranslateUpdate make_update(uint64_t id, std::string source, std::string translated, UpdateStatus status,
                            std::string committed_source, std::string committed_translated, std::string side,
                            std::string engine, bool no_translation) {
  TranslateUpdate u;
  u.id = id;
  u.source = std::move(source);
  u.translated = std::move(translated);
  u.status = status;
  u.committed_source = std::move(committed_source);
  u.committed_translated = std::move(committed_translated);
  u.side = std::move(side);
  u.engine = std::move(engine);
  u.no_translation = no_translation;
  return u;
}

// Counts one final translation in flight for as long as it lives.
class FinalizingTranslation {
 public:
  FinalizingTranslation() { FINALIZING_TRANSLATIONS.fetch_add(1); }
  ~FinalizingTranslation() { FINALIZING_TRANSLATIONS.fetch_sub(1); }
  FinalizingTranslation(const FinalizingTranslation&) = delete;
  FinalizingTranslation& operator=(const FinalizingTranslation&) = delete;
};

// ---- confirm --------------------------------------------------------------------------------------------

struct ConfirmRun {
  const app::AppHandle* app;
  std::shared_ptr<ConfirmCtx> ctx;
  Env env;
};

// Clears `confirm_running` when a round ends without handing the pass on (its task dropped or failing).
struct RunningFlag {
  std::shared_ptr<ConfirmCtx> ctx;
  bool armed = true;
  explicit RunningFlag(std::shared_ptr<ConfirmCtx> c) : ctx(std::move(c)) {}
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() {
    if (armed) ctx->confirm_running.store(false);
  }
};

void confirm_round(const std::shared_ptr<ConfirmRun>& run);

void confirm_translation(const app::AppHandle* app, const std::shared_ptr<ConfirmCtx>& ctx,
                         const std::string& s, const std::string& side, const PassEnv& env) {
  if (!env.translation.translate_text) return;
  auto translated = env.translation.translate_text(s, ctx->language_pair);
  if (!translated) {
    dbg(env, "TRANSLATE-CONFIRM failed");
    return;
  }
  std::string translation;
  {
    std::lock_guard lock(ctx->confirmed_translation.mutex);
    ctx->confirmed_translation.text = interp::join_rows(ctx->confirmed_translation.text, translated->text);
    translation = ctx->confirmed_translation.text;
  }
  const std::string source = ctx->confirmed_source.get();
  const uint64_t segment = ctx->segment();
  if (ctx->is_closed()) return;  // the finalize pass publishes the segment's final text
  upsert_session_segment(segment, source, translation, ctx->segment_started_ms);
  emit_update(app, make_update(segment, "", translation, UpdateStatus::Partial, source, translation, side,
                               translated->engine, false));
}

// Steps after the decode: what two decodes agree on, in whole sentences, becomes confirmed text.
void confirm_apply(const std::shared_ptr<ConfirmRun>& run, const std::string& decoded, size_t snap) {
  ConfirmCtx& ctx = *run->ctx;
  const PassEnv& env = *run->env;
  const std::string t_text = display_decode(ctx.prev_text, decoded);
  std::string previous;
  {
    std::lock_guard lock(ctx.last_decode.mutex);
    previous = std::exchange(ctx.last_decode.text, t_text);
  }
  const std::string agreed0 = ctx.agreed_text.get();
  const size_t n = commit::core_count(agreed0);
  const std::string agreed = commit::try_advance(previous, agreed0, t_text).value_or(agreed0);
  const std::string white = interp::strip_locked_prefix(agreed, n).value_or(std::string());
  const std::string s = interp::complete_sentence_prefix(white);
  dbg(env, "CONFIRM-TEXT " + chars(t_text) + "ch agreed=" + chars(agreed) + "ch white=" + chars(s) +
               "ch snap=" + std::to_string(snap));
  if (s.empty() || !has_meaningful_content(s) || ctx.is_closed()) return;

  const size_t k = commit::core_count(s);
  ctx.agreed_text.set(interp::join_rows(agreed0, s));
  const std::string polished = polish_within_limit(s, env);
  std::string row;
  {
    std::lock_guard lock(ctx.confirmed_source.mutex);
    ctx.confirmed_source.text = interp::join_rows(ctx.confirmed_source.text, polished);
    const size_t t = commit::core_count(t_text);
    if (t > 0) {
      size_t locked = snap * (k + n) / t;
      if (locked > 0) --locked;
      raise_to(ctx.locked_cores, locked);
    }
    row = ctx.confirmed_source.text;
  }
  ctx.confirmed_cores.fetch_add(k);
  const std::string side = source_side(row, ctx.language_pair);
  const bool no_translation = no_translation_for(row, ctx.language_pair, env);
  upsert_session_segment(ctx.segment(), row, "", ctx.segment_started_ms);
  ctx.rows_changed.store(true);
  if (no_translation) return;
  env.spawn([app = run->app, ctx = run->ctx, s, side, env = run->env] {
    confirm_translation(app, ctx, s, side, *env);
  });
}

// The end of a round: once more when a trigger asked for it and the segment is open, else idle.
void confirm_end(const std::shared_ptr<ConfirmRun>& run, RunningFlag& flag) {
  ConfirmCtx& ctx = *run->ctx;
  flag.armed = false;
  if (ctx.confirm_again.load() && !ctx.is_closed()) {
    confirm_round(run);
    return;
  }
  ctx.confirm_running.store(false);
  // A trigger that found the pass still running just after the look above asked for a rerun that nobody
  // would start: claim the pass again for it.
  if (ctx.confirm_again.load() && !ctx.is_closed() && !ctx.confirm_running.exchange(true)) confirm_round(run);
}

void confirm_round(const std::shared_ptr<ConfirmRun>& run) {
  ConfirmCtx& ctx = *run->ctx;
  const PassEnv& env = *run->env;
  auto flag = std::make_shared<RunningFlag>(run->ctx);
  ctx.confirm_again.store(false);
  std::vector<int16_t> pcm = ctx.pcm.read();
  const size_t snap = ctx.live_cores.load();
  dbg(env, "CONFIRM-RUN pcm=" + std::to_string(pcm.size()) +
               " auth=" + std::to_string(ctx.confirmed_cores.load()));
  // A segment closed before the read may have had its audio cut already: what was read is not its own.
  if (pcm.size() < MIN_DECODE_SAMPLES || ctx.is_closed()) {
    confirm_end(run, *flag);
    return;
  }
  env.gate->acquire([run, flag, pcm = std::move(pcm), snap](GatePermit permit) mutable {
    std::string decoded = decode_trimmed(*run->env, run->ctx->role, std::move(pcm));
    permit.release();
    confirm_apply(run, decoded, snap);
    confirm_end(run, *flag);
  });
}

// ---- retire ---------------------------------------------------------------------------------------------

struct RetireRun {
  const app::AppHandle* app;
  std::shared_ptr<ConfirmCtx> ctx;
  Env env;
  std::string previous_text;
  std::string agreed_text;
  std::shared_ptr<RetireGuard> guard;  // dropped at the pass's end (or with the last copy of the run)
};

void retire_translation(const app::AppHandle* app, const std::shared_ptr<ConfirmCtx>& ctx,
                        const std::string& text, const std::string& side, const PassEnv& env) {
  if (!env.translation.translate_text) return;
  auto translated = env.translation.translate_text(text, ctx->language_pair);
  if (!translated) return;
  std::string translation;
  {
    std::lock_guard lock(ctx->confirmed_translation.mutex);
    ctx->confirmed_translation.text = interp::join_rows(ctx->confirmed_translation.text, translated->text);
    translation = ctx->confirmed_translation.text;
  }
  {
    std::lock_guard lock(ctx->retired_translation.mutex);
    ctx->retired_translation.text = interp::join_rows(ctx->retired_translation.text, translated->text);
  }
  const uint64_t segment = ctx->segment();
  const std::string source = ctx->confirmed_source.get();
  if (ctx->is_closed()) return;
  upsert_session_segment(segment, source, translation, ctx->segment_started_ms);
  emit_update(app, make_update(segment, "", translation, UpdateStatus::Partial, source, translation, side,
                               translated->engine, false));
}

void retire_after_decode(const std::shared_ptr<RetireRun>& run, const std::optional<std::string>& decoded) {
  ConfirmCtx& ctx = *run->ctx;
  const PassEnv& env = *run->env;
  std::optional<std::string> text;
  if (decoded) {
    const std::string d = display_decode(run->previous_text, *decoded);
    const size_t n = commit::core_count(run->agreed_text);
    std::string white = interp::strip_locked_prefix(d, n).value_or(std::string());
    dbg(env, "RETIRE strip white=" + std::to_string(n) + " cores \u2192 " + chars(white) + "ch of " +
                 chars(d) + "ch");
    if (has_meaningful_content(d)) text = std::move(white);
  }
  // Too short to decode, or nothing in the decode: the tail the row showed is confirmed instead.
  if (!text) text = ctx.retiring_tail();
  if (!has_meaningful_content(*text)) {
    run->guard.reset();
    return;
  }
  const std::string polished = polish_within_limit(*text, env);
  const size_t k = commit::core_count(polished);
  std::string row;
  {
    std::lock_guard retired(ctx.retired_source.mutex);
    std::lock_guard confirmed(ctx.confirmed_source.mutex);
    ctx.confirmed_source.text = interp::join_rows(ctx.confirmed_source.text, polished);
    ctx.retired_source.text = ctx.confirmed_source.text;
    row = ctx.confirmed_source.text;
  }
  ctx.confirmed_cores.fetch_add(k);
  dbg(env, "RETIRE done " + chars(polished) + "ch (+" + std::to_string(k) + " cores)");
  const std::string side = source_side(row, ctx.language_pair);
  const bool no_translation = no_translation_for(row, ctx.language_pair, env);
  const uint64_t segment = ctx.segment();
  upsert_session_segment(segment, row, "", ctx.segment_started_ms);
  const std::string translation = ctx.confirmed_translation.get();
  emit_update(run->app, make_update(segment, row, "", UpdateStatus::PartialSource, row, translation, side, "",
                                    no_translation));
  if (!no_translation) {
    env.spawn([app = run->app, ctx = run->ctx, polished, side, env = run->env] {
      retire_translation(app, ctx, polished, side, *env);
    });
  }
  run->guard.reset();
}

// ---- finalize -------------------------------------------------------------------------------------------

struct FinalizeRun {
  FinalizeJob job;
  Env env;
  CommitState committed;  // c0 and c1, copied at the start
};

void finalize_emit(const FinalizeRun& run, TranslateUpdate update) {
  emit_update(run.job.app, std::move(update));
}

void log_info(const FinalizeJob& job, const std::string& message) {
  if (job.runtime) {
    state::log_and_emit(*job.runtime, job.app, state::LogLevel::Info, message);
  } else {
    logging::info(message);
  }
}

void finalize_after_decode(const std::shared_ptr<FinalizeRun>& run, const std::string& decoded) {
  const FinalizeJob& job = run->job;
  const PassEnv& env = *run->env;
  const CommitState& c = run->committed;
  const RowClose close = plan_row_close(decoded, job.carry.grey, job.latest_text.value_or(std::string()));
  const std::string& prefix_source =
      close.from_decode ? job.carry.retired_source : job.carry.confirmed_source;
  const std::string& prefix_translation =
      close.from_decode ? job.carry.retired_translation : job.carry.confirmed_translation;
  const std::string x = display_decode(job.previous_text, close.text);
  const std::string side = source_side(x, job.language_pair);

  if (!has_core_text(x)) {
    if (!job.carry.confirmed_source.empty()) {
      const std::string& cs = job.carry.confirmed_source;
      const std::string& ct = job.carry.confirmed_translation;
      upsert_session_segment(job.segment_id, cs, ct, job.segment_start_ms);
      flush_current_session(job.app);
      finalize_emit(*run, make_update(job.segment_id, cs, ct, UpdateStatus::Final, cs, ct,
                                      source_side(cs, job.language_pair), "", false));
    } else if (!c.source.empty() || !c.translation.empty()) {
      flush_current_session(job.app);
      finalize_emit(*run, make_update(job.segment_id, "", "", UpdateStatus::Final, c.source, c.translation,
                                      side, "", false));
    } else {
      dbg(env,
          "FINALIZE-EMPTY id=" + std::to_string(job.segment_id) + " pcm=" + std::to_string(job.audio.size()));
      // Nothing to keep: a row the window was shown for the segment goes, from the window (the close sends
      // its "discarded") and from the stored session alike.
      CURRENT_SESSION.discard(job.segment_id);
      seg_close(job.app, job.segment_id);
    }
    return;
  }

  const std::string polished = polish_within_limit(x, env);
  const std::string source = interp::join_rows(prefix_source, polished);
  if (no_translation_for(polished, job.language_pair, env)) {
    upsert_session_segment(job.segment_id, source, prefix_translation, job.segment_start_ms);
    flush_current_session(job.app);
    finalize_emit(*run, make_update(job.segment_id, source, prefix_translation, UpdateStatus::Final,
                                    prefix_source, prefix_translation, side, "", true));
    return;
  }

  vq::Result<Translated> translated = vq::fail("no translation function");
  {
    FinalizingTranslation in_flight;
    if (env.translation.translate_text_streaming) {
      translated = env.translation.translate_text_streaming(
          polished, job.language_pair,
          throttled_final(job.app, job.segment_id, c.source, c.translation, side, env));
    }
  }
  if (!translated) {
    dbg(env, "TRANSLATE-FINAL failed");
    (void)app::emit_to_all(job.app, TRANSLATE_ERROR_EVENT,
                           vq::json::write(TranslateError::TranslationFailed));
    upsert_session_segment(job.segment_id, source, prefix_translation, job.segment_start_ms);
    flush_current_session(job.app);
    finalize_emit(*run, make_update(job.segment_id, source, prefix_translation, UpdateStatus::Final,
                                    prefix_source, prefix_translation, side, "", false));
    return;
  }
  log_info(job, "Translated: src=" + chars(polished) + "ch tr=" + chars(translated->text) + "ch");
  const std::string translation = interp::join_rows(prefix_translation, translated->text);
  upsert_session_segment(job.segment_id, source, translation, job.segment_start_ms);
  flush_current_session(job.app);
  finalize_emit(*run, make_update(job.segment_id, source, translation, UpdateStatus::Final, prefix_source,
                                  prefix_translation, side, translated->engine, false));
}

void finalize_start(const std::shared_ptr<FinalizeRun>& run) {
  const FinalizeJob& job = run->job;
  const PassEnv& env = *run->env;
  dbg(env, "FINALIZE-START id=" + std::to_string(job.segment_id) +
               " pcm=" + std::to_string(job.audio.size()) +
               " pre=" + (job.latest_text ? chars(*job.latest_text) : std::string("0")));
  if (job.commit) {
    std::lock_guard lock(job.commit->mutex);
    run->committed = job.commit->state;
  }
  const CommitState& c = run->committed;
  if (!job.latest_text && job.audio.size() < MIN_DECODE_SAMPLES) {
    flush_current_session(job.app);
    finalize_emit(*run, make_update(job.segment_id, "", "", UpdateStatus::Final, c.source, c.translation,
                                    source_side(c.source, job.language_pair), "",
                                    no_translation_for(c.source, job.language_pair, env)));
    return;
  }
  if (job.audio.size() < MIN_DECODE_SAMPLES) {
    finalize_after_decode(run, "");
    return;
  }
  env.gate->acquire([run = run](GatePermit permit) mutable {
    std::string decoded = decode_trimmed(*run->env, run->job.engine, run->job.audio);
    permit.release();
    finalize_after_decode(run, decoded);
    // The segment is done: its audio and what its rounds and decodes freed go back to the system.
    const Env held = run->env;
    run.reset();
    if (held->give_back) held->give_back();
  });
}

}  // namespace

// ---- environment ----------------------------------------------------------------------------------------

PassEnv PassEnv::process() {
  PassEnv env;
  env.clock = &runtime::real_clock();
  env.pool = &runtime::blocking_pool();
  env.spawn = [](std::function<void()> job) { (void)runtime::spawn_blocking(std::move(job)); };
  env.gate = &finalize_decode_gate();
  env.decode = [](settings::SttProvider engine, std::vector<int16_t> pcm) -> vq::Result<std::string> {
    const std::string model =
        settings::with_settings([](const settings::UserSettings& s) { return s.provider.online_stt_model; });
    auto job = local_stt::transcribe_audio_with_provider(model, std::move(pcm), "", engine);
    try {
      auto result = job.wait();
      if (!result) return vq::fail("re-decode gave nothing");
      return std::move(*result);
    } catch (const std::exception& e) {
      return vq::fail(std::string("re-decode failed: ") + e.what());
    }
  };
  env.polish = [](std::string_view text) { return agent::polish_readable_transcript(text); };
  env.translation = process_translation();
  env.skip_same_language = [] {
    return settings::with_settings(
        [](const settings::UserSettings& s) { return s.translate.skip_same_language; });
  };
  env.dbg = [](std::string_view line) { logging::dbg_log(line); };
  env.give_back = [] { platform::release_free_memory(); };
  return env;
}

PassEnv pass_env() { return PassEnv::process(); }

bool claim_partial_translation(std::atomic<bool>& in_flight) {
  if (FINALIZING_TRANSLATIONS.load() != 0) return false;
  return !in_flight.exchange(true);
}

bool no_translation_for(std::string_view text, std::string_view language_pair, const PassEnv& env) {
  if (!env.skip_same_language || !env.skip_same_language()) return false;
  const auto names = pair_lang_names(language_pair);
  if (!names) return false;
  return detect_target_lang(text, names->first, names->second) != names->second;
}

// ---- throttle -------------------------------------------------------------------------------------------

OnPartial throttled(runtime::Duration interval, const runtime::Clock& clock, OnPartial emitter) {
  struct Last {
    std::mutex mutex;
    std::optional<runtime::TimePoint> at;
  };
  auto last = std::make_shared<Last>();
  return [interval, &clock, emitter = std::move(emitter), last](std::string_view partial) {
    {
      std::lock_guard lock(last->mutex);
      const runtime::TimePoint now = clock.now();
      if (last->at && now - *last->at < interval) return;
      last->at = now;
    }
    if (emitter) emitter(partial);
  };
}

OnPartial throttled_row(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, uint64_t segment_id,
                        std::shared_ptr<const std::atomic<bool>> closing, std::string side,
                        const PassEnv& env) {
  return throttled(PARTIAL_INTERVAL, *env.clock,
                   [app, ctx = std::move(ctx), segment_id, closing = std::move(closing),
                    side = std::move(side)](std::string_view partial) {
                     if (ctx->segment() != segment_id || (closing && closing->load())) return;
                     const std::string confirmed = ctx->confirmed_translation.get();
                     emit_partial_translation(app, segment_id, interp::join_rows(confirmed, partial), "",
                                              confirmed, side, "");
                   });
}

OnPartial throttled_final(const app::AppHandle* app, uint64_t segment_id, std::string committed_source,
                          std::string committed_translation, std::string side, const PassEnv& env) {
  return throttled(PARTIAL_INTERVAL, *env.clock,
                   [app, segment_id, committed_source = std::move(committed_source),
                    committed_translation = std::move(committed_translation),
                    side = std::move(side)](std::string_view partial) {
                     emit_partial_translation(app, segment_id, partial, committed_source,
                                              committed_translation, side, "");
                   });
}

// ---- passes ---------------------------------------------------------------------------------------------

std::string kernel_ingest(const app::AppHandle* app, SharedSegmenter& segmenter,
                          const std::shared_ptr<ConfirmCtx>& ctx, std::string_view text,
                          uint64_t segment_start_ms, const PassEnv& env) {
  const uint64_t now_ms = epoch_ms(*env.clock);
  const uint64_t elapsed = now_ms > segment_start_ms ? now_ms - segment_start_ms : 0;
  interp::TickText tick;
  {
    std::lock_guard lock(segmenter.mutex);
    tick = segmenter.segmenter.tick_text(text, std::chrono::milliseconds(elapsed));
  }
  const size_t n = commit::core_count(text);
  const size_t confirmed = ctx->confirmed_cores.load();
  bool fire = !tick.sentences.empty();
  if (n > confirmed && n - confirmed > CONFIRM_GROWTH_CORES) {
    const runtime::TimePoint now = env.clock->now();
    std::lock_guard lock(ctx->last_trigger_mutex);
    if (now - ctx->last_trigger >= CONFIRM_GROWTH_INTERVAL) {
      ctx->last_trigger = now;
      fire = true;
    }
  }
  if (fire && !ctx->retiring()) {
    if (ctx->confirm_running.exchange(true)) {
      ctx->confirm_again.store(true);
    } else {
      env.spawn([app, ctx, env] { trigger_confirm(app, ctx, env); });
    }
  }
  return std::move(tick.stable);
}

void trigger_confirm(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, const PassEnv& env) {
  if (!ctx) return;
  confirm_round(
      std::make_shared<ConfirmRun>(ConfirmRun{app, std::move(ctx), std::make_shared<PassEnv>(env)}));
}

void spawn_retire(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, std::vector<int16_t> audio,
                  std::string previous_text, std::string agreed_text, const PassEnv& env) {
  if (!ctx) return;
  auto run = std::make_shared<RetireRun>();
  run->app = app;
  run->guard = std::make_shared<RetireGuard>(ctx->retire_state());
  run->ctx = std::move(ctx);
  run->env = std::make_shared<PassEnv>(env);
  run->previous_text = std::move(previous_text);
  run->agreed_text = std::move(agreed_text);
  env.spawn([run, audio = std::move(audio)]() mutable {
    // The task's own hold on the pass ends with the task, not with its closure.
    auto pass = std::move(run);
    if (audio.size() < MIN_DECODE_SAMPLES) {
      retire_after_decode(pass, std::nullopt);
      return;
    }
    DecodeGate& gate = *pass->env->gate;
    gate.acquire([run = std::move(pass), audio = std::move(audio)](GatePermit permit) mutable {
      std::string decoded = decode_trimmed(*run->env, run->ctx->role, std::move(audio));
      permit.release();
      retire_after_decode(run, decoded);
    });
  });
}

RowClose plan_row_close(std::string_view decoded, std::string_view grey, std::string_view latest) {
  if (!decoded.empty()) return {std::string(decoded), true};
  if (has_meaningful_content(grey)) return {std::string(grey), false};
  return {std::string(u::trim(latest)), false};
}

void finalize_segment(FinalizeJob job, const PassEnv& env) {
  auto run = std::make_shared<FinalizeRun>();
  run->job = std::move(job);
  run->env = std::make_shared<PassEnv>(env);
  env.spawn([run] { finalize_start(run); });
}

}  // namespace translate
