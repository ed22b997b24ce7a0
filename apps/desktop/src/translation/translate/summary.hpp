// The end-of-session summary: once a stopped session has been saved, `summarize_session` gives it a title,
// a short summary and topic tags, writes them into its file and tells the windows. It asks the text model
// in effect (a cloud chat model through `summarize_via_openai_compatible`, or the local model) and falls
// back to the summary built from the rows (`heuristic_summary`). Nothing is ever reported: every failure
// moves to the fallback or ends the task quietly.
//
// The file is read again and written back as one step under the session file's lock
// (`rewrite_session_file`), and a removal of the file that is waiting for that lock wins over the write: a
// session the user deleted meanwhile stays deleted and gets no event. Events, in this order, to every
// window: `voxquill://translate-session-saved` (null), then `voxquill://translate-summary` {id, summary,
// title} (keys sorted; absent values null).
//
// Threads: runs on a task of the async runtime and blocks it (1.5 s first, on the environment's clock); the
// local model runs on its worker, waited for at most 30 s. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/http/client.hpp"
#include "polish/translate_text/prompts.hpp"
#include "translation/translate/records.hpp"
#include "translation/translate/requests.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace translate {

inline constexpr std::string_view TRANSLATE_SESSION_SAVED_EVENT = "voxquill://translate-session-saved";
inline constexpr std::string_view TRANSLATE_SUMMARY_EVENT = "voxquill://translate-summary";
inline constexpr runtime::Duration SUMMARY_DELAY = std::chrono::milliseconds(1500);
inline constexpr runtime::Duration LOCAL_SUMMARY_LIMIT = std::chrono::seconds(30);
inline constexpr int SUMMARY_MAX_TOKENS = 360;
inline constexpr double SUMMARY_TEMPERATURE = 0.3;
// The most of a summary reply's body that is read; a longer body reads as empty.
inline constexpr size_t SUMMARY_BODY_LIMIT = size_t{1} << 20;
// The summary language when the pair does not parse.
inline constexpr std::string_view FALLBACK_SUMMARY_LANGUAGE = "Chinese (Simplified)";

struct SummaryEnv {
  RequestEnv request;  // keys, client, clock, worker, application handle as for translations
  // Test hook: runs after the file was read again and before it is written, under the file's lock.
  std::function<void()> between_reload_and_write;
};

// The name of the pair's second language, else "Chinese (Simplified)".
std::string summary_language(std::string_view language_pair);

// The system message of a summary request: eleven lines asking for compact JSON with a title, a summary
// and tags, written in `language`.
std::string summary_instruction(std::string_view language);

// The summary request body before the model's extra fields: `max_tokens` 360, the instruction and the
// transcript as `messages`, `model`, `temperature` 0.3; no `stream`.
vq::json::Value summary_request_body(std::string_view transcript, std::string_view language,
                                     const cloud_text::ModelSpec& cloud_model);

// One non-streamed chat request to `base` + "/chat/completions" with the key as bearer, under the
// client's own total limit; its reply read with `read_summary_reply`. Errors: "summarize timed out (<the
// limit's words>)" when a limit ran out before the head or during the body, "send summarize" and "read
// summarize" (the transport's failure inside), "summarize failed (<status>)" (the body is not read into the
// message), "summarize reply is larger than 1048576 bytes", "parse summarize". Not retried; the task's
// debug line names the failure.
vq::Result<SummaryReply> summarize_via_openai_compatible(std::string_view transcript,
                                                         std::string_view language, std::string_view key,
                                                         std::string_view base,
                                                         const cloud_text::ModelSpec& cloud_model,
                                                         const RequestEnv& env = {});

// The summary task for a stopped, saved session (see above).
void summarize_session(const app::AppHandle* app, const TranslateSession& session,
                       const SummaryEnv& env = {});

}  // namespace translate
