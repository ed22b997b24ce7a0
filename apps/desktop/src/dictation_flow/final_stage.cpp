#include "dictation_flow/final_stage.hpp"

#include <algorithm>
#include <iostream>

#include "dictation_pipeline/flags.hpp"
#include "dictation_pipeline/preview.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

namespace {

uint64_t ms_since(const runtime::Clock& clock, runtime::TimePoint from) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - from).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::string json_quoted(std::string_view s) { return vq::json::to_compact(vq::json::Value(std::string(s))); }

}  // namespace

bool preview_covers(const std::string& preview, uint64_t covered, uint64_t samples_16k,
                    uint64_t capture_rate) {
  if (preview.empty() || capture_rate == 0) return false;
  const uint64_t total = samples_16k * capture_rate / 16000;
  const uint64_t uncovered = covered >= total ? 0 : total - covered;
  return static_cast<double>(uncovered) / static_cast<double>(capture_rate) < 0.5;
}

FinishResult finish_dictation(FinishInputs in, const FinalStageEnv& env) {
  runtime::Clock& clock = env.clock ? *env.clock : runtime::real_clock();
  auto emit = [&](const std::string& name, vq::json::Value payload) {
    if (env.emit) env.emit(name, payload);
  };
  auto log = [&](const std::string& line) {
    if (env.log) env.log(line);
  };
  auto stage = [&](const std::string& name) {
    if (env.stage) env.stage(name);
  };

  // Phase 1: the transcript.
  const runtime::TimePoint t0 = clock.now();
  TextAndSamples preview;
  {
    std::lock_guard lock(in.latest_preview->mutex);
    preview = in.latest_preview->value;
  }
  std::string transcript;
  if (preview_covers(preview.text, preview.samples, in.samples.size(), in.capture_rate)) {
    log("Using live preview (no tail)");
    emit("voxquill://transcript-partial", preview.text);
    emit("voxquill://progress", 0.7);
    transcript = preview.text;
  } else {
    TextAndSamples committed;
    {
      std::lock_guard lock(in.committed->mutex);
      committed = in.committed->value;
    }
    const uint64_t at = std::min<uint64_t>(committed.samples * 16000 / std::max<uint64_t>(in.capture_rate, 1),
                                           in.samples.size());
    const bool prefixed = at > 0 && !committed.text.empty();
    std::vector<int16_t> to_transcribe =
        prefixed
            ? std::vector<int16_t>(in.samples.begin() + static_cast<std::ptrdiff_t>(at), in.samples.end())
            : in.samples;
    log("Transcribing...");
    stage("transcribing");
    auto job = env.transcribe(std::move(to_transcribe), !prefixed);
    auto done = job.wait_until(clock.now() + TRANSCRIPTION_LIMIT);
    if (!done) return tl::make_unexpected(std::string(TRANSCRIPTION_TIMED_OUT));
    if (!*done) return tl::make_unexpected(done->error().message());
    transcript = prefixed ? join_preview(committed.text, **done) : **done;
    if (prefixed) emit("voxquill://transcript-partial", transcript);
  }
  const uint64_t transcription_ms = ms_since(clock, t0);
  log("Transcript: " + transcript);
  if (vq::unicode::trim(transcript).empty()) return std::optional<std::string>();
  emit("voxquill://progress", 0.75);

  // Phase 2: the rewrite.
  const runtime::TimePoint t1 = clock.now();
  if (in.wait_for_rewriter) in.wait_for_rewriter();
  const uint64_t wait_ms = ms_since(clock, t1);
  std::vector<std::pair<size_t, SegmentResult>> indexed;
  {
    std::lock_guard lock(in.segment_results->mutex);
    indexed = in.segment_results->value;
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SegmentResult> pieces;
  std::string prefix;
  for (auto& [index, piece] : indexed) {
    prefix = join_preview(prefix, piece.raw);
    pieces.push_back(std::move(piece));
  }
  const std::optional<std::string> landing = env.landing_bundle_id ? env.landing_bundle_id() : std::nullopt;
  const bool same_app = landing == in.start_bundle_id;
  std::string tail;
  if (same_app && transcript.starts_with(prefix)) {
    tail = transcript.substr(prefix.size());
  } else {
    std::cerr << "DICT-SEG frozen discarded (same app: " << (same_app ? "true" : "false")
              << "): " << json_quoted(prefix) << " vs " << json_quoted(transcript) << "\n";
    pieces.clear();
    tail = transcript;
  }
  if (env.level != settings::RewriteLevel::Raw) stage("polishing");
  pieces.push_back(env.rewrite(tail, landing));
  AssembledRewrite rewrite = assemble_pieces(pieces, wait_ms);
  if (rewrite.cleaned != transcript) log("Cleaned: " + rewrite.cleaned);
  if (rewrite.planned) {
    log("Rewrite: level=" + std::string(settings::rewrite_level_label(rewrite.level)) +
        " model=" + rewrite.model + " outcome=" + std::string(agent::outcome_name(rewrite.outcome)));
    if (rewrite.outcome != RewriteOutcome::Success) {
      vq::json::Value payload = vq::json::Value::object();
      payload["level"] = std::string(settings::rewrite_level_name(rewrite.level));
      payload["model"] = rewrite.model;
      payload["outcome"] = std::string(agent::outcome_name(rewrite.outcome));
      emit("voxquill://rewrite-outcome", payload);
    }
    if (rewrite.changed) log("Polished: " + rewrite.text);
    emit("voxquill://transcript-partial", rewrite.text);
  }

  // The correction review.
  const std::vector<corrections::CandidateSuggestion> suspects =
      env.suspects ? env.suspects(rewrite.text, rewrite.learned_rules)
                   : std::vector<corrections::CandidateSuggestion>{};
  if (!suspects.empty()) {
    ReviewedText reviewed{rewrite.text, rewrite.unrewritten};
    if (env.review) {
      reviewed = env.review(std::move(reviewed), suspects, landing);
    } else {
      ReviewEnv review_env;
      review_env.clock = &clock;
      reviewed = run_correction_review(std::move(reviewed), suspects, landing, review_env);
    }
    rewrite.text = std::move(reviewed.text);
    rewrite.unrewritten = std::move(reviewed.unrewritten);
  }

  // Phase 3: the history, before the paste and whatever it gives.
  if (env.record_activity) env.record_activity(rewrite.text, rewrite.unrewritten);
  emit("voxquill://progress", 0.8);
  uint64_t quick_send = 0;
  {
    auto st = env.state->lock();
    if (st->session != in.session) return std::optional<std::string>();
    quick_send = QUICK_SEND.exchange(0);
  }

  // Phase 4: the paste.
  stage("pasting");
  PasteRequest request;
  request.text = rewrite.text;
  request.restore_clipboard = !env.auto_copy;
  const state::SharedRuntimeState shared = env.state;
  const uint64_t session = in.session;
  request.guard = [shared, session](const std::function<bool()>& step) {
    return run_if_session(shared, session, step);
  };
  request.on_pasted = [&] {
    {
      std::lock_guard lock(LAST_PASTED.mutex);
      LAST_PASTED.value = undo_rewrite::LastPasted{rewrite.unrewritten, rewrite.text, false};
    }
    if ((quick_send & QUICK_SEND_REQUESTED) && env.send_keys) {
      request.guard([&] {
        env.send_keys(quick_send & 0xFF0100);
        return true;
      });
    }
    if (env.watch_paste) env.watch_paste(rewrite.text);
  };
  const app_input::PasteResult pasted = env.paste(request);
  if (pasted.outcome == app_input::PasteOutcome::Pasted) log("Text typed");

  recordings::RecordingMetadata metadata;
  metadata.transcript = transcript;
  if (rewrite.cleaned != rewrite.text) metadata.cleaned_transcript = rewrite.cleaned;
  metadata.final_text = rewrite.text;
  metadata.stt_engine = in.stt_engine;
  metadata.stt_model = in.stt_model;
  fill_rewrite_metadata(rewrite, metadata);
  metadata.audio_duration_ms = in.samples.size() / 16;
  metadata.wait_ms = in.wait_ms;
  metadata.transcription_ms = transcription_ms;
  metadata.processing_ms = ms_since(clock, in.processing_start);
  if (in.keep_recordings && env.save_recording)
    env.save_recording(std::move(in.samples), std::move(metadata));

  if (pasted.left_on_pasteboard) log("Transcript copied to clipboard");
  if (pasted.outcome == app_input::PasteOutcome::Pasted) return std::optional<std::string>();
  return std::optional<std::string>(pasted.left_on_pasteboard ? "pasteCopied" : "pasteInHistory");
}

}  // namespace dictation_pipeline
