// Chunked recognition of an open live-translation segment, used with cloud speech recognition and with an
// on-device engine that has no streaming variant. One task per segment re-transcribes the whole segment
// every few hundred milliseconds while its audio grows (first after 0.5 s of audio, then once there is at
// least 1 s and 1/3 s more than last time), corrects the transcript, feeds it through `kernel_ingest` and
// shows the row as "partial-source"; a row that changed starts a partial translation (at most one per row
// in flight, none while a final translation runs). Three failed transcriptions in a row report
// `translationSpeechFailed` once per segment. The first transcript of a segment moves the rolling latency.
//
// `has_voice_f32` is the quick speech test of captured audio shared with the streaming recognition.
//
// Thread rules: the task sleeps on the pass environment's clock and ends when the segment's closing flag or
// the session's stop is set. The segment state is shared with the session loop and the tasks; its texts
// and flags carry their own locks. No lock is held while an event is sent or the record is written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/app/app_handle.hpp"
#include "capture/audio/audio.hpp"
#include "persist/settings/settings_enums.hpp"
#include "translation/translate/confirm_ctx.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/watchers.hpp"

namespace translate {

inline constexpr std::string_view TRANSLATE_LATENCY_EVENT = "voxquill://translate-latency";
inline constexpr runtime::Duration CHUNK_FIRST_WAIT = std::chrono::milliseconds(400);
inline constexpr runtime::Duration CHUNK_NOT_READY_WAIT = std::chrono::milliseconds(100);
inline constexpr runtime::Duration CHUNK_IDLE_WAIT = std::chrono::milliseconds(200);
inline constexpr runtime::Duration CHUNK_SHOWN_WAIT = std::chrono::milliseconds(250);
inline constexpr runtime::Duration CHUNK_FAILED_WAIT = std::chrono::milliseconds(300);
inline constexpr int CHUNK_FAILURES_REPORTED = 3;

// Whether mono samples at `rate` hold speech: at least three 30 ms frames whose root mean square is at
// least 300 / 32768, wherever they lie.
bool has_voice_f32(std::span<const float> samples, uint32_t rate);

// Moves the rolling latency by a segment's first-transcript latency (the value itself the first time,
// else (latency + 7 × old) / 8) and sends the new value as `voxquill://translate-latency`; answers it.
uint64_t note_first_transcript_latency(const app::AppHandle* app, uint64_t latency_ms);

// One open segment on the chunked path.
struct ChunkSegment {
  uint64_t id = 0;
  uint64_t started_ms = 0;  // ms since the epoch
  std::string language_pair;
  std::string prev_text;  // the previous segment's text, stripped from the start of each transcript
  settings::SttProvider engine = settings::SttProvider::OpenAi;  // what the task transcribes with
  std::shared_ptr<audio::SampleBuffer> samples;
  uint32_t sample_rate = 16000;
  std::shared_ptr<SharedSegmenter> segmenter = std::make_shared<SharedSegmenter>();
  std::shared_ptr<ConfirmCtx> ctx;
  Flag closing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedCommitState> commit = std::make_shared<SharedCommitState>();
  Flag translation_in_flight = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LockedText> latest_text = std::make_shared<LockedText>();
  Flag sentence_end = std::make_shared<std::atomic<bool>>(false);
};

// The task's body; returns when the segment closes or the session stops.
void run_chunk_task(const app::AppHandle* app, std::shared_ptr<ChunkSegment> seg, ReadFlag stop,
                    const PassEnv& env);

// A row whose partial translation runs: the translation streams through `throttled_row`; when it ends the
// row's in-flight flag is cleared, and a success still meant for the open row is stored and shown after the
// confirmed translation.
struct PartialRow {
  std::shared_ptr<ConfirmCtx> ctx;
  uint64_t segment_id = 0;
  uint64_t segment_start_ms = 0;
  ReadFlag closing;
  Flag in_flight;  // claimed by the caller
  std::string side;
  std::string language_pair;
};
void run_partial_translation(const app::AppHandle* app, const PartialRow& row, std::string text,
                             const PassEnv& env);
// The same as a task started through the environment's `spawn`.
void spawn_partial_translation(const app::AppHandle* app, PartialRow row, std::string text,
                               const PassEnv& env);

}  // namespace translate
