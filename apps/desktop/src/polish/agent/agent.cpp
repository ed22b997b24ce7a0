#include "polish/agent/agent.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "persist/settings/settings_access.hpp"
#include "polish/agent/rules_polish.hpp"
#include "polish/preset/preset.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace agent {
namespace {

using rewrite_diagnostics::GateVerdictDiagnostic;
using rewrite_diagnostics::RewriteBlockDiagnostic;
using rewrite_diagnostics::RewriteDiagnostics;

struct Candidate {
  std::string text;
  std::optional<RewriteDiagnostics> diagnostics;
  std::vector<homophone::HomophoneEdit> edits;
  RewriteOutcome outcome = RewriteOutcome::Success;
};

Candidate keep_input(std::string_view text, RewriteOutcome outcome) {
  return {std::string(text), std::nullopt, {}, outcome};
}

RewriteDiagnostics record_of(const local_llm::RewriteDiagnostics& d) {
  RewriteDiagnostics out;
  out.rewrite_raw = recorded_reply(d.rewrite_raw);
  out.rewrite_blocks = d.rewrite_blocks;
  for (RewriteBlockDiagnostic& block : out.rewrite_blocks) block.raw = recorded_reply(std::move(block.raw));
  out.rewrite_gate = d.rewrite_gate;
  return out;
}

std::string polish_model_id(const PolishEnv& env) {
  if (env.polish_model_id) return env.polish_model_id();
  return settings::with_settings([](const settings::UserSettings& s) { return preset::polish_provider(s); });
}

local_llm::LocalModel& local_of(const PolishEnv& env) {
  return env.local ? *env.local : local_llm::local_model();
}

bool ready(local_llm::LocalModel& local) {
  return local.status().kind == model_state::ModelState::Kind::Ready;
}

// The blocks finished when the limit expired, followed by the rest of the input as it was, if that is
// admitted after reconciliation. Nothing when no block had finished.
std::optional<Candidate> partial_result(local_llm::LocalModel& local, local_llm::PolishProgress& progress,
                                        std::string_view text,
                                        const std::vector<lexicon::VocabularyTerm>& vocabulary,
                                        uint8_t gate_level) {
  std::string joined;
  size_t consumed = 0;
  {
    std::lock_guard lock(progress.mutex);
    // Nobody waits for the rest: a polish that has not started yet is not to run at all.
    progress.abandoned = true;
    joined = progress.text;
    consumed = static_cast<size_t>(std::min<uint64_t>(progress.consumed_bytes, text.size()));
  }
  if (consumed == 0) return std::nullopt;
  while (consumed < text.size() && !vq::unicode::is_char_boundary(text, consumed)) ++consumed;
  local.join_polish_chunks(joined, text.substr(consumed));
  auto [reconciled, edits] = homophone::reconcile(text, joined, gate_level, vocabulary);
  if (!polish::admits(gate_level, text, reconciled, vocabulary)) return std::nullopt;
  return Candidate{std::move(reconciled), std::nullopt, std::move(edits), RewriteOutcome::Success};
}

Candidate local_branch(std::string_view text, const std::string& local_prompt,
                       std::optional<runtime::TimePoint> deadline,
                       const std::vector<lexicon::VocabularyTerm>& vocabulary, uint8_t gate_level,
                       const PolishEnv& env) {
  local_llm::LocalModel& local = local_of(env);
  if (!ready(local)) return keep_input(text, RewriteOutcome::ModelNotReady);
  if (!ready(local)) return keep_input(text, RewriteOutcome::ModelFailed);

  auto progress = std::make_shared<local_llm::PolishProgress>();
  local_llm::PolishFuture worker =
      local.polish(std::string(text), vocabulary, gate_level, local_prompt, progress);
  if (!worker.valid()) return keep_input(text, RewriteOutcome::ModelFailed);

  runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
  runtime::TimePoint until;
  if (deadline) {
    until = std::max(*deadline, clock.now());
  } else {
    size_t chunks = gate_level == polish::LEVEL_DICTATION ? local.polish_sentence_chunks(text).size() : 1;
    until = clock.now() + local_time_limit(chunks, vq::unicode::char_count(text));
  }

  std::optional<vq::Result<local_llm::PolishResult>> done;
  try {
    // The deadline is on the environment's clock, whatever pool the rewrite runs on.
    done = worker.wait_until(until, clock);
  } catch (...) {
    return keep_input(text, RewriteOutcome::ModelFailed);
  }
  if (!done) {
    auto partial = partial_result(local, *progress, text, vocabulary, gate_level);
    return partial ? std::move(*partial) : keep_input(text, RewriteOutcome::Timeout);
  }
  if (!*done) return keep_input(text, RewriteOutcome::ModelFailed);

  local_llm::PolishResult& result = **done;
  std::optional<RewriteDiagnostics> diagnostics;
  if (result.diagnostics) diagnostics = record_of(*result.diagnostics);
  if (result.diagnostics && !result.diagnostics->rewrite_gate.admits) {
    Candidate refused = keep_input(text, RewriteOutcome::GateRejected);
    refused.diagnostics = std::move(diagnostics);
    return refused;
  }
  return Candidate{std::move(result.text), std::move(diagnostics), std::move(result.edits),
                   RewriteOutcome::Success};
}

}  // namespace

