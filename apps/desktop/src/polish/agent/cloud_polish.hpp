// The cloud branch of a rewrite: the catalogue model, the user's key and the time limit are chosen here, the
// chat request is `openai::polish_transcript`, and `gate_openai_output` decides whether the reply may replace
// the transcript. Never fails: the outcome is the only report, and no error text of the chat is logged or
// shown. `PolishEnv` says where a rewrite gets the things it does not compute itself; every field may stay
// unset (the process's own).
//
// Threads: blocks the calling thread for the request (at most the limit); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/http/client.hpp"
#include "base/http/server_addresses.hpp"
#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "polish/agent/rewrite_result.hpp"
#include "polish/local_llm/local_model.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"

namespace agent {

// The limit of a cloud rewrite without a deadline.
inline constexpr std::chrono::seconds CLOUD_POLISH_LIMIT{5};

struct PolishEnv {
  // The polishing text-model id (empty: read from the settings).
  std::function<std::string()> polish_model_id;
  // The API key of a provider (empty: the keychain, then the environment).
  std::function<std::optional<std::string>(std::string_view provider)> cloud_key;
  // The server addresses (nothing: the record in effect).
  std::optional<http::ServerAddresses> addresses;
  const http::Client* client = nullptr;               // nullptr: the shared HTTP client
  runtime::Clock* clock = nullptr;                    // deadlines and limits; nullptr: the real clock
  local_llm::LocalModel* local = nullptr;             // nullptr: the process's local model
  runtime::BlockingPool* pool = nullptr;              // the model load's worker; nullptr: the process's pool
  std::function<const app::AppHandle*()> app_handle;  // empty: the stored handle
};

struct CloudPolish {
  std::string candidate;
  std::optional<rewrite_diagnostics::RewriteDiagnostics> diagnostics;
  RewriteOutcome outcome = RewriteOutcome::Timeout;
  std::vector<homophone::HomophoneEdit> edits;
};

// `model_name` nothing: openai:gpt-4o-mini for "openai", groq:openai/gpt-oss-20b otherwise.
//   id not in the catalogue, or no API key        -> transcript, ModelNotReady, no request
//   limit (deadline or 5 s) expired, any error of
//     the chat, or a reply blank after trimming   -> transcript, Timeout (the request is cancelled)
//   reply not whole (no end marker, an error in the
//     stream, broken off, past its bound) after
//     some text came                               -> transcript with the part that came, GateRejected
//   reply refused by the gate                      -> transcript with diagnostics, GateRejected
//   reply accepted                                 -> reconciled reply with its edits, Success
CloudPolish cloud_polish_result(std::optional<std::string_view> model_name, std::string_view provider,
                                std::string_view transcript, std::string_view cloud_prompt,
                                std::optional<runtime::TimePoint> deadline,
                                const std::vector<lexicon::VocabularyTerm>& vocabulary, uint8_t gate_level,
                                const PolishEnv& env = {});

// The most of a turned-down reply that its diagnostics (and so the recording's metadata) keep.
inline constexpr size_t RECORDED_REPLY_LIMIT = 4096;
// `reply` cut to RECORDED_REPLY_LIMIT bytes at a character boundary.
std::string recorded_reply(std::string reply);

struct AcceptedReply {
  std::string text;
  std::vector<homophone::HomophoneEdit> edits;
};

// The reply judged as written, then reconciled with the transcript and judged by the gate's overlap tests
// (reply_gate::judge_reply): the reconciled text with its edits, or the diagnostics of the refusal (the
// raw reply up to RECORDED_REPLY_LIMIT, no block records, the verdict with `admits` false and the
// character count of the text judged last).
std::variant<AcceptedReply, rewrite_diagnostics::RewriteDiagnostics> gate_openai_output(
    uint8_t gate_level, std::string_view transcript, std::string reply,
    const std::vector<lexicon::VocabularyTerm>& vocabulary);

}  // namespace agent
