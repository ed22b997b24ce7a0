#include "polish/agent/cloud_polish.hpp"

#include <algorithm>
#include <utility>

#include "persist/cloud_keys/cloud_keys.hpp"
#include "polish/agent/openai.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace agent {
namespace {

std::string catalogue_id(std::optional<std::string_view> model_name, std::string_view provider) {
  if (!model_name) return provider == "openai" ? "openai:gpt-4o-mini" : "groq:openai/gpt-oss-20b";
  std::string id(provider);
  id += ':';
  id += *model_name;
  return id;
}

CloudPolish keep_transcript(std::string_view transcript, RewriteOutcome outcome) {
  CloudPolish out;
  out.candidate = std::string(transcript);
  out.outcome = outcome;
  return out;
}

}  // namespace

std::string recorded_reply(std::string reply) {
  if (reply.size() <= RECORDED_REPLY_LIMIT) return reply;
  size_t keep = RECORDED_REPLY_LIMIT;
  while (keep > 0 && !vq::unicode::is_char_boundary(reply, keep)) --keep;
  reply.resize(keep);
  return reply;
}

std::variant<AcceptedReply, rewrite_diagnostics::RewriteDiagnostics> gate_openai_output(
    uint8_t gate_level, std::string_view transcript, std::string reply,
    const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  reply_gate::Judgement judged = reply_gate::judge_reply(gate_level, transcript, reply, vocabulary);
  if (judged.admitted) return AcceptedReply{std::move(judged.text), std::move(judged.edits)};
  rewrite_diagnostics::RewriteDiagnostics diagnostics;
  diagnostics.rewrite_gate =
      rewrite_diagnostics::GateVerdictDiagnostic::from(judged.verdict, transcript, judged.text);
  diagnostics.rewrite_gate->admits = false;
  diagnostics.rewrite_raw = recorded_reply(std::move(reply));
  return diagnostics;
}

CloudPolish cloud_polish_result(std::optional<std::string_view> model_name, std::string_view provider,
                                std::string_view transcript, std::string_view cloud_prompt,
                                std::optional<runtime::TimePoint> deadline,
                                const std::vector<lexicon::VocabularyTerm>& vocabulary, uint8_t gate_level,
                                const PolishEnv& env) {
  auto model_spec = cloud_text::resolve(catalogue_id(model_name, provider));
  if (!model_spec) return keep_transcript(transcript, RewriteOutcome::ModelNotReady);

  // A missing key is a set-up matter, like an unknown model: nothing is sent.
  std::string_view key_owner = provider_name(model_spec->provider);
  std::optional<std::string> key =
      env.cloud_key ? env.cloud_key(key_owner) : cloud_keys::cloud_key(key_owner);
  if (!key) return keep_transcript(transcript, RewriteOutcome::ModelNotReady);

  runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
  runtime::Duration limit = CLOUD_POLISH_LIMIT;
  if (deadline) limit = std::max(runtime::Duration::zero(), *deadline - clock.now());
  if (limit <= runtime::Duration::zero()) return keep_transcript(transcript, RewriteOutcome::Timeout);

  openai::ChatCall call;
  call.client = env.client;
  call.clock = &clock;
  call.total = std::min(std::chrono::duration_cast<http::Duration>(limit), http::DEFAULT_TOTAL_LIMIT);
  if (call.total->count() == 0) return keep_transcript(transcript, RewriteOutcome::Timeout);

  http::ServerAddresses addresses = env.addresses ? *env.addresses : http::server_addresses();
  auto reply = openai::polish_transcript(*key, http::api_base(addresses, model_spec->provider), *model_spec,
                                         std::string(cloud_prompt), transcript, call);
  if (!reply) {
    // A reply that did not arrive whole is no rewrite; what came of it is kept for the record.
    const auto* cut = reply.error().find<openai::CutReply>();
    // Nothing of a reply came (or it was no event stream): that is no reply at all.
    if (cut && !vq::unicode::trim(cut->partial).empty()) {
      CloudPolish out = keep_transcript(transcript, RewriteOutcome::GateRejected);
      out.diagnostics.emplace();
      out.diagnostics->rewrite_raw = recorded_reply(cut->partial);
      return out;
    }
    return keep_transcript(transcript, RewriteOutcome::Timeout);
  }
  if (vq::unicode::trim(*reply).empty()) return keep_transcript(transcript, RewriteOutcome::Timeout);

  auto gated = gate_openai_output(gate_level, transcript, std::move(*reply), vocabulary);
  if (auto* accepted = std::get_if<AcceptedReply>(&gated)) {
    CloudPolish out;
    out.candidate = std::move(accepted->text);
    out.edits = std::move(accepted->edits);
    out.outcome = RewriteOutcome::Success;
    return out;
  }
  CloudPolish out = keep_transcript(transcript, RewriteOutcome::GateRejected);
  out.diagnostics = std::move(std::get<rewrite_diagnostics::RewriteDiagnostics>(gated));
  return out;
}

}  // namespace agent
