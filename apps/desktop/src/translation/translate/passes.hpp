// The re-decoding passes of an open segment's row, all on its `ConfirmCtx`:
//
// - `kernel_ingest`: every new live transcript of the segment goes through the segmenter; when the
//   transcript has grown by more than 14 core characters past the confirmed text (and 1.2 s have passed
//   since the last such trigger), or the segmenter cut a new piece, a confirm pass starts (or, while one
//   runs, is asked to run once more). No confirm pass starts while a retire pass runs.
// - the confirm pass (`trigger_confirm`): decodes the whole segment again; the whole sentences on which this
//   decode and the previous one agree become confirmed source text (polished, stored, translated).
// - the retire pass (`spawn_retire`): decodes the audio of a cut stream once more and confirms what the
//   confirm passes had not, or else the tail the row showed.
// - the finalize pass (`finalize_segment`): the final row of a closed segment, from a last decode, the grey
//   part or the latest transcript, after the retired or confirmed prefix; its translation streams.
//
// Every re-decode holds the permit of the decode gate while it transcribes; a pass waiting for it is queued
// on the gate, not parked on a worker. The polish of a pass runs on the blocking pool and is waited for at
// most 2.5 s (on the environment's clock): after that the pass goes on with the unpolished text and the
// polish job runs on to its end, its result dropped.
//
// Translation goes through `TranslationSeam`, whose two functions have the shapes of `translate_text` and
// `translate_text_streaming`: blocking calls that answer the translation and the label of the model that
// made it; the streaming one hands the translation to its callback once it passed the quality gate.
//
// Thread rules: any thread; every pass runs as tasks started through the environment's `spawn` and the
// gate's runner. No context mutex is held while an event is sent, the store is written or a pass waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "persist/settings/settings_enums.hpp"
#include "persist/state/runtime_state.hpp"
#include "polish/agent/rewrite_result.hpp"
#include "translation/translate/confirm_ctx.hpp"
#include "translation/translate/decode_gate.hpp"
#include "translation/translate/records.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/result.hpp"

namespace translate {

inline constexpr size_t MIN_DECODE_SAMPLES = 4800;  // 0.3 s at 16 kHz: shorter audio is never decoded
inline constexpr size_t CONFIRM_GROWTH_CORES = 14;  // growth past the confirmed text that triggers (more)
inline constexpr runtime::Duration CONFIRM_GROWTH_INTERVAL = std::chrono::milliseconds(1200);
inline constexpr runtime::Duration POLISH_LIMIT = std::chrono::milliseconds(2500);
inline constexpr runtime::Duration PARTIAL_INTERVAL = std::chrono::milliseconds(120);

// A translation and the label of the model that made it (empty for a skipped translation).
struct Translated {
  std::string text;
  std::string engine;
  bool operator==(const Translated&) const = default;
};

using OnPartial = std::function<void(std::string_view partial)>;

struct TranslationSeam {
  std::function<vq::Result<Translated>(std::string_view text, std::string_view language_pair)> translate_text;
  std::function<vq::Result<Translated>(std::string_view text, std::string_view language_pair,
                                       OnPartial on_partial)>
      translate_text_streaming;
};

// What the passes reach. `process()`: the real clock and blocking pool, the process-wide decode gate,
// `transcribe_audio_with_provider` with the cloud speech model setting, `polish_readable_transcript`, the
// installed translation, the `skipSameLanguage` setting and the debug log.
struct PassEnv {
  runtime::Clock* clock = nullptr;
  runtime::BlockingPool* pool = nullptr;                 // runs the polish under its limit
  std::function<void(std::function<void()> job)> spawn;  // starts a pass task
  DecodeGate* gate = nullptr;
  // One re-decode of 16 kHz audio with the given engine (blocking).
  std::function<vq::Result<std::string>(settings::SttProvider engine, std::vector<int16_t> pcm)> decode;
  std::function<agent::RewriteResult(std::string_view text)> polish;  // blocking
  TranslationSeam translation;
  std::function<bool()> skip_same_language;
  std::function<void(std::string_view line)> dbg;
  // Hands the memory the process has freed back to the system (`platform::release_free_memory`): called
  // when a segment's finalize pass is done with its audio, and when a session ends. A long session's rounds
  // free blocks of up to a few megabytes on many pool threads, which the allocator otherwise keeps.
  std::function<void()> give_back;

