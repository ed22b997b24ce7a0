#include "dictation/dictation_flow/transcript_rewrite.hpp"

#include <algorithm>

#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/agent/prompts.hpp"
#include "polish/agent/rules_polish.hpp"
#include "polish/local_llm/polish.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

std::vector<corrections::LearnedCorrection> live_learned_rules() {
  const learned_corrections::Rules stored = learned_corrections::load_learned_corrections();
  const std::string vocabulary =
      settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
  const std::vector<std::string> terms = lexicon::parse_user_entries(vocabulary).terms;
  return learned_corrections::live_rules(stored, terms);
}

std::chrono::seconds rewrite_time_limit(bool cloud, std::string_view cleaned) {
  if (cloud) return std::chrono::seconds(9);
  const size_t chunks = std::max<size_t>(local_llm::polish_sentence_chunks(cleaned).size(), 1);
  const uint64_t secs = 8 * chunks + vq::unicode::char_count(cleaned) / 5;
  return std::chrono::seconds(std::clamp<uint64_t>(secs, 12, 45));
}

namespace {

struct LevelAndPlan {
  settings::RewriteLevel level;
  std::optional<ModelPlan> plan;
};

uint64_t ms_between(runtime::TimePoint from, runtime::TimePoint to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace

SegmentResult rewrite_segment(std::string_view text, const std::optional<std::string>& bundle_id,
                              const RewriteEnv& env) {
  runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
  const runtime::TimePoint start = clock.now();

  SegmentResult out;
  out.raw = std::string(text);
  out.learned_rules = env.learned_rules ? env.learned_rules() : live_learned_rules();
  const std::optional<std::string_view> scope =
      bundle_id ? std::optional<std::string_view>(*bundle_id) : std::nullopt;
  const std::string corrected = corrections::apply_learned_corrections(text, scope, out.learned_rules);
  out.cleaned = disfluency::clean(corrected);

  const LevelAndPlan read = settings::with_settings([](const settings::UserSettings& s) {
    return LevelAndPlan{s.output.rewrite_level, model_plan(s)};
  });
  out.level = read.level;
  out.planned = read.plan.has_value();

  if (!read.plan) {
    out.text = rules_polish::polish(out.cleaned);
    out.outcome = RewriteOutcome::Disabled;
  } else {
    const preset::TextModel model = preset::resolve_text_model(read.plan->model_id);
    if (model.kind == preset::TextModel::Kind::Local) {
      if (env.ensure_local_loaded) {
        env.ensure_local_loaded(model.model);
      } else {
        agent::PolishEnv polish_env;
        polish_env.clock = &clock;
        agent::ensure_local_variant_loaded(model.model, polish_env);
      }
    }
    const runtime::TimePoint deadline = clock.now() + rewrite_time_limit(model.is_cloud(), out.cleaned);
    const std::optional<std::string> hint = local_stt::cloud_language_hint();
    const bool simplified = hint && *hint == "zh";
    const agent::PolishConfig config = agent::dictation_polish_config(read.plan->organize, simplified);

    agent::RewriteResult result;
    if (env.polish) {
      result = env.polish(config, deadline, out.cleaned);
    } else {
      agent::PolishEnv polish_env;
      polish_env.clock = &clock;
      result = agent::polish_transcript(config.cloud_prompt, config.local_prompt, deadline, out.cleaned,
                                        config.gate_level, polish_env);
    }
    if (result.outcome == RewriteOutcome::Success) {
      out.text = std::move(result.text);
      out.rules_text = rules_polish::polish(out.cleaned);
    } else {
      out.text = rules_polish::polish(out.cleaned);
    }
    out.model = std::move(result.model);
    out.homophone_edits = std::move(result.homophone_edits);
    out.diagnostics = std::move(result.diagnostics);
    out.outcome = result.outcome;
  }
  out.rewrite_ms = ms_between(start, clock.now());
  return out;
}

}  // namespace dictation_pipeline
