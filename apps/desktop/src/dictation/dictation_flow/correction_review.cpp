#include "dictation/dictation_flow/correction_review.hpp"

#include <iostream>
#include <limits>

#include "base/app/app_handle.hpp"
#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "voxquill/undo_rewrite.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

PendingSlot PENDING_CORRECTION_REVIEW;
std::atomic<uint64_t> CORRECTION_NONCE{1};

CorrectionReviewSuspect CorrectionReviewSuspect::from(const corrections::CandidateSuggestion& s) {
  return {s.start, s.end, s.observed, s.candidate};
}

namespace {

constexpr std::string_view NO_REVIEW = "no active correction review";
constexpr std::string_view STALE = "stale correction review";
constexpr std::string_view EXPIRED = "correction review expired";

// Drops the sending end held by the slot.
void drop_sender(PendingCorrectionReview& review) {
  if (review.sender) review.sender->close();
  review.sender.reset();
}

vq::Result<void> send_resolution(std::optional<PendingCorrectionReview> taken,
                                 CorrectionReviewResolution resolution) {
  const runtime::SendStatus sent = taken->sender->try_send(std::move(resolution));
  drop_sender(*taken);
  if (sent != runtime::SendStatus::Sent) return vq::fail(std::string(EXPIRED));
  return {};
}

}  // namespace

vq::Result<void> claim_correction_review(uint64_t nonce) {
  std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
  auto& open = PENDING_CORRECTION_REVIEW.review;
  if (!open) return vq::fail(std::string(NO_REVIEW));
  if (open->nonce != nonce) return vq::fail(std::string(STALE));
  if (open->claimed) return {};
  open->claimed = true;
  if (open->sender->try_send(ClaimNotice{}) != runtime::SendStatus::Sent) {
    return vq::fail(std::string(EXPIRED));
  }
  return {};
}

vq::Result<void> resolve_correction_review(CorrectionReviewResolution resolution) {
  std::optional<PendingCorrectionReview> taken;
  {
    std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
    auto& open = PENDING_CORRECTION_REVIEW.review;
    if (!open) return vq::fail(std::string(NO_REVIEW));
    if (open->nonce != resolution.nonce) return vq::fail(std::string(STALE));
    taken = std::move(open);
    open.reset();
  }
  return send_resolution(std::move(taken), std::move(resolution));
}

bool expire_unclaimed_correction_review(uint64_t nonce) {
  std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
  auto& open = PENDING_CORRECTION_REVIEW.review;
  if (!open || open->nonce != nonce || open->claimed) return false;
  drop_sender(*open);
  open.reset();
  return true;
}

bool dismiss_correction_review() {
  std::optional<PendingCorrectionReview> taken;
  {
    std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
    auto& open = PENDING_CORRECTION_REVIEW.review;
    if (!open) return false;
    taken = std::move(open);
    open.reset();
  }
  const uint64_t nonce = taken->nonce;
  (void)send_resolution(std::move(taken), CorrectionReviewResolution{nonce, "dismiss", 0, 0, std::nullopt});
  return true;
}

AppliedResolution apply_resolution(const ReviewedText& before, const CorrectionReviewResolution& resolution,
                                   const std::optional<std::string>& bundle_id) {
  AppliedResolution out{before, std::nullopt};
  const std::string& action = resolution.action;
  if (action != "once" && action != "app" && action != "global") return out;
  const std::string_view text = before.text;
  if (resolution.start > resolution.end || resolution.end > text.size()) return out;
  const size_t start = static_cast<size_t>(resolution.start);
  const size_t end = static_cast<size_t>(resolution.end);
  if (!vq::unicode::is_char_boundary(text, start) || !vq::unicode::is_char_boundary(text, end)) return out;
  const std::string replacement(vq::unicode::trim(resolution.replacement.value_or("")));
  if (replacement.empty()) return out;

  const std::string observed(text.substr(start, end - start));
  std::string fixed;
  fixed.reserve(text.size() - observed.size() + replacement.size());
  fixed.append(text.substr(0, start)).append(replacement).append(text.substr(end));
  out.result.unrewritten =
      undo_rewrite::raw_after_fix(before.unrewritten, text, observed, replacement, fixed);
  out.result.text = std::move(fixed);

  const bool global = action == "global";
  const bool known_app = bundle_id && !bundle_id->empty();
  if (global || (action == "app" && known_app)) {
    out.rule = ReviewRule{observed, replacement, global, global ? std::nullopt : bundle_id};
  }
  return out;
}

