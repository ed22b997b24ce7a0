// PlInterpret: speech output for interpretation mode, behind `pl_tts_speak` and `pl_tts_stop`. Each text is
// rendered by the synthesizer into PCM buffers and played through the speech player's chain (+10 dB, peak
// limiter). While it speaks the output volume is lowered to 45 % and the back end hears the speaking state
// (1 speaking, 0 idle), so the microphone is muted meanwhile. When texts pile up it speaks faster and keeps
// at most three waiting, dropping the oldest.
//
// Every field lives on the serial queue "pl.interpret"; the synthesizer's buffers and the player's
// completions arrive on their own threads and post their effects to it; delayed steps (volume ramps, idle
// and stall checks) are posted with `post_after`. The lowering's reads of the output volume, which wait on
// the sound server, run on a second queue, "pl.interpret.volume", and hand their answer back, so that the
// first text's rendering is never held up behind them. Each reset (stop, stall, a change of audio format with
// utterances pending) moves `epoch` on, which voids what earlier utterances still have on their way.
//
// Beyond the plain sequence:
//   - the first text asks the synthesizer before the output is lowered, and the lowering starts once its
//     reads are back; a restore before then calls it off (nothing was lowered); a ramp step of ours that
//     wrote after the read counts as the volume the lowering starts from;
//   - a stall reset ends with the idle check, so the speaking state and the lowered volume end 0.4 s later
//     when nothing else waits;
//   - a new volume ramp voids the steps of an older one; lowering during a restore ramp takes that ramp's
//     target as the volume to come back to; whether the user moved the volume is judged against the last
//     value our own ramp wrote;
//   - the end marker of a rendering that a reset overtook no longer clears the flag of a newer rendering;
//   - a text is rendered in sentence-sized pieces (`speech_pieces`), each scheduled as soon as it is
//     rendered, so a long text starts after its first sentence instead of after all of it; the next piece
//     renders while the one before plays. Voice and rate are chosen once per text. A stop also cancels the
//     synthesizer, so nothing of the old text keeps it busy.
// Thread rules: `speak` and `stop` from any thread, returning at once; the sinks run on the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/language_recognizer.hpp"
#include "platform/output_volume.hpp"
#include "platform/speech_player.hpp"
#include "platform/synthesizer.hpp"

namespace native {

inline constexpr float DUCK_FACTOR = 0.45f;
// How far the volume may be from what we set before it counts as the user's change.
inline constexpr float USER_CHANGE_TOLERANCE = 0.04f;
inline constexpr std::chrono::milliseconds RAMP_STEP{30};
inline constexpr std::chrono::milliseconds IDLE_DELAY{400};
inline constexpr std::chrono::seconds STALL_MARGIN{6};
// Texts kept waiting at most.
inline constexpr size_t MAX_WAITING = 3;
// A sentence longer than this (characters) is cut at its last space or comma before it, else at it.
inline constexpr size_t MAX_PIECE_CHARS = 240;

struct InterpretRoles {
  platform::Synthesizer& synth;
  platform::SpeechPlayer& player;
  platform::OutputVolume& volume;
  platform::LanguageRecognizer& language;
};

struct InterpretSinks {
  std::function<void(std::string_view line)> diag;
  std::function<void(int32_t state)> state;
};

// The speed for a backlog (texts waiting plus utterances pending): 1.30 from 2, 1.18 for 1, else 1.08.
double rate_factor(int64_t backlog);
// A recognizer's language code as the voice tag to ask for ("zh" → "zh-CN", "zh-Hant" → "zh-TW", ...);
// other codes unchanged.
std::string bcp47(std::string_view code);
// A text cut into the pieces it is rendered in: sentences, each ending after its terminator (". ", "! ",
// "? ", "…", a line break; "。", "！", "？" and "；" at once) with the spaces after it; a longer one cut as
// `MAX_PIECE_CHARS` says. The pieces put together are the text; a text of spaces only is one piece.
std::vector<std::string> speech_pieces(std::string_view text);

class PlInterpret {
 public:
  PlInterpret(InterpretRoles roles, runtime::Clock& clock, InterpretSinks sinks);
  ~PlInterpret();
  PlInterpret(const PlInterpret&) = delete;
  PlInterpret& operator=(const PlInterpret&) = delete;

  // The process's instance over the installed platform, the real clock and the back end's callbacks,
  // made on first use; nothing while no platform is installed.
  static PlInterpret* shared();

  void speak(std::string text);
  void stop();

  runtime::SerialQueue& queue() { return q_; }
  // Where the lowering reads the output volume (tests on the manual clock run it beside `queue()`).
  runtime::SerialQueue& volume_queue() { return vq_; }

  // On the queue (tests): the state as it stands.
  struct Snapshot {
    size_t waiting = 0;
    size_t pieces_left = 0;  // of the text being spoken, not yet rendered
    bool rendering = false;
    int64_t pending = 0;
    bool speaking = false;
    std::optional<float> pre_duck;
    bool duck_disabled = false;
  };
  Snapshot snapshot() const;

 private:
  struct Rendering;
  void renderNext();
  void scheduleUtterance(std::vector<platform::PcmBuffer> buffers);
  void scheduleIdleClear();
  void duck();
  void lower(uint64_t gen, uint64_t writes, std::optional<uint32_t> device, std::optional<float> cur);
  void restoreVolume();
  void ramp(uint32_t device, float from, float to);
  std::optional<std::string> voiceFor(std::string_view text);
  void played(int64_t e);
  void stall_check(int64_t e, int64_t p);
  void rendered(const std::shared_ptr<Rendering>& r);
  void diag(std::string_view line) const;

  InterpretRoles roles_;
  InterpretSinks sinks_;
  // Everything below on `q_` only.
  std::optional<platform::PcmFormat> chainFormat_;
  std::deque<std::string> textQueue_;
  // The pieces of the text being spoken that are still to render, and that text's voice and rate.
  std::deque<std::string> pieces_;
  std::optional<std::string> pieceVoice_;
  double pieceRate_ = 1.0;
  bool rendering_ = false;
  uint64_t renderingId_ = 0;  // the rendering that `rendering_` stands for
  int64_t pendingUtterances_ = 0;
  int64_t playProgress_ = 0;
  int64_t epoch_ = 0;
  bool speaking_ = false;
  std::optional<float> preDuck_;
  std::optional<float> duckedTo_;
  bool duckDisabled_ = false;
  // A lowering whose reads are under way, and its generation (a restore moves it on to call it off).
  bool duckReading_ = false;
  uint64_t duckGen_ = 0;
  // The volume ramps: the generation of the newest (older steps do nothing), its target while it runs, and
  // the volume we last wrote or, before the first step of a ramp, the one it starts from.
  uint64_t rampGen_ = 0;
  std::optional<float> rampTarget_;
  std::optional<float> lastWritten_;
  uint64_t rampWrites_ = 0;  // ramp steps that wrote
  // How the synthesizer's and the player's threads reach `q_`: emptied when we go, so that a buffer or a
  // played utterance they hand back afterwards is dropped (both outlive us).
  struct Reach {
    std::mutex mu;
    runtime::SerialQueue* q = nullptr;
  };
  std::shared_ptr<Reach> reach_ = std::make_shared<Reach>();
  static void post_via(const std::shared_ptr<Reach>& reach, runtime::Task task);
  // Last, so that they go first (the volume queue, which posts to `q_`, before it): a task still running
  // finishes before the fields go.
  runtime::SerialQueue q_;
  runtime::SerialQueue vq_;
};

}  // namespace native
