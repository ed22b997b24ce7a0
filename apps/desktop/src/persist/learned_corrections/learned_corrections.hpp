// The user's learned corrections, kept in "learned-corrections.json" of the application data folder: the
// confirmed rules the user made in the correction review, and the automatic name rules added by learning
// from the user's edits (kept only while their canonical text is a glossary term, at most 100).
//
// The file is the only store; nothing is cached. Every edit loads it afresh under CORRECTIONS_LOCK, changes
// the list and replaces the file through a temporary file and a rename, so readers that only build the
// rules in effect (`live_rules`, without the lock) see the old or the new file, never a partial one.
//
// A file that exists but cannot be read counts as empty for the readers, but an edit refuses to write over
// it: the confirmed rules in it would otherwise be erased by the first new correction. The edit then fails
// with a message that says so, and the file stays as it is for the user (or a repair) to recover.
//
// Thread rules: CORRECTIONS_LOCK serialises every load-change-save; it is taken alone (never while the
// settings lock is held). The pure functions take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace learned_corrections {

inline constexpr std::string_view FILE_NAME = "learned-corrections.json";
inline constexpr size_t MAX_AUTOMATIC_RULES = 100;

// One stored rule. JSON keys in this order: observed, canonical, scope, bundleId (null when none),
// confirmedCount, auto.
struct LearnedCorrectionDto {
  std::string observed;                  // the text as recognised
  std::string canonical;                 // the text put in its place
  std::string scope;                     // "app" or "global"; any other text is kept and acts as global
  std::optional<std::string> bundle_id;  // the application an "app" rule is limited to
  uint32_t confirmed_count = 0;
  bool automatic = false;  // JSON "auto": an automatic name rule

  bool operator==(const LearnedCorrectionDto&) const = default;
};

using Rules = std::vector<LearnedCorrectionDto>;

// Serialises every load-change-save of the file.
extern std::mutex CORRECTIONS_LOCK;

// ---- the file -----------------------------------------------------------------------------------------

// The path of the file in the handle's data folder; nothing without a handle or folder.
std::optional<std::filesystem::path> corrections_path(const app::AppHandle* handle);

// The rules in the file, oldest first; empty when there is no folder, no file, or the file cannot be read
// or does not parse (one bad rule spoils the whole file).
Rules load_learned_corrections(const app::AppHandle* handle);
Rules load_learned_corrections();

// Replaces the file with the list (pretty JSON, two-space indent, no newline at the end) through a
// temporary file in the same folder and a rename; the old file stays whole when the write fails.
vq::Result<void> save_learned_corrections(const app::AppHandle* handle, const Rules& rules);
vq::Result<void> save_learned_corrections(const Rules& rules);

// An edit of the stored list: changes it in place, or refuses (then nothing is saved).
using Edit = std::function<vq::Result<void>(Rules&)>;

// Under CORRECTIONS_LOCK: load, apply the edit, save. Fails, without touching the file, when there is no
// data folder, when the file exists but cannot be read, or when the edit refuses; fails when the write
// fails.
vq::Result<void> edit_learned_corrections(const app::AppHandle* handle, const Edit& edit);
vq::Result<void> edit_learned_corrections(const Edit& edit);

// ---- the two edits ------------------------------------------------------------------------------------

// The correction review's answer: remember the fix for the target application or for every application.
enum class ReviewScope { App, Global };

// Appends the review's rule {observed, canonical, scope "app" or "global", bundleId the target application
// for "app", confirmedCount 1, auto false}; no check for an equal rule. A rule for the target application
// when that application is unknown (no or an empty bundle identifier) could never apply anywhere, so it is
// refused with a message instead of being stored.
vq::Result<void> add_review_rule(Rules& rules, std::string_view observed, std::string_view canonical,
                                 ReviewScope scope, const std::optional<std::string>& bundle_id);

// One name pair that learning judged worth an automatic rule.
struct NamePair {
  std::string observed;
  std::string canonical;
  bool operator==(const NamePair&) const = default;
};

// Updates the automatic rules for one name pair against the glossary text: drops automatic rules whose
// canonical is no longer a glossary term (ASCII case folded); when the pair's canonical is a term, replaces
// the automatic rules with the same name core as the observed text by the new rule {scope "global",
// confirmedCount 1, auto true}, appended at the end; then drops the oldest automatic rules beyond 100.
// Confirmed rules are never touched.
void upsert_name_rule(Rules& rules, std::string_view vocabulary, std::string_view observed,
                      std::string_view canonical);

// The learning commit's edit: upsert_name_rule for each pair, in order.
void add_name_rules(Rules& rules, std::string_view vocabulary, std::span<const NamePair> pairs);

// ---- the rules in effect ------------------------------------------------------------------------------

// Every confirmed rule and every automatic rule whose canonical is one of `terms` (ASCII case folded), in
// stored order, as the text core applies them.
std::vector<corrections::LearnedCorrection> live_rules(const Rules& stored,
                                                       std::span<const std::string> terms);

// One stored rule as the text core applies it: an "app" rule that is not automatic is limited to its bundle
// identifier (the empty one when none is stored); every other rule applies everywhere; at least one
// confirmation.
corrections::LearnedCorrection dto_to_core(const LearnedCorrectionDto& rule);

}  // namespace learned_corrections

template <>
struct vq::json::Codec<learned_corrections::LearnedCorrectionDto> {
  static vq::Result<learned_corrections::LearnedCorrectionDto> read(const Value& v);
  static Value write(const learned_corrections::LearnedCorrectionDto& d);
};
