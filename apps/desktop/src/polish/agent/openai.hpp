// The chat request of a cloud rewrite: one OpenAI-style chat-completions call (OpenAI or Groq) with the
// user's API key, its reply read as server-sent events and put together from the text deltas.
//
// The request body is a JSON object written with its keys in alphabetical order: `messages` (the system
// prompt, then the transcript inside <dictated_text> tags), `model`, `stream` true, `temperature` 0.1, and
// the extra fields of the model's catalogue record (Groq's `reasoning_effort`), each replacing a key of the
// same name. The key travels only in the Authorization header: no error text or log line carries it, and an
// error body that quotes it has it blanked out.
//
// Limits, on the request's clock: 2.5 s for the response head, then 2.5 s for the whole streamed reply, and
// optionally a total limit of the caller's (the time left to a deadline). Nothing is retried. Runs on the
// calling thread, which it blocks; any thread.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/http/client.hpp"
#include "base/runtime/clock.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace openai {

inline constexpr http::Duration CHAT_HEAD_LIMIT{2500};
inline constexpr http::Duration CHAT_STREAM_LIMIT{2500};
inline constexpr double CHAT_TEMPERATURE = 0.1;

// The header of the vocabulary paragraph and the instruction that follows it.
inline constexpr std::string_view VOCABULARY_HEADER = "常用词表：";
inline constexpr std::string_view VOCABULARY_INSTRUCTION =
    "若文中某词与词表中的词发音相同或相近，且上下文明显更符合词表词（如谈论 AI 工具时的 cloud→Claude），"
    "则改为词表词；上下文不明确时保持原样。";

// How one chat call is made; every field may stay unset.
struct ChatCall {
  const http::Client* client = nullptr;   // nullptr: the shared client
  const runtime::Clock* clock = nullptr;  // nullptr: the client's clock
  std::optional<http::Duration> total;    // a limit on the whole call
  std::stop_token stop;                   // cancels the request
  // Sees the whole reply so far after each text delta, on the calling thread (a live preview).
  std::function<void(std::string_view)> on_delta;
};

// The caller's prompt, followed, when `vocabulary` is not empty, by a blank line, "常用词表：" with the
// vocabulary, a line feed and the instruction to prefer listed words that sound alike.
std::string chat_system_prompt(std::string_view prompt, std::string_view vocabulary);

// The user message: "<dictated_text>\n" + the transcript + "\n</dictated_text>".
std::string dictated_text_message(std::string_view transcript);

// The chat body before the model's extra fields; `transcript` is taken as given (the caller trims it).
vq::json::Value chat_request_body(const cloud_text::ModelSpec& model_spec, std::string_view system_prompt,
                                  std::string_view transcript);

// Adds the model's extra fields as JSON strings, replacing keys of the same name. The body must be an
// object; anything else is a bug of the caller and ends the process with "chat payload must be a JSON
// object".
void apply_request_overrides(vq::json::Value& body, const cloud_text::ModelSpec& model_spec);

// Compact JSON with the keys of every object in alphabetical order.
std::string sorted_json(const vq::json::Value& value);

// One event of a streamed chat reply: the first choice's `delta.content`, when it is a non-empty string,
// is appended to `reply`, and `on_delta` (when given) sees the whole reply so far. Other payloads change
// nothing.
void chat_stream_accumulate(const vq::json::Value& payload, std::string& reply,
                            const std::function<void(std::string_view)>& on_delta = {});

// Rewrites the transcript with the chat model and answers the reply trimmed of Unicode white space. A blank
// transcript answers the empty text without a request. The vocabulary paragraph comes from the lexicon's
// vocabulary for language models. Errors, each under the context "polish": "chat: no response within 2.5 s"
// (no head in time), "send chat" over the transport's failure, "chat failed (401 Unauthorized): <body>" for
// a status outside 200-299, "chat stream timed out after 2.5 s", and the stream reader's failures.
vq::Result<std::string> polish_transcript(std::string_view api_key, std::string_view base_url,
                                          const cloud_text::ModelSpec& model_spec, std::string system_prompt,
                                          std::string_view transcript, const ChatCall& call = {});

}  // namespace openai
