// The streaming recognition thread of a live-translation capture run on a streaming engine. Every 60 ms it
// takes whatever the capture pump appended to the capture buffer as one batch, measures the batch's voice on
// the adaptive noise floor shared with the silence watcher, keeps the open segment's audio (at most 0.5 s
// before the first voice, 20 s after it) and a 250 ms pre-roll, feeds the batch at 16 kHz to its recognizer
// stream and cleans the stream's text (punctuation for paraformer and zipformer at most every 300 ms and only
// on changed text, calmed capitals, digits, vocabulary, the previous segment's overlap). Meaningful text
// goes through `kernel_ingest` and out as a "partial-source" row, emitted again only when the row, the
// committed length in bytes or the refresh flag changed; 3 more characters of grey start a partial
// translation when none is in flight and no final translation runs.
//
// After each batch the segmenter decides whether the segment closes: a retire keeps the row and hands the
// stream's audio to the retire pass, a finalize ends the row with the finalize pass (or discards it when it
// holds neither meaningful text nor voice, and always during a dictation) and opens the next segment. Both
// continue on a renewed stream primed with the pre-roll. At the end of the capture run the stream's last
// text is finalized when it is meaningful and no dictation runs; otherwise the segment is discarded.
//
// A stream that cannot open writes its error to standard error and sends `translationSpeechFailed` once;
// the thread then keeps emptying the capture buffer every 60 ms until the run ends, so that the pumped audio
// does not pile up.
//
// Thread rules: the thread is detached and never joined; it waits only on the environment's clock and ends
// through the capture-ended flag or the session's stop. The segmenter, the segment audio and the row
// context are shared with the passes it starts; each of their locks is held for one short step, except the
// row's committed-translation lock, held while the row is handed to `emit_update`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/passes.hpp"
#include "voxquill/result.hpp"

namespace translate {

inline constexpr runtime::Duration STREAM_DRAIN_PERIOD = std::chrono::milliseconds(60);
inline constexpr runtime::Duration PUNCTUATE_INTERVAL = std::chrono::milliseconds(300);
inline constexpr uint64_t SEGMENT_AGE_LIMIT_MS = 13000;
inline constexpr size_t PARTIAL_GROWTH_CHARS = 3;
inline constexpr std::string_view STREAM_HINT = "detect";

// A recognizer stream as the thread uses it: every text covers all audio fed since the stream (re)opened.
class RecognizerStream {
 public:
  virtual ~RecognizerStream() = default;
  virtual std::string feed(std::span<const int16_t> pcm16) = 0;
  virtual void renew(std::string_view hint) = 0;
  virtual std::string finalize() = 0;
  // Whether the model's vocabulary has lower-case letters (the strict flag of the capitals calming).
  virtual bool cased() const = 0;
};

// A local_stt session as the thread's stream.
std::unique_ptr<RecognizerStream> recognizer_stream(local_stt::StreamSession session);

struct StreamingEnv {
  runtime::Clock* clock = nullptr;
  std::function<vq::Result<std::unique_ptr<RecognizerStream>>(
      const app::AppHandle* app, local_stt::Engine engine, std::string_view hint)>
      open;
  std::function<std::optional<std::string>(const app::AppHandle* app, std::string_view text)> punctuate;
  // `role_stt` of the provider with a preference list.
  std::function<settings::SttProvider(settings::SttProvider provider,
                                      std::span<const local_stt::Engine> list)>
      role;
  std::function<void(const app::AppHandle* app, std::shared_ptr<ConfirmCtx> ctx, std::vector<int16_t> audio,
                     std::string previous_text, std::string agreed_text)>
      retire;
  std::function<void(FinalizeJob job)> finalize;
  std::function<void(std::string_view line)> dbg;
  std::function<void(std::string_view line)> diag;  // standard error
  std::optional<PassEnv> passes;                    // the installed one when unset

  // The endpoint stream of local_stt, its punctuation model, the passes of passes.hpp, the debug log.
  static StreamingEnv process();
};

// One streaming thread's state and steps; `run` is the thread's body, the steps are for callers that drive
// the passes themselves.
class StreamingThread {
 public:
  enum class Pass { Ended, Empty, Skipped, Done };

  StreamingThread(StreamingStart start, StreamingEnv env);

  // Opens the stream and the first segment; false (after the error line and event) when it cannot open.
  bool open();
  // One pass of the main loop without its wait: Ended when the run is over, Empty when no audio came,
  // Skipped when the batch could not be converted (the next pass follows at once), else Done.
  Pass pass();
  // The close at the end of the thread.
  void close();
  // Empties the capture buffer every drain period until the run ends (after a failed open).
  void drop_until_ended();
  // open, the passes with their waits, close.
  void run();

  uint64_t segment_id() const { return segment_id_; }
  uint64_t segment_start_ms() const { return segment_start_ms_; }
  float noise_floor() const { return floor_.value(); }
  size_t voiced_samples() const { return voiced_; }
  const std::shared_ptr<ConfirmCtx>& row() const { return ctx_; }
  const std::string& previous_text() const { return previous_; }
  SharedSegmenter& segmenter() { return *segmenter_; }

 private:
  friend struct StreamingThreadTesting;  // the test seams, in streaming_testing.hpp
  bool ended() const;
  std::string display_text(const std::string& raw);
  void update_row(const std::string& text);
  void decide(const std::string& text);
  void retire(const std::string& text, interp::CloseReason reason);
  void finalize(const std::string& text);
  void discard();
  void new_stream();
  // The finalize pass's job for the current segment: its audio, the text last shown of it (`shown`) and
  // the latest text the stream gave, when it had one.
  FinalizeJob finalize_job(std::optional<std::string> latest, std::vector<int16_t> audio,
                           std::string_view shown) const;
  void open_segment();
  std::vector<int16_t> take_segment_audio(bool trim);
  std::shared_ptr<ConfirmCtx> make_row();
  uint64_t now_ms() const;

  StreamingStart start_;
  StreamingEnv env_;
  PassEnv passes_;
  runtime::Clock& clock_;
  std::string model_;
  std::unique_ptr<RecognizerStream> stream_;
  uint64_t segment_id_ = 0;
  std::shared_ptr<std::atomic<uint64_t>> current_;
  std::shared_ptr<SharedSegmenter> segmenter_;
  std::shared_ptr<audio::SampleBuffer> segment_audio_;
  std::shared_ptr<ConfirmCtx> ctx_;
  std::vector<float> pre_roll_;
  std::string stream_text_;  // what the open stream last answered
  std::vector<float> held_;  // the silence not fed to a stream that has heard nothing yet (its last 250 ms)
  audio::StreamResampler resampler_;  // the open stream's conversion, across its batches
  NoiseFloor floor_;
  size_t voiced_ = 0;
  size_t trailing_ = 0;
  uint64_t segment_start_ms_ = 0;
  std::string last_raw_;
  std::string punctuated_;
  runtime::TimePoint last_punctuation_{};
  std::string previous_;
  std::string overlap_;  // what the renewed stream may re-hear of the previous text (its pre-roll)
  std::string last_row_;
  size_t last_committed_len_ = 0;
  size_t last_partial_len_ = 0;
  Flag partial_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  settings::SttProvider confirm_role_ = settings::SttProvider::SenseVoice;
  settings::SttProvider finalize_role_ = settings::SttProvider::SenseVoice;
};

// The thread's body.
void run_streaming_thread(StreamingStart start, StreamingEnv env);

}  // namespace translate
