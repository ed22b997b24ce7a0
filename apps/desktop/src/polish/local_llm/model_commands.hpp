// What the front end's local-model commands do: download a variant (and load it), load, remove, with the
// state and progress events around them. The command table (commands/) only reads the arguments and turns
// these results into answers.
//
// Thread rules: every function here blocks its caller until its work has ended (the transfer, the load or
// the removal runs on the blocking pool), so the command table runs them as asynchronous commands, never on
// the dispatcher. Loads and removals serialise on the inference lock (engine.hpp); two downloads at once both
// set the one shared state, the last writer wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "polish/local_llm/variant.hpp"
#include "speech/download_util/download.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

inline constexpr std::string_view LOCAL_LLM_DOWNLOAD_PROGRESS_EVENT =
    "voxquill://local-llm-download-progress";

// The payload of the progress event: {"variant", "downloaded", "total"} and, in the last one, "done": true.
vq::json::Value download_progress_json(LlmVariant variant, uint64_t downloaded, uint64_t total, bool done);

// The error state's text of a failed download: the kind's name, for a disk failure followed by
// " { missing_bytes: Some(<n>) }" or " { missing_bytes: None }".
std::string failure_state_text(const download_util::ModelFailure& failure);

// Downloads the variant named by `id` (the default variant when absent or unknown) into the model folder
// unless a complete model file is already there, then loads it. The state goes downloading, downloaded,
// loading, then ready or error, each change emitted. A failure of the transfer answers its ModelFailure,
// is written to standard error and becomes the error state; a failed load answers Load (the file stays).
// A transfer that delivers an incomplete GGUF file deletes it and answers Interrupted.
vq::Expected<void, download_util::ModelFailure> download_and_load(const app::AppHandle* app,
                                                                  std::optional<std::string> id);

// Emits loading, then loads the variant named by `id` (`load_model` when absent or unknown) on the blocking
// pool and emits the resulting state. A job that throws fails with "load task failed: <what>" and no event.
vq::Result<void> load_command(const app::AppHandle* app, std::optional<std::string> id);

// Removes the variant's files; "unknown variant: <id>" for an id that names none. When it is the selected
// variant, the model is unloaded (waiting for a running generation) and the state becomes notInstalled.
vq::Result<void> remove_command(const app::AppHandle* app, std::string_view id);

}  // namespace local_llm