  static PassEnv process();
};

// The process's environment (`PassEnv::process()`, whose translation is the requests of requests.hpp);
// tests hand the passes their own.
PassEnv pass_env();

// Final translations in flight; no partial translation starts while it is not 0.
extern std::atomic<uint64_t> FINALIZING_TRANSLATIONS;

// Claims the one partial translation of a row: false while a final translation runs or the row's
// translation-in-flight flag was already set; otherwise sets the flag.
bool claim_partial_translation(std::atomic<bool>& in_flight);

// Whether a row in this language is left untranslated: `skipSameLanguage` on, the pair names two languages
// and the text is not to be translated into the pair's second one (it is already in it).
bool no_translation_for(std::string_view text, std::string_view language_pair, const PassEnv& env);

// ---- throttle -----------------------------------------------------------------------------------------

// Wraps a partial-translation emitter: a call less than `interval` after the last one that got through is
// dropped. Safe to call from several threads.
OnPartial throttled(runtime::Duration interval, const runtime::Clock& clock, OnPartial emitter);
// The row form: a partial that gets through is dropped when the row moved on (the current-segment cell
// holds another id or `closing` is set); else it goes out joined after the confirmed translation.
OnPartial throttled_row(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, uint64_t segment_id,
                        std::shared_ptr<const std::atomic<bool>> closing, std::string side,
                        const PassEnv& env);
// The finalize form: the partial goes out unchanged with the committed texts and the side it was given.
OnPartial throttled_final(const app::AppHandle* app, uint64_t segment_id, std::string committed_source,
                          std::string committed_translation, std::string side, const PassEnv& env);

// ---- confirm ------------------------------------------------------------------------------------------

// The segment's segmenter behind its owner's mutex.
struct SharedSegmenter {
  std::mutex mutex;
  interp::InterpSegmenter segmenter;
};

// Feeds the live transcript to the segmenter and may start a confirm pass (see above); returns the tick's
// stable text.
std::string kernel_ingest(const app::AppHandle* app, SharedSegmenter& segmenter,
                          const std::shared_ptr<ConfirmCtx>& ctx, std::string_view text,
                          uint64_t segment_start_ms, const PassEnv& env = pass_env());

// The confirm pass of a context whose `confirm_running` the caller has set; returns once the pass is
// queued (it clears the flag when it ends).
void trigger_confirm(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx,
                     const PassEnv& env = pass_env());

// ---- retire -------------------------------------------------------------------------------------------

// Starts the retire pass of 16 kHz `audio`; the caller has set `retiring`, stored the tail and reset the
// agreed text and the counts. The pass's guard clears the tail and `retiring` however it ends, also when
// its task is dropped without running.
void spawn_retire(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, std::vector<int16_t> audio,
                  std::string previous_text, std::string agreed_text, const PassEnv& env = pass_env());

// ---- finalize -----------------------------------------------------------------------------------------

struct CommitState {
  std::string source;
  std::string translation;
};
struct SharedCommitState {
  std::mutex mutex;
  CommitState state;
};

struct RowClose {
  std::string text;
  bool from_decode = false;
  bool operator==(const RowClose&) const = default;
};

// The decode when there is one; else the grey part when it has meaningful content; else the latest text,
// trimmed.
RowClose plan_row_close(std::string_view decoded, std::string_view grey, std::string_view latest);

struct FinalizeJob {
  const app::AppHandle* app = nullptr;
  std::shared_ptr<state::SharedRuntime> runtime;  // for the info log line (nothing: the plain log)
  std::shared_ptr<SharedCommitState> commit;      // streaming callers pass an empty one
  std::string language_pair;
  std::string model;  // carried, not read
  std::string previous_text;
  std::optional<std::string> latest_text;  // the segment's latest trimmed transcript
  uint64_t segment_id = 0;
  uint64_t segment_start_ms = 0;
  std::vector<int16_t> audio;  // 16 kHz, since the last retire
  settings::SttProvider engine = settings::SttProvider::SenseVoice;
  RowCarry carry;
};

// Starts the finalize pass and returns at once.
void finalize_segment(FinalizeJob job, const PassEnv& env = pass_env());

}  // namespace translate
