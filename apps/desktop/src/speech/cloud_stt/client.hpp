// Cloud transcription: a finished recording (16 kHz mono 16-bit samples) becomes text through the
// OpenAI-style transcription endpoint of OpenAI or Groq, authorised with the user's own API key, either as
// one whole reply or streamed as text deltas while the request still runs.
//
// The upload is a multipart form with the parts model, file, stream, prompt and language, in this order,
// each present only when it applies: clips under 10 s (160,000 samples) go as "audio.wav", longer ones as
// "audio.flac" (WAV again when FLAC encoding fails, with a line on standard error). A request is sent once;
// nothing is retried. Replies are checked: a successful status whose body is not what was asked for (not a
// JSON object with a string `text`; a stream without a single data line) fails with "unexpected
// transcription reply", a stream that ends without its end marker ("[DONE]" or the done event) with "The
// transcription reply was cut off", and an "error" event in a stream fails with the event's message. An
// empty `text`, or a complete stream that carried no delta, is an empty transcription, not an error.
// Replies are bounded: an error body keeps its first 64 KiB for the message (the rest is read and
// dropped), a stream line may hold 1 MiB, a transcript 1 MiB ("the transcript is longer than 1 MiB").
//
// The API key travels only in the Authorization header: it never appears in an error, a log line or a
// test's output (a provider that quotes it back in an error body has it masked).
//
// Thread rules: every call blocks its caller until the reply is read (run it on a blocking worker); several
// may run at once, sharing only the process-wide HTTP client. `on_delta` runs on the calling thread, once
// per delta, in arrival order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/app/paths.hpp"
#include "base/http/client.hpp"
#include "base/runtime/clock.hpp"
#include "platform/secret_store.hpp"
#include "voxquill/cloud_stt.hpp"
#include "voxquill/result.hpp"

namespace cloud_stt {

// Where a cloud transcription goes: the resolved model and the provider's API key. The key is secret: it
// goes into the request's Authorization header and nowhere else.
struct CloudRoute {
  CloudSttModel model;
  std::string key;
};

// Resolves the model id (its error, "unsupported cloud STT model: ...", unchanged) and finds the provider's
// key; without one fails with "OPENAI_API_KEY is not set" or "GROQ_API_KEY is not set".
vq::Result<CloudRoute> cloud_stt_route(std::string_view model_id);
// The same with the keychain and the environment given (tests).
vq::Result<CloudRoute> cloud_stt_route(std::string_view model_id, platform::SecretStore* store,
                                       const paths::EnvLookup& env);

// What the upload carries for `samples`.
struct EncodedAudio {
  std::vector<uint8_t> bytes;
  std::string file_name;     // "audio.wav" or "audio.flac"
  std::string content_type;  // "audio/wav" or "audio/flac"
};
inline constexpr size_t FLAC_FROM_SAMPLES = 160000;
inline constexpr size_t MAX_ERROR_BODY_BYTES = 64u << 10;
inline constexpr size_t MAX_TRANSCRIPT_BYTES = 1u << 20;
// A whole reply: the transcript with room for JSON's escapes.
inline constexpr size_t MAX_REPLY_BYTES = 8u << 20;
using FlacEncoder = std::function<vq::Result<std::vector<uint8_t>>(std::span<const int16_t>)>;
// WAV below 160,000 samples, FLAC from there (WAV when FLAC fails, the failure written to standard error).
// Fails only when WAV cannot be written. `flac` replaces the FLAC encoder (nothing: audio_format's).
vq::Result<EncodedAudio> encode_upload(std::span<const int16_t> samples, const FlacEncoder& flac = {});

// How one request is sent. Production callers leave it as it is; tests point it at a client and clock of
// their own. A caller may bound a whole transcription with its stop token.
struct RequestOptions {
  const http::Client* client = nullptr;   // nothing: the shared client (60 s per request)
  http::Limits limits;                    // unset fields take the client's
  const runtime::Clock* clock = nullptr;  // nothing: the client's clock
  std::stop_token stop;
  FlacEncoder flac_encoder;  // nothing: audio_format's
};

// Sends the request and returns the reply of a successful status (200 to 299) unread. Errors: "send
// transcription" over the transport's error; "transcription failed (401 Unauthorized): <body>" for any
// other status; the audio encoder's error when not even WAV could be written.
vq::Result<http::Response> send_transcription(std::string_view key, const CloudSttModel& model,
                                              std::span<const int16_t> samples,
                                              const std::optional<std::string>& prompt,
                                              const std::optional<std::string>& language, bool want_stream,
                                              const RequestOptions& options = {});

// The whole text of a non-streamed request, trimmed of white space.
vq::Result<std::string> transcribe_with_prompt(std::string_view key, const CloudSttModel& model,
                                               std::span<const int16_t> samples,
                                               const std::optional<std::string>& prompt,
                                               const std::optional<std::string>& language,
                                               const RequestOptions& options = {});

using DeltaHandler = std::function<void(std::string_view delta)>;

// The whole text of a streamed request, trimmed; `on_delta` sees every piece as it arrives (also an empty
// one). A model that never streams (Groq's) is asked for a whole reply, whose text goes to `on_delta` once
// when it is not empty. A stream that breaks off fails with "read stream chunk"; deltas already handed on
// stay handed on.
vq::Result<std::string> transcribe_streaming(std::string_view key, const CloudSttModel& model,
                                             std::span<const int16_t> samples,
                                             const std::optional<std::string>& prompt,
                                             const std::optional<std::string>& language,
                                             const DeltaHandler& on_delta,
                                             const RequestOptions& options = {});

// The note that asks for simplified Chinese, 13 characters.
inline constexpr std::string_view SIMPLIFIED_CHINESE_NOTE = "这里记录的是简体中文口述。";
inline constexpr size_t PROMPT_MAX_CHARS = 200;

// The prompt of a transcription from a context text (the vocabulary's hot words): trimmed and cut to 200
// characters; with the flag, cut to 186 and followed by "，" and the note (the note alone for an empty
// context). Never longer than 200 characters.
std::string transcription_prompt_from_context(std::string_view context, bool simplified_chinese);

// The event that shows the text of a streamed transcription so far.
inline constexpr std::string_view TRANSCRIPT_PARTIAL_EVENT = "voxquill://transcript-partial";

// The partial events of one transcription: it keeps the text so far (empty at the start), appends each
// piece and emits `voxquill://transcript-partial` with the whole text as a string payload, at most once per
// 50 ms on its clock: a piece that comes sooner waits for the next one or for `finish`, which sends the
// latest text when it has not been sent yet (a failed emit is ignored). Make a new one for every
// transcription; one thread at a time.
inline constexpr runtime::Duration PARTIAL_INTERVAL = std::chrono::milliseconds(50);
class PartialEmitter {
 public:
  PartialEmitter(const app::AppHandle* handle, const runtime::Clock& clock);
  void add(std::string_view delta);
  void finish();

 private:
  void send(runtime::TimePoint now);

  const app::AppHandle* handle_;
  const runtime::Clock* clock_;
  std::string text_;
  std::optional<runtime::TimePoint> last_sent_;
  bool pending_ = false;
};

// The provider that serves a cloud transcription model: "openai" or "groq"; the lookup's error otherwise.
vq::Result<std::string> online_stt_provider(std::string_view model_id);

}  // namespace cloud_stt
