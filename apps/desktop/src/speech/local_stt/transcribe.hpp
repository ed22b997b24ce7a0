// The one entry of every transcription of recorded audio, on the device or in the cloud (`transcribe_impl`),
// its two thin forms for live translation and for a dictation's segments, and the hallucination filter
// applied to every transcript (subtitle credits, outro phrases, lone filler sounds, bare punctuation).
//
// On the device the decoding runs on a worker of the blocking pool (the job gets its own copy of the
// samples), then the hot-word echo is stripped and the filter applied; with an application handle one
// `voxquill://transcript-partial` event carries the final text. In the cloud a silent recording sends
// nothing; otherwise the reply (streamed, with a partial event per piece, when there is an application
// handle) is filtered, then the echo stripped; no final partial event is sent.
//
// Thread rules: `transcribe_impl` may be called from any thread and returns at once; the whole
// transcription runs as one job on the blocking pool. A caller that stops waiting (its time-out) abandons
// the wait, not the job: the job keeps its recognizer handle and runs to its end, and its result is
// dropped. Calls may run at the same time and share cached recognizers. The job reads the settings and the
// text core: no caller may hold the settings lock while it waits for the job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "persist/settings/settings_enums.hpp"
#include "speech/cloud_stt/client.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/cloud_stt.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

using cloud_stt::TRANSCRIPT_PARTIAL_EVENT;
// The cloud model and the API key a transcription goes out with.
using cloud_stt::CloudRoute;

// The cloud transcription client as the entry uses it: the route of a model id, the plain request and the
// streamed one (which calls `on_delta` with each piece of text as it arrives). Implementations are safe to
// call from several threads at once.
class CloudTranscriber {
 public:
  using OnDelta = std::function<void(std::string_view piece)>;
  virtual ~CloudTranscriber() = default;
  virtual vq::Result<CloudRoute> route(std::string_view model_id) const = 0;
  // `stop` cancels the request (it then fails at once).
  virtual vq::Result<std::string> transcribe(const CloudRoute& route, std::span<const int16_t> samples,
                                             std::string_view prompt,
                                             const std::optional<std::string>& language,
                                             std::stop_token stop) const = 0;
  virtual vq::Result<std::string> transcribe_streaming(
      const CloudRoute& route, std::span<const int16_t> samples, std::string_view prompt,
      const std::optional<std::string>& language, const OnDelta& on_delta, std::stop_token stop) const = 0;
};

// The client of the running system: cloud_stt_route, transcribe_with_prompt and transcribe_streaming.
const CloudTranscriber& cloud_transcriber();

// One transcription.
struct TranscribeRequest {
  // The cloud model id (cloud providers only; empty for the segment entry).
  std::string model_id;
  // 16 kHz, 16-bit mono; the job owns this copy.
  std::vector<int16_t> samples;
  // The cloud prompt (cloud providers only).
  std::string prompt;
  // When present, partial texts go to the windows and the cloud reply is asked for as a stream.
  const app::AppHandle* handle = nullptr;
  // The cloud language code (cloud providers only).
  std::optional<std::string> cloud_language;
  // The requested language for an on-device engine; the configured hint when absent.
  std::optional<std::string> local_language;
  settings::SttProvider provider = settings::SttProvider::OpenAi;
  // Abandons the transcription once requested: a cloud request is cancelled, and no partial text reaches
  // the windows any more (an on-device decode runs to its end, its text dropped by the caller).
  std::stop_token stop;
};

// What a transcription reaches. `process()`: the process's speech environment, cloud client, the text
// core's engine hot words and the process-wide blocking pool.
struct TranscribeEnv {
  SpeechEnv speech;
  const CloudTranscriber* cloud;
  std::function<std::string()> hotwords;
  runtime::BlockingPool* pool;
  // The clock that spaces the partial events of a streamed cloud reply (nothing: the real clock).
  const runtime::Clock* clock = nullptr;

  static TranscribeEnv process();
};

using TranscribeResult = vq::Result<std::string>;

// Starts the transcription on the pool and returns its future. Errors: "local stt task join" over the
// failure of the decoding itself (it ended abnormally); on-device recognition errors and the cloud's route
// and request errors unchanged. Silence is no error: the text is empty.
runtime::BlockingFuture<TranscribeResult> transcribe_impl(
    TranscribeRequest request, const TranscribeEnv& env = TranscribeEnv::process());

// Live translation: no application handle, no cloud language, on-device language "detect" (so on-device
// engines decode with "auto").
runtime::BlockingFuture<TranscribeResult> transcribe_audio_with_provider(
    std::string model_id, std::vector<int16_t> samples, std::string prompt, settings::SttProvider provider,
    const TranscribeEnv& env = TranscribeEnv::process());

// The transcript, or "" when it is a typical recognizer hallucination: nothing but white space; listed
// subtitle and outro phrases making up at least 30 % of its units (`hallucination_phrase_share`); a lone
// filler sound once punctuation and white space are gone (case ignored); or no content but punctuation.
// Anything else comes back as it was given, untrimmed.
std::string suppress_hallucination(std::string_view text);

// The part of the text's units that lie wholly inside occurrences of the listed phrases (matched as they
// are, case-sensitive), as (covered, total). A Han, kana or Hangul character is one unit; a run of other
// letters or digits is one unit; punctuation, symbols and white space are none.
struct PhraseShare {
  size_t covered = 0;
  size_t total = 0;
  bool operator==(const PhraseShare&) const = default;
};
PhraseShare hallucination_phrase_share(std::string_view text);

}  // namespace local_stt
