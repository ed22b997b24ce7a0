// The translation requests of live translation. Every translation of a session (partial translations and
// the confirm, retire and finalize passes) goes through `translate_text_streaming`: it takes the text model
// in effect (a cloud chat model of OpenAI or Groq, or the local model), skips speech already in the target
// language when the settings ask for it, asks the model, and hands the answer to the quality gate before
// anyone sees it. `translate_text` is the same without a callback; `translate_via_cloud` is the cloud
// request, an OpenAI-style chat completion streamed as server-sent events.
//
// Limits, on the environment's clock: 5 s for the cloud reply's head, then 30 s for its whole stream; 12 s
// for the local model, its wait for the model's lock included (the wait gives up, the generation runs on
// its worker and its result is dropped). A failure of the cloud request is reported as "cloud translation
// request failed" whatever its cause: error bodies are never read into a message, so no key text they may
// quote reaches a window. Nothing is retried.
//
// Threads: each call blocks its calling thread (a task of the async runtime) until it has an answer; any
// thread, several at once. The calls keep no state; the local model admits one generation at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/http/client.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace translate {

inline constexpr http::Duration CLOUD_HEAD_LIMIT = std::chrono::seconds(5);
inline constexpr http::Duration CLOUD_STREAM_LIMIT = std::chrono::seconds(30);
inline constexpr runtime::Duration LOCAL_TRANSLATE_LIMIT = std::chrono::seconds(12);
inline constexpr int TRANSLATION_MAX_TOKENS = 1000;
inline constexpr double TRANSLATION_TEMPERATURE = 0.3;
// The longest streamed reply that is read (far past what `max_tokens` lets a model write); a longer one
// fails the request.
inline constexpr size_t TRANSLATION_REPLY_LIMIT = 64 * 1024;

// The names used when the session's pair does not parse.
inline constexpr std::string_view FALLBACK_FIRST_LANGUAGE = "Chinese (Simplified)";
inline constexpr std::string_view FALLBACK_SECOND_LANGUAGE = "English";
// The label of the local model when no variant is loaded.
inline constexpr std::string_view LOCAL_MODEL_LABEL = "Local LLM";

// Where a request gets what it does not compute itself; every field may stay unset (the process's own).
struct RequestEnv {
  // The API key of a provider (empty: the keychain, then the environment).
  std::function<std::optional<std::string>(std::string_view provider)> cloud_key;
  const http::Client* client = nullptr;   // nullptr: the shared HTTP client
  runtime::Clock* clock = nullptr;        // the request limits and the local wait; nullptr: the real clock
  runtime::BlockingPool* pool = nullptr;  // the model load's worker; nullptr: the process's pool
  std::function<const app::AppHandle*()> app_handle;  // empty: the stored handle
};

// A translation and the label of the model that made it; both empty when the translation was skipped.
struct Translation {
  std::string translation;
  std::string label;

  friend bool operator==(const Translation&, const Translation&) = default;
};

// Receives the translation once it has passed the quality gate.
using PartialCallback = std::function<void(std::string_view translation)>;

// The names of the pair, else "Chinese (Simplified)" and "English".
std::pair<std::string, std::string> request_lang_names(std::string_view language_pair);

// Whether the text is not translated at all: `skip_same_language` is on, the pair parses, and the text is
// already in the pair's second language (its target is the first).
bool should_skip_translation(bool skip_same_language, std::string_view text, std::string_view language_pair);

// The cloud request body before the model's extra fields: `max_tokens` 1000, the system prompt and the
// wrapped utterance as `messages`, `model`, `stream` true, `temperature` 0.3 (written with sorted keys).
vq::Result<vq::json::Value> translation_request_body(std::string_view text, std::string_view first,
                                                     std::string_view second,
                                                     const cloud_text::ModelSpec& cloud_model);

// Translates with the text model of the settings (see above). Errors: "text model is disabled", "selected
// cloud API key not set", "cloud translation request failed", "empty translation", "translation returned
// source language unchanged", "translation output is in wrong language (same script as input)", "local
// model is not loaded yet", "local llm translate timeout", the local model's own message, or the quality
// gate's. On success `on_partial` (when given) has been called exactly once, with the translation.
vq::Result<Translation> translate_text_streaming(std::string_view text, std::string_view language_pair,
                                                 PartialCallback on_partial, const RequestEnv& env = {});
vq::Result<Translation> translate_text(std::string_view text, std::string_view language_pair,
                                       const RequestEnv& env = {});

// The streamed chat request with the provider's key; `on_delta`, when given, sees the reply so far after
// every text delta. Answers the trimmed reply, after the untranslated and wrong-language checks.
vq::Result<std::string> translate_via_cloud(std::string_view text, std::string_view first,
                                            std::string_view second, const cloud_text::ModelSpec& cloud_model,
                                            const std::function<void(std::string_view)>& on_delta = {},
                                            const RequestEnv& env = {});

}  // namespace translate
