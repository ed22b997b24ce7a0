#include "persist/learned_corrections/learned_corrections.hpp"

#include <algorithm>

#include "base/data_files/data_files.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace learned_corrections {

std::mutex CORRECTIONS_LOCK;

namespace {

bool is_term(std::string_view text, std::span<const std::string> terms) {
  return std::any_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return vq::unicode::eq_ignore_ascii_case(text, term); });
}

}  // namespace

std::optional<std::filesystem::path> corrections_path(const app::AppHandle* handle) {
  return data_files::app_data_file(handle, FILE_NAME);
}

Rules load_learned_corrections(const app::AppHandle* handle) {
  return data_files::read_json_file<Rules>(corrections_path(handle));
}

Rules load_learned_corrections() { return load_learned_corrections(app::app_handle()); }

vq::Result<void> save_learned_corrections(const app::AppHandle* handle, const Rules& rules) {
  return data_files::write_json_file_checked(corrections_path(handle), rules);
}

vq::Result<void> save_learned_corrections(const Rules& rules) {
  return save_learned_corrections(app::app_handle(), rules);
}

vq::Result<void> edit_learned_corrections(const app::AppHandle* handle, const Edit& edit) {
  std::lock_guard lock(CORRECTIONS_LOCK);
  const auto path = corrections_path(handle);
  if (!path)
    return vq::fail("could not save the learned corrections: the application data folder is not available");
  auto loaded = data_files::load_json_file<Rules>(path);
  if (loaded.status == data_files::ReadStatus::Damaged) {
    return vq::fail("could not save the learned corrections: " + path->string() + " cannot be read (" +
                    loaded.error + "); it was left unchanged so that the corrections in it are not lost");
  }
  VQ_TRY_VOID(edit(loaded.value));
  return vq::with_context(save_learned_corrections(handle, loaded.value),
                          "could not save the learned corrections");
}

vq::Result<void> edit_learned_corrections(const Edit& edit) {
  return edit_learned_corrections(app::app_handle(), edit);
}

vq::Result<void> add_review_rule(Rules& rules, std::string_view observed, std::string_view canonical,
                                 ReviewScope scope, const std::optional<std::string>& bundle_id) {
  LearnedCorrectionDto rule;
  rule.observed = std::string(observed);
  rule.canonical = std::string(canonical);
  rule.confirmed_count = 1;
  if (scope == ReviewScope::App) {
    if (!bundle_id || bundle_id->empty()) {
      return vq::fail(
          "This correction cannot be kept for the app it was made in, because that app is not known. "
          "Remember it for all apps instead.");
    }
    rule.scope = "app";
    rule.bundle_id = *bundle_id;
  } else {
    rule.scope = "global";
  }
  rules.push_back(std::move(rule));
  return {};
}

void upsert_name_rule(Rules& rules, std::string_view vocabulary, std::string_view observed,
                      std::string_view canonical) {
  const std::vector<std::string> terms = lexicon::parse_user_entries(vocabulary).terms;
  std::erase_if(rules,
                [&](const LearnedCorrectionDto& r) { return r.automatic && !is_term(r.canonical, terms); });
  if (!is_term(canonical, terms)) return;

  const std::string core = corrections::name_core(observed);
  std::erase_if(rules, [&](const LearnedCorrectionDto& r) {
    return r.automatic && corrections::name_core(r.observed) == core;
  });
  LearnedCorrectionDto rule;
  rule.observed = std::string(observed);
  rule.canonical = std::string(canonical);
  rule.scope = "global";
  rule.confirmed_count = 1;
  rule.automatic = true;
  rules.push_back(std::move(rule));

  size_t automatic = static_cast<size_t>(
      std::count_if(rules.begin(), rules.end(), [](const auto& r) { return r.automatic; }));
  for (auto it = rules.begin(); automatic > MAX_AUTOMATIC_RULES && it != rules.end();) {
    if (it->automatic) {
      it = rules.erase(it);
      --automatic;
    } else {
      ++it;
    }
  }
}

void add_name_rules(Rules& rules, std::string_view vocabulary, std::span<const NamePair> pairs) {
  for (const NamePair& pair : pairs) upsert_name_rule(rules, vocabulary, pair.observed, pair.canonical);
}

std::vector<corrections::LearnedCorrection> live_rules(const Rules& stored,
                                                       std::span<const std::string> terms) {
  std::vector<corrections::LearnedCorrection> out;
  for (const LearnedCorrectionDto& rule : stored) {
    if (rule.automatic && !is_term(rule.canonical, terms)) continue;
    out.push_back(dto_to_core(rule));
  }
  return out;
}

corrections::LearnedCorrection dto_to_core(const LearnedCorrectionDto& rule) {
  corrections::LearnedCorrection core;
  core.canonical = rule.canonical;
  core.observed = rule.observed;
  if (rule.scope == "app" && !rule.automatic) core.bundle_id = rule.bundle_id.value_or(std::string());
  core.confirmed_count = std::max<uint32_t>(rule.confirmed_count, 1);
  core.automatic = rule.automatic;
  return core;
}

}  // namespace learned_corrections

using vq::json::RecordReader;
using vq::json::Value;

vq::Result<learned_corrections::LearnedCorrectionDto>
vq::json::Codec<learned_corrections::LearnedCorrectionDto>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LearnedCorrectionDto"));
  learned_corrections::LearnedCorrectionDto d;
  VQ_TRY(observed, r.required<std::string>("observed"));
  VQ_TRY(canonical, r.required<std::string>("canonical"));
  VQ_TRY(scope, r.required<std::string>("scope"));
  VQ_TRY(bundle_id, r.optional<std::optional<std::string>>("bundleId", std::nullopt));
  VQ_TRY(confirmed, r.optional<uint32_t>("confirmedCount", 0));
  VQ_TRY(automatic, r.optional<bool>("auto", false));
  VQ_TRY_VOID(r.finish());
  d.observed = std::move(observed);
  d.canonical = std::move(canonical);
  d.scope = std::move(scope);
  d.bundle_id = std::move(bundle_id);
  d.confirmed_count = confirmed;
  d.automatic = automatic;
  return d;
}

Value vq::json::Codec<learned_corrections::LearnedCorrectionDto>::write(
    const learned_corrections::LearnedCorrectionDto& d) {
  Value v = Value::object();
  v["observed"] = d.observed;
  v["canonical"] = d.canonical;
  v["scope"] = d.scope;
  v["bundleId"] = vq::json::write(d.bundle_id);
  v["confirmedCount"] = d.confirmed_count;
  v["auto"] = d.automatic;
  return v;
}
