// The session loop of live translation: the body of a session's thread. It owns the capture (system audio
// in interpretation mode, falling back to the microphone with `systemAudioFallback`; else the microphone),
// keeps no capture while either pause is set (it waits in 60 ms steps), and cuts the audio into segments.
// With a streaming engine for the speech provider in effect it hands the capture's audio to the streaming
// recognition thread and pumps until a stop or a pause; otherwise each segment runs the chunked recognition
// task and a silence watcher, and at its close goes to the finalize pass, or, when a dictation started
// meanwhile, is discarded ("discarded" update, removed from the record). The last quarter second of a
// closed segment's audio starts the next one. A pump failure writes "translate capture error: "; a
// microphone is built again at the next iteration, and a microphone that cannot be opened ends the loop with
// its start error (`recordingFailed` once a capture of this session had failed: the sound server went
// away, no microphone went missing). A system-audio tap that ended by itself is not restarted: after the
// open segment has closed, the loop logs "Translate capture ended: " and ends with `recordingFailed`, so
// the window shows the error instead of listening to nothing. The end of the session (idle, the active flag,
// the amplitude, the ended line) belongs to the run that called the loop, so a loop that ends late touches
// only its own run.
//
// Settings are read at each segment, so a change applies from the next segment on.
//
// Thread rules: runs on the session thread; the level meter and the watchers are detached threads started
// through the environment, the chunked task and the finalize pass are pass tasks; all of them wait on the
// environment's clock and end through their flags.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "persist/settings/user_settings.hpp"
#include "persist/state/runtime_state.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/watchers.hpp"
#include "voxquill/result.hpp"

namespace translate {

inline constexpr runtime::Duration PAUSE_STEP = std::chrono::milliseconds(60);

// What a segment reads of the settings.
struct SegmentSettings {
  std::string language_pair;
  std::string model;  // the translation model id; carried to the passes
  settings::SttProvider provider = settings::SttProvider::OpenAi;  // the speech provider in effect
  std::optional<local_stt::LiveEngine> streaming;                  // its streaming engine, if any
};
SegmentSettings segment_settings(const settings::UserSettings& s);

// What the streaming recognition thread is started with.
struct StreamingStart {
  const app::AppHandle* app = nullptr;
  state::SharedRuntimeState state;
  std::shared_ptr<audio::SampleBuffer> samples;
  uint32_t sample_rate = 16000;
  std::shared_ptr<SharedSegmenter> segmenter;
  std::shared_ptr<ConfirmCtx> ctx;
  std::shared_ptr<std::atomic<uint64_t>> current_segment;
  local_stt::Engine engine = local_stt::Engine::Zipformer;
  settings::SttProvider provider = settings::SttProvider::OpenAi;
  std::string language_pair;
  std::string model;  // the translation model id, read once per run
  float voice_threshold = 0.002f;
  ReadFlag stop;       // the session's stop
  Flag capture_ended;  // set by the loop once its pump returned
};

struct LoopEnv {
  runtime::Clock* clock = nullptr;
  // The two captures, each with the recorder's stop flag.
  std::function<vq::Result<audio::Capture>(audio::StopFlag stop)> open_system;
  std::function<vq::Result<audio::Capture>(audio::StopFlag stop)> open_microphone;
  // The class of a microphone failure.
  std::function<audio::RecordingError(const vq::Error& error)> classify;
  SpawnThread spawn;  // the level meter and the watchers
  std::function<SegmentSettings()> settings;
  // The engine a chunked segment transcribes with: the provider's live engine, or the provider itself.
  std::function<settings::SttProvider(settings::SttProvider provider)> chunk_engine;
  // `role_stt` of the provider with a preference list.
  std::function<settings::SttProvider(settings::SttProvider provider,
                                      std::span<const local_stt::Engine> list)>
      role;
  // Starts the streaming recognition thread.
  std::function<void(StreamingStart start)> streaming;
  std::function<void(std::string_view line)> dbg;
  std::function<void(std::string_view line)> diag;  // standard error
  // The passes' environment (the installed one when unset).
  std::optional<PassEnv> passes;

  static LoopEnv process();
};

// The installed environment (`LoopEnv::process()` until a test installs its own); missing members come
// from `process()`.
LoopEnv loop_env();

// Runs the session until its run is stopped or its microphone cannot be opened.
void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run);
void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run,
                    const LoopEnv& env);

}  // namespace translate
