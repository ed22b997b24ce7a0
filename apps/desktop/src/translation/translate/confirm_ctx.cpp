#include "translation/translate/confirm_ctx.hpp"

#include <limits>
#include <utility>

#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"

namespace translate {

std::shared_ptr<ConfirmCtx> ConfirmCtx::create(Params params, runtime::TimePoint now) {
  return std::make_shared<ConfirmCtx>(std::move(params), now);
}

ConfirmCtx::ConfirmCtx(Params params, runtime::TimePoint now)
    : language_pair(std::move(params.language_pair)),
      model(std::move(params.model)),
      prev_text(std::move(params.prev_text)),
      samples(params.samples ? std::move(params.samples) : std::make_shared<audio::SampleBuffer>()),
      sample_rate(params.sample_rate),
      segment_started_ms(params.segment_started_ms),
      current_segment(params.current_segment ? std::move(params.current_segment)
                                             : std::make_shared<std::atomic<uint64_t>>(0)),
      role(params.role),
      pcm(samples,
          sample_rate <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(sample_rate) : 0),
      last_trigger(now) {}

std::string ConfirmCtx::grey_with_tail(std::string_view live, std::string_view tail) {
  live_cores.store(commit::core_count(live));
  const std::string rest = interp::strip_locked_prefix(live, locked_cores.load()).value_or(std::string());
  return interp::join_rows(tail, rest);
}

std::string ConfirmCtx::grey(std::string_view live) {
  std::lock_guard lock(retire.text_mutex);
  return grey_with_tail(live, retire.text);
}

std::shared_ptr<RetireState> ConfirmCtx::retire_state() {
  return std::shared_ptr<RetireState>(shared_from_this(), &retire);
}

std::string ConfirmCtx::retiring_tail() {
  std::lock_guard lock(retire.text_mutex);
  return retire.text;
}

RowCarry RowCarry::of(ConfirmCtx& ctx, std::string_view live) {
  std::scoped_lock<std::mutex> retired_source(ctx.retired_source.mutex);
  std::scoped_lock<std::mutex> retired_translation(ctx.retired_translation.mutex);
  std::scoped_lock<std::mutex> confirmed_source(ctx.confirmed_source.mutex);
  std::scoped_lock<std::mutex> confirmed_translation(ctx.confirmed_translation.mutex);
  std::scoped_lock<std::mutex> tail(ctx.retire.text_mutex);
  RowCarry carry;
  carry.retired_source = ctx.retired_source.text;
  carry.retired_translation = ctx.retired_translation.text;
  carry.confirmed_source = ctx.confirmed_source.text;
  carry.confirmed_translation = ctx.confirmed_translation.text;
  carry.grey = ctx.grey_with_tail(live, ctx.retire.text);
  return carry;
}

}  // namespace translate
