#include "dictation/dictation_flow/epoch_preview.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/preview.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "voxquill/commit.hpp"

namespace dictation_pipeline {
namespace {

std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

uint64_t ms_between(runtime::TimePoint a, runtime::TimePoint b) {
  if (b <= a) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

}  // namespace

EpochActions epoch_step(EpochState& state, uint64_t n, std::string_view text, uint32_t rate,
                        uint32_t max_epoch_seconds, bool substitute) {
  EpochActions out;
  out.joined = join_preview(state.committed, text);
  if (!substitute) out.latest = PairValue{out.joined, n};

  const uint64_t epoch_len = n - std::min(n, state.epoch_start);
  const bool sentence_freeze =
      epoch_len >= uint64_t{2} * rate && text == state.previous && commit::ends_sentence(text);
  const bool length_freeze = epoch_len >= uint64_t{rate} * max_epoch_seconds;
  if (sentence_freeze || length_freeze) {
    const uint64_t at = sentence_freeze ? state.first_seen : n;
    if (sentence_freeze) out.sentence_freeze_at = at;
    state.committed = out.joined;
    state.epoch_start = at;
    if (!substitute) {
      out.frozen = FrozenSegment{state.next_index, std::string(text)};
      out.committed = PairValue{state.committed, state.epoch_start};
    }
    // Counted for every freeze, so that the indices of the dictation's own pieces stay in spoken order.
    ++state.next_index;
    state.previous.clear();
    out.froze = true;
  } else if (text != state.previous) {
    state.previous = std::string(text);
    state.first_seen = n;
  }
  return out;
}

void freeze_empty(EpochState& state, uint64_t n) {
  state.epoch_start = std::max(state.epoch_start, n);
  state.previous.clear();
  state.first_seen = state.epoch_start;
  state.empty_decodes = 0;
}

EpochPreview::EpochPreview(EpochPreviewParams params) : p_(std::move(params)), started_(p_.clock->now()) {}

EpochPreview::Next EpochPreview::pass() {
  if (p_.stop->load()) {
    const uint64_t total = ms_between(started_, p_.clock->now());
    const double share = total == 0 ? 0.0 : static_cast<double>(decode_total_ms_) * 100.0 / total;
    if (p_.diag) {
      p_.diag("[DICT-PERF] Preview total: " + std::to_string(total) + "ms / preview-decode cumul: " +
              std::to_string(decode_total_ms_) + "ms (" + one_decimal(share) + "% of recording)");
    }
    return Next::Stopped;
  }

  std::vector<float> epoch;
  uint64_t n = 0;
  {
    std::lock_guard lock(p_.captured->mutex);
    n = p_.captured->data.size();
    if (n < p_.rate / 4 || n - std::min(n, state_.last_decoded) < p_.rate / 8) return Next::Wait;
    state_.last_decoded = n;
    const auto from = static_cast<std::ptrdiff_t>(std::min(n, state_.epoch_start));
    epoch.assign(p_.captured->data.begin() + from, p_.captured->data.end());
  }

  auto pcm = audio::resample_to_16k_and_pcm16(std::move(epoch), p_.rate);
  if (pcm.empty()) return Next::Again;
  // Decodes that show nothing are paced by the recording: silence, or an engine that hears nothing, costs
  // at most twice the recording's own length, while a preview with text is never held back.
  const bool unproven = state_.previous.empty();
  if (unproven && textless_decoded_ + pcm.size() > TEXTLESS_DECODE_BUDGET * n * 16000 / p_.rate)
    return Next::Wait;
  const uint64_t given = pcm.size();
  const double epoch_seconds = static_cast<double>(pcm.size()) / 16000.0;

  const auto t = p_.clock->now();
  auto decoded = p_.decode(std::move(pcm));
  // An epoch that gives no text (silence, an engine that hears nothing, or fails) would otherwise be
  // decoded whole again and again as it grows, up to the recording's cap: its third such decode freezes it
  // as empty, so the next epoch starts at the end of what was decoded.
  auto no_text = [&] {
    if (unproven) textless_decoded_ += given;
    if (++state_.empty_decodes >= EPOCH_EMPTY_DECODES) freeze_empty(state_, n);
    return Next::Again;
  };
  if (!decoded) return no_text();
  const uint64_t decode_ms = ms_between(t, p_.clock->now());
  decode_total_ms_ += decode_ms;
  if (p_.dbg) {
    p_.dbg("DICT-PREVIEW epoch=" + one_decimal(epoch_seconds) + "s decode=" + std::to_string(decode_ms) +
           "ms (cumul=" + std::to_string(decode_total_ms_) + "ms)");
  }
  const std::string& text = *decoded;
  if (p_.stop->load()) return Next::Again;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return no_text();
  state_.empty_decodes = 0;

  auto actions = epoch_step(state_, n, text, p_.rate, p_.max_epoch_seconds, p_.substitute);
  app::emit_to_all(p_.app, local_stt::TRANSCRIPT_PARTIAL_EVENT, vq::json::Value(actions.joined));
  if (actions.latest) p_.latest->set(actions.latest->text, actions.latest->count);
  if (actions.sentence_freeze_at && p_.dbg) {
    p_.dbg("DICT-EPOCH punct-freeze at=" +
           one_decimal(static_cast<double>(*actions.sentence_freeze_at) / p_.rate) + "s");
  }
  if (actions.frozen) p_.sender.offer(std::move(*actions.frozen));
  if (actions.committed) p_.committed->set(actions.committed->text, actions.committed->count);
  return Next::Again;
}

void run_epoch_preview(EpochPreviewParams params) {
  auto* clock = params.clock;
  EpochPreview preview(std::move(params));
  clock->sleep_for(std::chrono::milliseconds(300));
  while (true) {
    const auto next = preview.pass();
    if (next == EpochPreview::Next::Stopped) break;
    if (next == EpochPreview::Next::Wait) clock->sleep_for(std::chrono::milliseconds(100));
  }
  preview.release_sender();
}

runtime::BlockingFuture<void> spawn_epoch_preview(EpochPreviewParams params, runtime::BlockingPool& pool) {
  return pool.spawn_blocking([p = std::make_shared<EpochPreviewParams>(std::move(params))]() mutable {
    run_epoch_preview(std::move(*p));
  });
}

}  // namespace dictation_pipeline
