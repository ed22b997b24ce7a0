// The workers of one recording session that run while the user speaks: the voice segmenter, which cuts the
// recording into utterances and transcribes each on the dictation engine (slow on-device engines), and the
// live preview on a streaming engine. Each worker is one step (`tick`) over the shared values of the
// session, called every 20 ms (segmenter) or 100 ms (live preview) by a thread of its own; the session may
// end before a worker does, so everything a worker touches is shared.
//
// Thread rules: a worker belongs to its thread. It takes the sample buffer's lock only to copy what was
// added since its last read, and a pair's lock only to set it. The stop flag is read without a lock; each
// worker sets its done flag as its last act.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/thread_name.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/frozen_segments.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"
#include "voxquill/vad.hpp"

namespace dictation_pipeline {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using LineSink = std::function<void(std::string_view)>;
// A transcription of 16 kHz 16-bit samples on a fixed engine, blocking the caller.
using SampleTranscriber = std::function<vq::Result<std::string>(std::vector<int16_t>)>;

// The samples added to the buffer since `read` (which moves past them).
std::vector<float> copy_new_samples(audio::SampleBuffer& buffer, uint64_t& read);

// How often one utterance is sent to the engine before the segmenter gives up (the first try and one retry).
inline constexpr int SEGMENT_ATTEMPTS = 2;

struct SegmenterParams {
  std::shared_ptr<audio::SampleBuffer> captured;
  uint32_t rate = 0;
  SharedFlag stop;
  SharedPair committed;
  FrozenSender sender;
  SharedFlag done;
  SampleTranscriber transcribe;
  LineSink diag;  // standard error
};

class SegmenterWorker {
 public:
  explicit SegmenterWorker(SegmenterParams params);
  // One 20 ms step; false once the worker has ended (done flag set, sender given up): at the stop, or when
  // an utterance failed or came back empty SEGMENT_ATTEMPTS times in a row.
  bool tick();

 private:
  void finish();

  SegmenterParams p_;
  vad::Segmenter segmenter_;
  std::vector<float> pending_;
  uint64_t read_ = 0;
  uint64_t consumed_ = 0;
  uint64_t next_index_ = 0;
  int failures_ = 0;      // failed or empty transcriptions of the utterance at the front of pending_
  size_t retry_len_ = 0;  // that utterance's length, to be sent once more on the next step
  std::optional<size_t> next_cut_;  // a cut the segmenter found in what was left after the last piece
  bool ended_ = false;
};

// A streaming recognition as the live preview uses it.
class PreviewStream {
 public:
  virtual ~PreviewStream() = default;
  // Gives samples and answers the text so far.
  virtual std::string feed(std::span<const int16_t> samples) = 0;
  // Ends the stream and answers the final text.
  virtual std::string finalize() = 0;
  // The calming's strict flag (`sanity::tame_preview_caps`).
  virtual bool cased_vocabulary() const = 0;
};
using StreamOpener = std::function<vq::Result<std::unique_ptr<PreviewStream>>(local_stt::Engine engine,
                                                                              std::string_view language)>;
// Opens `local_stt::start_stream` sessions.
StreamOpener toolkit_stream_opener();

struct LivePreviewParams {
  const app::AppHandle* app = nullptr;
  std::shared_ptr<audio::SampleBuffer> captured;
  uint32_t rate = 0;
  SharedFlag stop;
  SharedFlag done;
  SharedPair latest;
  std::string language;
  local_stt::Engine engine = local_stt::Engine::Zipformer;
  bool substitute = false;
  StreamOpener open;
  LineSink diag;
};

class LivePreviewWorker {
 public:
  explicit LivePreviewWorker(LivePreviewParams params);
  // One 100 ms step; false once the worker has ended (done flag set).
  bool tick();

 private:
  void finish();
  std::string feed_new();

  LivePreviewParams p_;
  audio::StreamResampler resampler_;  // one conversion across the steps' pieces
  std::unique_ptr<PreviewStream> stream_;
  uint64_t read_ = 0;
  bool reported_ = false;
  bool ended_ = false;
};

// A thread named `name` that runs `worker->tick()` every `period` on the clock until it answers false. A stop
// request ends the sleep between two steps at once, so the next step runs when the stop comes, not at the
// period's end; the worker itself reads the stop in that step.
template <class Worker>
std::thread start_worker_thread(std::string name, runtime::Clock* clock, runtime::Duration period,
                                std::stop_token stop, std::shared_ptr<Worker> worker) {
  return runtime::named_thread(std::move(name),
                               [clock, period, stop = std::move(stop), worker = std::move(worker)] {
                                 while (worker->tick()) clock->sleep_for(period, stop);
                               });
}

}  // namespace dictation_pipeline
