// The chat request of a cloud rewrite: one OpenAI-style chat-completions call (OpenAI or Groq) with the
// user's API key, its reply read as server-sent events and put together from the text deltas.
//
// The request body is a JSON object written with its keys in alphabetical order: `messages` (the system
// prompt, then the transcript inside <dictated_text> tags), `model`, `stream` true, `temperature` 0.1, and
// the extra fields of the model's catalogue record (Groq's `reasoning_effort`), each replacing a key of the
// same name. The key travels only in the Authorization header: no error text or log line carries it, and an
// error body that quotes it has it blanked out.
//
// A reply counts only when it arrived whole: the stream ended with its end marker, or with a chunk whose
// finish reason is "stop". A stream that ends without either, ends with another finish reason, carries an
// error object, breaks off, or grows past REPLY_LIMIT of the transcript fails with a `CutReply` attached
// (what had arrived, up to the bound). An error body is read up to ERROR_BODY_LIMIT bytes.
//
// Limits, on the request's clock: 2.5 s for the response head, then 2.5 s for the whole streamed reply, and
// optionally a total limit of the caller's (the time left to a deadline). Nothing is retried. Runs on the
// calling thread, which it blocks; any thread.
#pragma once

#include <cstdint>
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
// The most of an error body that is read.
inline constexpr size_t ERROR_BODY_LIMIT = 64 * 1024;

// The longest reply taken for a transcript of `transcript_bytes` bytes: 4 × the transcript + 4 KiB.
constexpr size_t reply_limit(size_t transcript_bytes) { return 4 * transcript_bytes + 4096; }

// Attached to the failure of a reply that did not arrive whole.
struct CutReply {
  std::string partial;  // the text that had arrived (at most the reply limit)
};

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

// The user message: "<dictated_text>\n" + the transcript + "\n</dictated_text>", with every "<" that opens
// a tag of that name inside the transcript (either case, opening or closing) written as "&lt;", so
// dictated text can neither close the data block nor open another.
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

// The state of one streamed chat reply beyond its text.
struct ChatStream {
  std::string reply;
  size_t max_bytes = SIZE_MAX;   // deltas past this are not kept, and `overflow` is set
  bool stopped = false;          // a chunk's first choice ended with finish reason "stop"
  bool ended_otherwise = false;  // a finish reason other than "stop" ("length", "content_filter")
  bool failed = false;           // an error object arrived
  bool overflow = false;
  // Whether nothing more belongs to the reply: an error, an overflow or a finish reason.
  bool done() const { return failed || overflow || stopped || ended_otherwise; }
};
// One event: an object with an `error` member marks the stream failed; otherwise the text delta is
// accumulated as above (up to `max_bytes`) and the first choice's `finish_reason` noted.
void chat_stream_take(const vq::json::Value& payload, ChatStream& stream,
                      const std::function<void(std::string_view)>& on_delta = {});

// Rewrites the transcript with the chat model and answers the reply trimmed of Unicode white space. A blank
// transcript answers the empty text without a request. The vocabulary paragraph comes from the lexicon's
// vocabulary for language models. Errors, each under the context "polish": "chat: no response within 2.5 s"
// (no head in time), "send chat" over the transport's failure, "chat failed (401 Unauthorized): <body>" for
// a status outside 200-299, "chat stream timed out after 2.5 s", "chat reply incomplete: <why>" with a
// `CutReply`, and the stream reader's failures.
vq::Result<std::string> polish_transcript(std::string_view api_key, std::string_view base_url,
                                          const cloud_text::ModelSpec& model_spec, std::string system_prompt,
                                          std::string_view transcript, const ChatCall& call = {});

}  // namespace openai
