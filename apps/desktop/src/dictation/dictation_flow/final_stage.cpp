#include "dictation/dictation_flow/final_stage.hpp"

#include <algorithm>
#include <iostream>
#include <list>
#include <mutex>

#include "dictation/dictation_pipeline/preview.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "input/flow_hooks/flags.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

namespace {

uint64_t ms_since(const runtime::Clock& clock, runtime::TimePoint from) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - from).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::string json_quoted(std::string_view s) { return vq::json::to_compact(vq::json::Value(std::string(s))); }

// The transcriptions final stages wait on, for a cancel to abandon.
struct Waiting {
  std::stop_source abandon;
  ProgressStop ticker;
};
std::mutex WAITING_MUTEX;
std::list<Waiting> WAITING;

// Registers one transcription for as long as it lives.
class WaitingEntry {
 public:
  WaitingEntry(std::stop_source abandon, ProgressStop ticker) {
    std::lock_guard lock(WAITING_MUTEX);
    it_ = WAITING.insert(WAITING.end(), Waiting{std::move(abandon), std::move(ticker)});
  }
  ~WaitingEntry() {
    std::lock_guard lock(WAITING_MUTEX);
    WAITING.erase(it_);
  }
  WaitingEntry(const WaitingEntry&) = delete;
  WaitingEntry& operator=(const WaitingEntry&) = delete;

 private:
  std::list<Waiting>::iterator it_;
};

// A transcription that failed, whatever the cause, keeps the words on disk to be transcribed again: the
// recording is kept whatever the recordings setting says, and the failure line says where it is. The
// missing key's line also says how to set it.
std::string keep_unheard(HandOver& in, const FinalStageEnv& env, std::string message) {
  if (!env.save_recording) return message;
  recordings::RecordingMetadata metadata;
  metadata.stt_engine = in.stt_engine;
  metadata.stt_model = in.stt_model;
  metadata.audio_duration_ms = in.samples.size() / 16;
  env.save_recording(std::move(in.samples), std::move(metadata));
  if (message.ends_with(MISSING_KEY_ENDING)) message += " (set it or the keyring entry)";
  return with_kept_recording(std::move(message), env.recordings_folder);
}

}  // namespace

std::string with_kept_recording(std::string message, const std::string& folder) {
  return message + "; the recording is kept in " +
         (folder.empty() ? std::string("the recordings folder") : folder);
}

void abandon_transcriptions() {
  std::lock_guard lock(WAITING_MUTEX);
  for (auto& w : WAITING) {
    w.abandon.request_stop();
    if (w.ticker) w.ticker->store(true);
  }
}

bool preview_covers(const std::string& preview, uint64_t covered, uint64_t samples_16k,
                    uint64_t capture_rate) {
  if (preview.empty() || capture_rate == 0) return false;
  const uint64_t total = samples_16k * capture_rate / 16000;
  const uint64_t uncovered = covered >= total ? 0 : total - covered;
  return static_cast<double>(uncovered) / static_cast<double>(capture_rate) < 0.5;
}

app_input::Guard session_guard(const state::SharedRuntimeState& state, uint64_t session) {
  return [state, session](const std::function<bool()>& step) { return run_if_session(state, session, step); };
}

void on_dictation_pasted(const ConfirmedPaste& where, const std::string& text, const std::string& unrewritten,
                         uint64_t quick_send, const app_input::Guard& guard, const FinalStageEnv& env) {
  {
    std::lock_guard lock(LAST_PASTED.mutex);
    LAST_PASTED.value = undo_rewrite::LastPasted{unrewritten, text, false};
  }
  // Only the modifier bits that the stop packed go out.
  if (const auto keys = quick_send_modifiers(quick_send); keys && env.send_keys)
    env.send_keys(*keys, where, text, guard);
  if (env.watch_paste) env.watch_paste(where, text);
}

namespace {

FinishOutcome failed(std::string message) { return FinishOutcome{std::move(message), std::nullopt}; }

// The pieces of the segment rewriter the rewrite joins, and the tail of the transcript after them.
struct FrozenPieces {
  std::vector<SegmentResult> pieces;
  std::string tail;
};

// One final stage as its steps run: the hand-over, the env, and what each step leaves for the next.
struct FinishRun {
  FinishRun(HandOver& in, const FinalStageEnv& env)
      : in(in), env(env), clock(env.clock ? *env.clock : runtime::real_clock()) {}

  HandOver& in;
  const FinalStageEnv& env;
  runtime::Clock& clock;
  std::string transcript;
  uint64_t transcription_ms = 0;
  std::optional<std::string> landing;
  AssembledRewrite rewrite;
  uint64_t quick_send = 0;

  // A dictation cancelled (or overtaken by a newer one) while a step ran shows, records and pastes
  // nothing more: its late transcript, polished text or progress would land in the dictation after it.
  bool current() const { return !in.state || in.state->lock()->session == in.session; }
  void emit(const std::string& name, vq::json::Value payload) const {
    if (env.emit && current()) env.emit(name, payload);
  }
  void log(const std::string& line) const {
    if (env.log && current()) env.log(line);
  }
  void stage(const std::string& name) const {
    if (env.stage && current()) env.stage(name);
  }
  void dbg(const std::string& line) const {
    if (env.dbg) env.dbg(line);
  }
  // Milliseconds since processing began, as the timing lines of the debug log count them.
  uint64_t since_proc_start() const {
    const uint64_t now = env.epoch_ms ? env.epoch_ms() : 0;
    const uint64_t start = PROC_START_MS.load();
    return now > start ? now - start : 0;
  }

