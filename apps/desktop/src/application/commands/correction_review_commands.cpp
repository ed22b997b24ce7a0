#include "application/commands/correction_review_commands.hpp"

#include "dictation/dictation_flow/correction_review.hpp"

namespace commands {

void add_correction_review_commands(CommandTable& t) {
  t.add("claim_correction_review", Mode::Sync, [](const Context&, const Args& a) {
    auto nonce = a.get<uint64_t>("nonce");
    if (!nonce) return reject(nonce.error());
    return answer_result(dictation_pipeline::claim_correction_review(*nonce));
  });
  t.add("resolve_correction_review", Mode::Sync, [](const Context&, const Args& a) {
    auto resolution = a.take<dictation_pipeline::CorrectionReviewResolution>("resolution");
    if (!resolution) return reject(resolution.error());
    return answer_result(dictation_pipeline::resolve_correction_review(std::move(*resolution)));
  });
}

}  // namespace commands