std::chrono::seconds local_time_limit(size_t chunks, size_t characters) {
  uint64_t secs = 8 * std::max<uint64_t>(chunks, 1) + characters / 5;
  return std::chrono::seconds(std::clamp<uint64_t>(secs, 12, 45));
}

RewriteResult polish_transcript(std::string cloud_prompt, std::string local_prompt,
                                std::optional<runtime::TimePoint> deadline, std::string_view text,
                                uint8_t gate_level, const PolishEnv& env) {
  if (vq::unicode::trim(text).empty())
    return RewriteResult{"", "none", {}, std::nullopt, RewriteOutcome::Success};

  std::vector<lexicon::VocabularyTerm> vocabulary = lexicon::llm_vocab_terms();
  std::string model_id = polish_model_id(env);
  preset::TextModel resolved = preset::resolve_text_model(model_id);

  Candidate candidate;
  switch (resolved.kind) {
    case preset::TextModel::Kind::None:
      candidate = keep_input(text, RewriteOutcome::Disabled);
      break;
    case preset::TextModel::Kind::OpenAi:
    case preset::TextModel::Kind::Groq: {
      std::string_view provider = resolved.kind == preset::TextModel::Kind::OpenAi ? "openai" : "groq";
      CloudPolish cloud = cloud_polish_result(resolved.model, provider, text, cloud_prompt, deadline,
                                              vocabulary, gate_level, env);
      candidate = {std::move(cloud.candidate), std::move(cloud.diagnostics), std::move(cloud.edits),
                   cloud.outcome};
      break;
    }
    case preset::TextModel::Kind::Local:
      candidate = local_branch(text, local_prompt, deadline, vocabulary, gate_level, env);
      break;
  }

  homophone::log_edits(candidate.edits);
  RewriteResult out;
  out.text = rules_polish::polish(candidate.text);
  out.model = std::move(model_id);
  out.homophone_edits = std::move(candidate.edits);
  out.diagnostics = std::move(candidate.diagnostics);
  out.outcome = candidate.outcome;
  return out;
}

void ensure_local_variant_loaded(std::string_view id, const PolishEnv& env) {
  const app::AppHandle* app = env.app_handle ? env.app_handle() : app::app_handle();
  if (!app) return;
  local_llm::LocalModel* local = &local_of(env);
  runtime::BlockingPool& pool = env.pool ? *env.pool : runtime::blocking_pool();
  auto load = pool.spawn_blocking([local, app, id = std::string(id)] {
    (void)local->ensure_variant_loaded(app, id);  // a failed load shows in the model state
  });
  try {
    (void)load.wait();  // nothing to hand on: the model state tells what happened
  } catch (...) {
    // An abnormal end of the load leaves the model state as the load left it; the rewrite goes on.
  }
}

RewriteResult polish_readable_transcript(std::string_view text, const PolishEnv& env) {
  std::string model_id = polish_model_id(env);
  if (preset::resolve_text_model(model_id).kind == preset::TextModel::Kind::Local) {
    ensure_local_variant_loaded(model_id, env);
  }
  return polish_transcript(cloud_correction_prompt(), local_correction_prompt(), std::nullopt, text,
                           polish::LEVEL_CORRECTION, env);
}

}  // namespace agent