  std::optional<FinishOutcome> transcribe();
  std::optional<FinishOutcome> transcribe_uncovered();
  FrozenPieces frozen_pieces();
  bool rewrite_transcript();
  void log_rewrite();
  void review_corrections();
  bool record_history();
  FinishOutcome paste();
  void keep_recording();
};

// Phase 1: the transcript. An outcome when the stage ends here.
std::optional<FinishOutcome> FinishRun::transcribe() {
  const runtime::TimePoint t0 = clock.now();
  const PairValue preview = in.latest_preview->get();
  if (preview_covers(preview.text, preview.count, in.samples.size(), in.capture_rate)) {
    log("Using live preview (no tail)");
    emit("voxquill://transcript-partial", preview.text);
    emit("voxquill://progress", 0.7);
    transcript = preview.text;
  } else if (auto ended = transcribe_uncovered()) {
    return ended;
  }
  transcription_ms = ms_since(clock, t0);
  log("Transcript: " + transcript);
  if (vq::unicode::trim(transcript).empty()) return FinishOutcome{};
  emit("voxquill://progress", 0.75);
  return std::nullopt;
}

// The transcription of what the committed preview does not cover (all of it without one), joined to it.
std::optional<FinishOutcome> FinishRun::transcribe_uncovered() {
  const PairValue committed = in.committed->get();
  const uint64_t at =
      std::min<uint64_t>(committed.count * 16000 / std::max<uint64_t>(in.capture_rate, 1), in.samples.size());
  const bool prefixed = at > 0 && !committed.text.empty();
  std::vector<int16_t> to_transcribe =
      prefixed ? std::vector<int16_t>(in.samples.begin() + static_cast<std::ptrdiff_t>(at), in.samples.end())
               : in.samples;
  log("Transcribing...");
  stage("transcribing");
  const ProgressStop ticker = env.progress ? env.progress(to_transcribe.size()) : nullptr;
  std::stop_source abandon;
  // A cancel from here on abandons the request at once, not when it answers or times out.
  const WaitingEntry waiting(abandon, ticker);
  if (!current()) {
    abandon.request_stop();
    if (ticker) ticker->store(true);
  }
  auto job = env.transcribe(std::move(to_transcribe), !prefixed, abandon.get_token());
  // A decode that outlives the limit is abandoned: a cloud request is cancelled, an on-device decode ends
  // on the pool, its result dropped, and neither sends the windows partial texts any more.
  // The limit runs on the stage's clock, whichever clock the pool of the job keeps.
  auto done = job.wait_until(clock.now() + TRANSCRIPTION_LIMIT, clock);
  if (ticker) ticker->store(true);
  if (!done) {
    abandon.request_stop();
    if (!current()) return failed(std::string(TRANSCRIPTION_TIMED_OUT));
    return failed(keep_unheard(in, env, std::string(TRANSCRIPTION_TIMED_OUT)));
  }
  if (!current()) return FinishOutcome{};
  if (!*done) return failed(keep_unheard(in, env, done->error().message()));
  transcript = prefixed ? join_preview(committed.text, **done) : **done;
  if (prefixed) emit("voxquill://transcript-partial", transcript);
  return std::nullopt;
}

// The pieces the segment rewriter stored, in order, while the transcript still starts with their text in
// the application the dictation started in (none otherwise, and the whole transcript is the tail). Leaves
// the landing application's id.
FrozenPieces FinishRun::frozen_pieces() {
  std::vector<std::pair<uint64_t, SegmentResult>> indexed;
  if (in.segment_results) {
    std::lock_guard lock(in.segment_results->mutex);
    indexed = in.segment_results->items;
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  FrozenPieces frozen;
  std::string prefix;
  for (auto& [index, piece] : indexed) {
    prefix = join_preview(prefix, piece.raw);
    frozen.pieces.push_back(std::move(piece));
  }
  landing = env.landing_bundle_id ? env.landing_bundle_id() : std::nullopt;
  const bool same_app = landing == in.start_bundle_id;
  if (same_app && transcript.starts_with(prefix)) {
    frozen.tail = transcript.substr(prefix.size());
  } else {
    std::cerr << "DICT-SEG frozen discarded (same app: " << (same_app ? "true" : "false")
              << "): " << json_quoted(prefix) << " vs " << json_quoted(transcript) << "\n";
    frozen.pieces.clear();
    frozen.tail = transcript;
  }
  return frozen;
}

// Phase 2: the rewrite. False when the dictation is no longer current.
// The segment rewriter starts no run once the key is up, and a run still under way is not waited for:
// whatever it has not stored by now is rewritten here with the tail, under this stage's own limits, so
// a slow rewriter with runs queued never holds the paste (or the microphone) back.
bool FinishRun::rewrite_transcript() {
  const uint64_t wait_ms = 0;
  auto [pieces, tail] = frozen_pieces();
  if (env.level != settings::RewriteLevel::Raw) stage("polishing");
  if (env.rewrite) {
    pieces.push_back(env.rewrite(tail, landing));
  } else {
    RewriteEnv rewrite_env;
    rewrite_env.clock = &clock;
    pieces.push_back(rewrite_segment(tail, landing, rewrite_env));
  }
  if (!current()) return false;
  rewrite = assemble_pieces(pieces, wait_ms);
  log_rewrite();
  return true;
}
// The rewrite's lines in the log, and its outcome and text for the windows.
void FinishRun::log_rewrite() {
  if (rewrite.cleaned != transcript) log("Cleaned: " + rewrite.cleaned);
  if (!rewrite.planned) return;
  if (auto line = homophone::log_line(rewrite.homophone_edits)) log(*line);
  std::string reason;
  if (rewrite.outcome == RewriteOutcome::ModelNotReady && env.missing_text_key) {
    if (auto key = env.missing_text_key(rewrite.model)) reason = " (no " + *key + ": rule polish only)";
  }
  log("Rewrite: level=" + std::string(settings::rewrite_level_label(rewrite.level)) +
      " model=" + rewrite.model + " outcome=" + std::string(agent::outcome_name(rewrite.outcome)) + reason);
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
void FinishRun::review_corrections() {
  const std::vector<corrections::CandidateSuggestion> suspects =
      env.suspects ? env.suspects(rewrite.text, rewrite.learned_rules)
                   : std::vector<corrections::CandidateSuggestion>{};
  if (suspects.empty()) return;
  ReviewedText reviewed{rewrite.text, rewrite.unrewritten};
  if (env.review) {
    reviewed = env.review(std::move(reviewed), suspects, landing);
  } else {
    ReviewEnv review_env;
    review_env.clock = &clock;
    review_env.dbg = [this](std::string_view line) { dbg(std::string(line)); };
    reviewed = run_correction_review(std::move(reviewed), suspects, landing, review_env);
  }
  rewrite.text = std::move(reviewed.text);
  rewrite.unrewritten = std::move(reviewed.unrewritten);
}

// Phase 3: the history, before the paste and whatever it gives. False when the dictation is no longer
// current; takes the combination the stop asked for.
bool FinishRun::record_history() {
  std::optional<TargetApp> target_app;
  if (in.target) {
    target_app = TargetApp{in.target->name, in.target->bundle_id};
  } else if (env.frontmost_app) {
    target_app = env.frontmost_app();
  }
  dbg("STAGE transcript_ready +" + std::to_string(since_proc_start()) +
      "ms len=" + std::to_string(vq::unicode::char_count(rewrite.text)) +
      " target_app=" + (target_app ? json_quoted(target_app->name) : std::string("none")));
  if (env.record_activity) env.record_activity(rewrite.text, rewrite.unrewritten, target_app);
  emit("voxquill://progress", 0.8);
  auto st = in.state->lock();
  if (st->session != in.session) return false;
  quick_send = QUICK_SEND.exchange(0);
  return true;
}

// Phase 4: the paste, then the recording.
FinishOutcome FinishRun::paste() {
  stage("pasting");
  PasteRequest request;
  request.text = rewrite.text;
  request.restore_clipboard = !env.auto_copy;
  request.guard = session_guard(in.state, in.session);
  request.on_pasted = [this, &request](const ConfirmedPaste& where) {
    on_dictation_pasted(where, rewrite.text, rewrite.unrewritten, quick_send, request.guard, env);
  };
  const app_input::PasteResult pasted =
      env.paste ? env.paste(request) : app_input::PasteResult{false, app_input::PasteOutcome::Failed};
  dbg("STAGE paste +" + std::to_string(since_proc_start()) + "ms " +
      std::string(app_input::outcome_name(pasted.outcome)));
  if (pasted.outcome == app_input::PasteOutcome::Pasted) log("Text typed");
  keep_recording();
  if (pasted.left_on_pasteboard) log("Transcript copied to clipboard");
  // An unconfirmed paste was delivered to a field that could not be read back: it most likely landed, and
  // telling the user to paste would paste it twice. It ends as a paste does; only the log says so.
  if (pasted.outcome == app_input::PasteOutcome::Unconfirmed) log(app_input::not_confirmed_line(pasted));
  if (pasted.outcome != app_input::PasteOutcome::Failed) return {};
  return {std::nullopt, std::string(pasted.left_on_pasteboard ? "pasteCopied" : "pasteInHistory")};
}

// The recording with its metadata, when the recordings setting keeps it.
void FinishRun::keep_recording() {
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
}

}  // namespace

FinishOutcome finish_dictation(HandOver& in, const FinalStageEnv& env) {
  FinishRun run(in, env);
  if (auto ended = run.transcribe()) return *ended;
  if (!run.rewrite_transcript()) return {};
  run.review_corrections();
  if (!run.current()) return {};
  if (!run.record_history()) return {};
  return run.paste();
}

}  // namespace dictation_pipeline