namespace {

// Waits for the overlay's answer: a claim within the claim window, then the choice within the claimed
// limit; a resolution without a claim is taken as it comes.
std::optional<CorrectionReviewResolution> wait_for_answer(ReviewChannel& channel, uint64_t nonce,
                                                          runtime::Clock& clock) {
  auto resolution_of =
      [](std::optional<CorrectionReviewSignal>& s) -> std::optional<CorrectionReviewResolution> {
    if (s && std::holds_alternative<CorrectionReviewResolution>(*s)) {
      return std::get<CorrectionReviewResolution>(std::move(*s));
    }
    return std::nullopt;
  };
  auto after_claim = [&]() -> std::optional<CorrectionReviewResolution> {
    std::optional<CorrectionReviewSignal> next = channel.recv_until(clock.now() + CLAIMED_WAIT_LIMIT);
    if (!next && !channel.is_closed()) {
      logging::dbg_log("REVIEW nonce=" + std::to_string(nonce) +
                       " claimed but unanswered after 60 s; text unchanged");
    }
    return resolution_of(next);
  };

  std::optional<CorrectionReviewSignal> first = channel.recv_until(clock.now() + CLAIM_WINDOW);
  if (first) {
    if (std::holds_alternative<ClaimNotice>(*first)) return after_claim();
    return resolution_of(first);
  }
  if (channel.is_closed()) return std::nullopt;
  if (expire_unclaimed_correction_review(nonce)) return std::nullopt;
  return after_claim();
}

vq::Result<void> remember_in_store(const ReviewRule& rule) {
  return learned_corrections::edit_learned_corrections([&](learned_corrections::Rules& rules) {
    return learned_corrections::add_review_rule(
        rules, rule.observed, rule.canonical,
        rule.global ? learned_corrections::ReviewScope::Global : learned_corrections::ReviewScope::App,
        rule.bundle_id);
  });
}

}  // namespace

namespace {
std::atomic<int> REVIEW_VIEWS{0};
}  // namespace

ReviewViewRegistration::ReviewViewRegistration() { REVIEW_VIEWS.fetch_add(1); }
ReviewViewRegistration::~ReviewViewRegistration() { REVIEW_VIEWS.fetch_sub(1); }
bool review_view_registered() { return REVIEW_VIEWS.load() > 0; }

ReviewedText run_correction_review(ReviewedText before,
                                   std::span<const corrections::CandidateSuggestion> suspects,
                                   const std::optional<std::string>& bundle_id, const ReviewEnv& env) {
  if (suspects.empty()) return before;
  if (!review_view_registered()) {
    if (env.dbg) {
      env.dbg(REVIEW_SKIPPED_LINE);
    } else if (const auto& dbg = flow_env().dbg) {
      dbg(REVIEW_SKIPPED_LINE);
    }
    return before;
  }
  runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
  const uint64_t nonce = CORRECTION_NONCE.fetch_add(1);
  auto channel = std::make_shared<ReviewChannel>(std::numeric_limits<size_t>::max(), clock);
  {
    std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
    auto& open = PENDING_CORRECTION_REVIEW.review;
    if (open) drop_sender(*open);
    open = PendingCorrectionReview{channel, nonce, false};
  }

  CorrectionReviewPayload payload{nonce, before.text, {}};
  for (const auto& s : suspects) payload.suspects.push_back(CorrectionReviewSuspect::from(s));
  const vq::json::Value json = vq::json::write(payload);
  if (env.emit) {
    env.emit(json);
  } else {
    app::emit_to_all(app::app_handle(), CORRECTION_REVIEW_EVENT, json);
  }

  const std::optional<CorrectionReviewResolution> answer = wait_for_answer(*channel, nonce, clock);
  channel->close();  // the receiving end is gone: later sends fail
  {
    std::lock_guard lock(PENDING_CORRECTION_REVIEW.mutex);
    auto& open = PENDING_CORRECTION_REVIEW.review;
    if (open && open->nonce == nonce) {
      drop_sender(*open);
      open.reset();
    }
  }
  if (!answer) return before;

  AppliedResolution applied = apply_resolution(before, *answer, bundle_id);
  if (applied.rule) {
    const vq::Result<void> stored =
        env.remember ? env.remember(*applied.rule) : remember_in_store(*applied.rule);
    if (!stored)
      std::cerr << "[DICT-REVIEW] the fix was not remembered: " << stored.error().message() << "\n";
  }
  return std::move(applied.result);
}

}  // namespace dictation_pipeline

using vq::json::RecordReader;
using vq::json::Value;

Value vq::json::Codec<dictation_pipeline::CorrectionReviewSuspect>::write(
    const dictation_pipeline::CorrectionReviewSuspect& s) {
  Value v = Value::object();
  v["start"] = s.start;
  v["end"] = s.end;
  v["observed"] = s.observed;
  v["candidate"] = s.candidate;
  return v;
}

Value vq::json::Codec<dictation_pipeline::CorrectionReviewPayload>::write(
    const dictation_pipeline::CorrectionReviewPayload& p) {
  Value v = Value::object();
  v["nonce"] = p.nonce;
  v["text"] = p.text;
  v["suspects"] = vq::json::write(p.suspects);
  return v;
}

vq::Result<dictation_pipeline::CorrectionReviewResolution>
vq::json::Codec<dictation_pipeline::CorrectionReviewResolution>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct CorrectionReviewResolution"));
  VQ_TRY(nonce, r.required<uint64_t>("nonce"));
  VQ_TRY(action, r.required<std::string>("action"));
  VQ_TRY(start, r.required<uint64_t>("start"));
  VQ_TRY(end, r.required<uint64_t>("end"));
  VQ_TRY(replacement, r.optional<std::optional<std::string>>("replacement", std::nullopt));
  VQ_TRY_VOID(r.finish());
  return dictation_pipeline::CorrectionReviewResolution{nonce, std::move(action), start, end,
                                                        std::move(replacement)};
}

Value vq::json::Codec<dictation_pipeline::CorrectionReviewResolution>::write(
    const dictation_pipeline::CorrectionReviewResolution& r) {
  Value v = Value::object();
  v["nonce"] = r.nonce;
  v["action"] = r.action;
  v["start"] = r.start;
  v["end"] = r.end;
  v["replacement"] = vq::json::write(r.replacement);
  return v;
}
