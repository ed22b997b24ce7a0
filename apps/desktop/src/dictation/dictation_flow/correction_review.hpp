// The correction review: before a dictation is pasted, spans that may be misrecognitions of the user's
// taught words are offered in the overlay ("voxquill://correction-review"). The overlay claims the review
// within 1.8 s (`claim_correction_review`) and answers with the user's choice
// (`resolve_correction_review`): fix the span once, fix it and remember the fix for the landing application
// ("app") or everywhere ("global"), or leave the text alone. One process-wide slot holds the open review.
//
// Bounds: an unclaimed review is given up after 1.8 s; a claimed one after 60 s more (the overlay may have
// been lost, the screen locked), so the recording thread and the microphone are never held without end.
// `dismiss_correction_review` (force reset, the cancel of a recording) ends a waiting review at once.
//
// Only an overlay view can claim a review. A view that can registers itself (`ReviewViewRegistration`)
// for as long as it listens (in the program: the overlay's page while it is loaded, see
// application/overlay_panel/review_view.hpp); while none is registered (before the windows exist, or with
// the overlay closed) a review is skipped at once with one debug line, and the text is pasted as it is
// without the 1.8 s wait nobody could end.
//
// Threads: `run_correction_review` blocks the recording thread (never a worker) while it waits; the commands
// run on the command handler's thread. The slot's mutex is held only for short updates; a claim notice is
// sent under it, a resolution after it is released. The channel never blocks a sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace dictation_pipeline {

inline constexpr std::string_view CORRECTION_REVIEW_EVENT = "voxquill://correction-review";
inline constexpr runtime::Duration CLAIM_WINDOW = std::chrono::milliseconds(1800);
inline constexpr runtime::Duration CLAIMED_WAIT_LIMIT = std::chrono::seconds(60);

// {"start", "end", "observed", "candidate"}: byte offsets into the payload's UTF-8 text, end exclusive.
struct CorrectionReviewSuspect {
  uint64_t start = 0;
  uint64_t end = 0;
  std::string observed;
  std::string candidate;
  static CorrectionReviewSuspect from(const corrections::CandidateSuggestion& s);
  bool operator==(const CorrectionReviewSuspect&) const = default;
};

// {"nonce", "text", "suspects"}.
struct CorrectionReviewPayload {
  uint64_t nonce = 0;
  std::string text;
  std::vector<CorrectionReviewSuspect> suspects;
};

// The user's choice, read from an object or from an array in the order nonce, action, start, end,
// replacement. The numbers are unsigned 64-bit integers, strictly (no negatives, no fractions).
struct CorrectionReviewResolution {
  uint64_t nonce = 0;
  std::string action;  // "once", "app", "global"; anything else ("dismiss") leaves the text alone
  uint64_t start = 0;
  uint64_t end = 0;
  std::optional<std::string> replacement;
  bool operator==(const CorrectionReviewResolution&) const = default;
};

struct ClaimNotice {};
using CorrectionReviewSignal = std::variant<ClaimNotice, CorrectionReviewResolution>;
using ReviewChannel = runtime::Channel<CorrectionReviewSignal>;

// The open review: the sending end of its channel (closing the channel is dropping it), its nonce and
// whether the overlay claimed it.
struct PendingCorrectionReview {
  std::shared_ptr<ReviewChannel> sender;
  uint64_t nonce = 0;
  bool claimed = false;
};

struct PendingSlot {
  std::mutex mutex;
  std::optional<PendingCorrectionReview> review;
};

extern PendingSlot PENDING_CORRECTION_REVIEW;
// The next review's number; the first review is number 1.
extern std::atomic<uint64_t> CORRECTION_NONCE;

// The overlay's claim. Errors: "no active correction review", "stale correction review", "correction review
// expired" (the waiting side has gone; the claim stays marked).
vq::Result<void> claim_correction_review(uint64_t nonce);
// The user's choice; a review need not be claimed to be resolved. Errors as for the claim; the slot is
// left as it was for the first two.
vq::Result<void> resolve_correction_review(CorrectionReviewResolution resolution);
// Gives up the open review when it has this nonce and is unclaimed; whether it did.
bool expire_unclaimed_correction_review(uint64_t nonce);
// Ends an open review as dismissed (force reset, a cancelled recording): the waiting final stage leaves the
// text unchanged. Whether a review was open.
bool dismiss_correction_review();

// Marks an overlay view as listening for reviews from its construction to its destruction; several may be
// registered at once. Any thread.
class ReviewViewRegistration {
 public:
  ReviewViewRegistration();
  ~ReviewViewRegistration();
  ReviewViewRegistration(const ReviewViewRegistration&) = delete;
  ReviewViewRegistration& operator=(const ReviewViewRegistration&) = delete;
};
// Whether any overlay view is registered now.
bool review_view_registered();

inline constexpr std::string_view REVIEW_SKIPPED_LINE =
    "REVIEW skipped: no overlay view is listening for correction reviews";

// A text and its rule-only version, as the review may change them.
struct ReviewedText {
  std::string text;
  std::string unrewritten;
};

// A rule the review asks to remember: observed -> canonical, "app" (with the landing bundle id) or "global".
struct ReviewRule {
  std::string observed;
  std::string canonical;
  bool global = false;
  std::optional<std::string> bundle_id;
  bool operator==(const ReviewRule&) const = default;
};

struct AppliedResolution {
  ReviewedText result;
  std::optional<ReviewRule> rule;
};

// The resolution applied to the text: a known action, a span on character boundaries inside the text and a
// replacement that is not blank after trimming change the text (and its rule-only version, so that undoing
// the rewrite keeps the fix); otherwise nothing changes. "app" remembers the fix only for a known landing
// application (`bundle_id`); without one the fix applies this once.
AppliedResolution apply_resolution(const ReviewedText& before, const CorrectionReviewResolution& resolution,
                                   const std::optional<std::string>& bundle_id);

struct ReviewEnv {
  runtime::Clock* clock = nullptr;  // nullptr: the real clock
  // Sends the event; empty: through the stored application handle.
  std::function<void(const vq::json::Value& payload)> emit;
  // Stores a rule in learned-corrections.json; empty: the store's edit under its lock.
  std::function<vq::Result<void>(const ReviewRule& rule)> remember;
  // The debug log; empty: the flow's.
  std::function<void(std::string_view line)> dbg;
};

// Opens a review of `suspects` in `before.text`, waits for the overlay and applies its answer. Nothing
// suspected: nothing is opened. No overlay view registered: nothing is opened, REVIEW_SKIPPED_LINE goes to
// the debug log and the text comes back as it was, at once.
ReviewedText run_correction_review(ReviewedText before,
                                   std::span<const corrections::CandidateSuggestion> suspects,
                                   const std::optional<std::string>& bundle_id, const ReviewEnv& env = {});

}  // namespace dictation_pipeline

template <>
struct vq::json::Codec<dictation_pipeline::CorrectionReviewSuspect> {
  static vq::json::Value write(const dictation_pipeline::CorrectionReviewSuspect& s);
};
template <>
struct vq::json::Codec<dictation_pipeline::CorrectionReviewPayload> {
  static vq::json::Value write(const dictation_pipeline::CorrectionReviewPayload& p);
};
template <>
struct vq::json::Codec<dictation_pipeline::CorrectionReviewResolution> {
  static vq::Result<dictation_pipeline::CorrectionReviewResolution> read(const vq::json::Value& v);
  static vq::json::Value write(const dictation_pipeline::CorrectionReviewResolution& r);
};
